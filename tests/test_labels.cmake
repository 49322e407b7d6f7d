# Read by ctest after the discovered tests: gives every test of qev_tests one
# label by its suite name, or by "Suite.Case" where one case of a suite differs
# (a parameterised "Rows/Suite.Case/row" counts as Suite.Case), so that
# `ctest -L` and `-LE` can pick them:
#   unit  routines called inside the test process or a forked child of it
#   slow  the Ansible fleet, the release packages and a start's wait for the
#         installation's lock to its bound: a quick run leaves them out
#   e2e   everything else, above all the built programs run in test
#         installations. A new suite is e2e until it is listed here, so it
#         runs in a quick run too.
set(_qev_unit_suites
  # common/
  ArgFilter StringCat InitStatus MakePath RemoteInitStatus WriteStatus
  WriteStatusEcho MakePathLinks OpenStatusAt SigTable SigTableFailure
  AscToHex DeobfuscateKey GetFileSig VerifySig IsPerlFile SweepSelect
  TrustInstallation TrustOpened IsUnsafeEnv SigfileMutation
  TrustFault TrustWrapper RefuseSetId FatalFamily AuditAppend WriteEscaped
  CloseInheritedDescriptors SweepNamed SignFd
  # launcher/
  ArgList EnvList EnvListName SelectMode SelectModeMissing ArchiveSignature
  FindTool StagedTree ToolPathEntry ExtractArchive RemoveTree
  RemoveStaleStages LockInstallation InstallStagedTree
  # wrapper/
  LaunchToken ScanWrapperOptions MakeAppArgv MakeAppEnv AbsolutePathDirs AppEnvDrops CheckIfFipsMode CheckXserver
  RemovePhoneyFiles RemovePlaintextPerl SweepStartupModules)
set(_qev_slow_suites AnsibleFleet RemoteFleet PackagingRelease
  PackagingInstall.ReleasePackagesHoldTheChainAndNoTools StartLock.AWaitPastTheBoundEndsTheStartWithAMessage)

foreach(_qev_test IN LISTS qev_tests_LOCAL qev_tests_REMOTE)
  set(_qev_label e2e)
  if(_qev_test MATCHES "^([^./]*/)?([^./]*)\\.([^/]*)")
    set(_qev_suite "${CMAKE_MATCH_2}")
    list(FIND _qev_slow_suites "${_qev_suite}" _qev_slow)
    list(FIND _qev_slow_suites "${_qev_suite}.${CMAKE_MATCH_3}" _qev_slow_case)
    list(FIND _qev_unit_suites "${_qev_suite}" _qev_unit)
    if(NOT _qev_slow EQUAL -1 OR NOT _qev_slow_case EQUAL -1)
      set(_qev_label slow)
    elseif(NOT _qev_unit EQUAL -1)
      set(_qev_label unit)
    endif()
  endif()
  set_tests_properties("${_qev_test}" PROPERTIES LABELS ${_qev_label})
endforeach()
