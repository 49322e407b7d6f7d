# Installation layout. Every destination is relative to the prefix (and so
# follows --prefix and DESTDIR) unless a user gives an absolute one.
#
# Install components (only chain is part of a plain install):
#   chain       the installation tree itself, directly under the prefix:
#               cqev, qev (a link to cqev), cqev-remote, lib64/cqev64,
#               lib64/libqev.so, and the administrators' manual pages below
#               share/man. A plain cmake --install installs only this.
#               The two programs that hold the key are 0711.
#   tools       the packager's side: qev-sign and qev-package with their
#               pages, in bin/ and share/man/man1 of their own prefix. Never
#               inside an installation tree: whoever holds qev-sign can sign
#               any file under the installation key.
#   author-kit  the Perl modules an application needs outside the chain
#               (QEV::LaunchToken, this build's QEV::BuildSettings and a
#               QEV::Runtime stand-in), below share/perl5.
#   licence     LICENSE, for cpack's archive of the bare chain only.
#
#   cmake --install build --prefix /opt/app
#   cmake --install build --prefix /usr/local --component tools
#   cmake --install build --prefix /usr/local --component author-kit
include(GNUInstallDirs)

# STRING, not PATH: a relative directory stays relative to the prefix. Build
# directories from before keep the former absolute defaults in their cache:
# those become the relative ones.
foreach(_qev_old "QEV_TOOLS_INSTALL_DIR;/usr/local/bin" "QEV_TOOLS_MANDIR;/usr/local/share/man")
  list(GET _qev_old 0 _qev_var)
  list(GET _qev_old 1 _qev_value)
  if("${${_qev_var}}" STREQUAL "${_qev_value}")
    unset(${_qev_var} CACHE)
  endif()
endforeach()
set(QEV_TOOLS_INSTALL_DIR "${CMAKE_INSTALL_BINDIR}" CACHE STRING
    "Where the tools component puts qev-sign and qev-package (relative to the prefix unless absolute)")
set(QEV_TOOLS_MANDIR "${CMAKE_INSTALL_MANDIR}" CACHE STRING
    "Manual page directory of the tools component (relative to the prefix unless absolute)")
set(QEV_PERL_MODULE_DIR "${CMAKE_INSTALL_DATADIR}/perl5" CACHE STRING
    "Where the author-kit component puts the QEV Perl modules (relative to the prefix unless absolute)")

# Root runs these files: nothing may be writable by anyone but the owner,
# whatever the installer's umask.
set(_qev_dir_mode
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${_qev_dir_mode})
set(_qev_prog_mode ${_qev_dir_mode})
# cqev64 and cqev-remote carry the obfuscated installation key and its mask:
# whoever reads them can sign any file and forge launch tokens. Others may
# only run them (a kernel exec needs no read permission).
set(_qev_key_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
set(_qev_data_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# file(INSTALL) creates missing directories with the umask's mode. A
# component notes which of its directories do not exist yet before its
# files go in, and gives exactly those 0755 afterwards; directories that
# were already there keep their owner's choice.
#
# _qev_install_path (cmake/install_path.cmake) says where file(INSTALL)
# puts a directory; the install code includes it where it needs it.
set(_qev_install_path_code "include([==[${PROJECT_SOURCE_DIR}/cmake/install_path.cmake]==])")
function(qev_install_directory_modes component)
  set(_exclude "")
  if(NOT component STREQUAL "chain")
    set(_exclude EXCLUDE_FROM_ALL)
  endif()
  string(MAKE_C_IDENTIFIER "${component}" _id)
  install(CODE "${_qev_install_path_code}
    set(_qev_new_dirs_${_id} \"\")
    foreach(_qev_d ${ARGN})
      _qev_install_path(_qev_d \"\${_qev_d}\")
      while(NOT EXISTS \"\${_qev_d}\" AND NOT IS_SYMLINK \"\${_qev_d}\")
        list(APPEND _qev_new_dirs_${_id} \"\${_qev_d}\")
        get_filename_component(_qev_d \"\${_qev_d}\" DIRECTORY)
      endwhile()
    endforeach()" COMPONENT ${component} ${_exclude})
endfunction()
function(qev_install_fix_directory_modes component)
  set(_exclude "")
  if(NOT component STREQUAL "chain")
    set(_exclude EXCLUDE_FROM_ALL)
  endif()
  string(MAKE_C_IDENTIFIER "${component}" _id)
  install(CODE "
    if(_qev_new_dirs_${_id})
      list(REMOVE_DUPLICATES _qev_new_dirs_${_id})
      file(CHMOD \${_qev_new_dirs_${_id}} PERMISSIONS ${_qev_dir_mode})
    endif()" COMPONENT ${component} ${_exclude})
endfunction()

set(_qev_man "${PROJECT_SOURCE_DIR}/docs/man")
set(_qev_link_dir "${CMAKE_BINARY_DIR}/install-links")

# ---- chain ----
qev_install_directory_modes(chain . lib64 "${CMAKE_INSTALL_MANDIR}/man8")

# Targets of other folders may not exist yet in a partial tree; the rules
# below install what is there.
set(_qev_mode_cqev ${_qev_prog_mode})
set(_qev_mode_cqev-remote ${_qev_key_mode})
foreach(_qev_launcher cqev cqev-remote)
  if(TARGET ${_qev_launcher})
    install(TARGETS ${_qev_launcher}
            RUNTIME DESTINATION . PERMISSIONS ${_qev_mode_${_qev_launcher}} COMPONENT chain)
  endif()
endforeach()

# The GUI mode's name. The launcher resolves only the directory part of its
# path, so a relative link beside cqev is all it takes. The pages of the
# other two names are links to cqev(8), which covers all three.
file(MAKE_DIRECTORY "${_qev_link_dir}/man8")
file(CREATE_LINK cqev "${_qev_link_dir}/qev" SYMBOLIC)
install(FILES "${_qev_link_dir}/qev" DESTINATION . COMPONENT chain)
foreach(_qev_alias qev cqev-remote)
  file(CREATE_LINK ${QEV_PAGE_PREFIX}cqev.8 "${_qev_link_dir}/man8/${QEV_PAGE_PREFIX}${_qev_alias}.8" SYMBOLIC)
endforeach()

if(TARGET cqev64)
  install(TARGETS cqev64
          RUNTIME DESTINATION lib64 PERMISSIONS ${_qev_key_mode} COMPONENT chain)
endif()
if(TARGET qev_runtime)
  install(TARGETS qev_runtime
          LIBRARY DESTINATION lib64 PERMISSIONS ${_qev_data_mode} COMPONENT chain
          NAMELINK_SKIP)
endif()

# The pages as the installation's: its prefix, its product's page names and
# the release's date (cmake/install_pages.cmake).
install(CODE "set(_qev_pages_src [==[${_qev_man}]==])
  set(_qev_page_prefix [==[${QEV_PAGE_PREFIX}]==])
  set(_qev_pages_dest [==[${CMAKE_INSTALL_MANDIR}/man8]==])
  include([==[${PROJECT_SOURCE_DIR}/cmake/install_pages.cmake]==])" COMPONENT chain)
install(FILES "${_qev_link_dir}/man8/${QEV_PAGE_PREFIX}qev.8" "${_qev_link_dir}/man8/${QEV_PAGE_PREFIX}cqev-remote.8"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man8" COMPONENT chain)
qev_install_fix_directory_modes(chain)

# ---- tools ----
# An installation tree's bin/ is the application's: the tools never go there.
install(CODE "${_qev_install_path_code}
  _qev_install_path(_qev_tree .)
  foreach(_qev_f cqev lib64/cqev64)
    if(EXISTS \"\${_qev_tree}/\${_qev_f}\")
      message(FATAL_ERROR \"\${_qev_tree} is a QEV installation tree: \"
                          \"install the tools under another prefix (e.g. --prefix /usr/local)\")
    endif()
  endforeach()" COMPONENT tools EXCLUDE_FROM_ALL)
qev_install_directory_modes(tools "${QEV_TOOLS_INSTALL_DIR}" "${QEV_TOOLS_MANDIR}/man1")
if(TARGET qev-sign)
  install(TARGETS qev-sign
          RUNTIME DESTINATION "${QEV_TOOLS_INSTALL_DIR}" PERMISSIONS ${_qev_prog_mode}
          COMPONENT tools EXCLUDE_FROM_ALL)
endif()
install(PROGRAMS "${CMAKE_BINARY_DIR}/tools/qev-package"
        DESTINATION "${QEV_TOOLS_INSTALL_DIR}" PERMISSIONS ${_qev_prog_mode}
        COMPONENT tools EXCLUDE_FROM_ALL)
install(FILES "${_qev_man}/qev-sign.1" "${_qev_man}/qev-package.1"
        DESTINATION "${QEV_TOOLS_MANDIR}/man1" PERMISSIONS ${_qev_data_mode}
        COMPONENT tools EXCLUDE_FROM_ALL)
qev_install_fix_directory_modes(tools)

# ---- author-kit ----
if(QEV_AUTHOR_KIT_DIR)
  qev_install_directory_modes(author-kit "${QEV_PERL_MODULE_DIR}/QEV")
  install(DIRECTORY "${QEV_AUTHOR_KIT_DIR}/QEV" DESTINATION "${QEV_PERL_MODULE_DIR}"
          FILE_PERMISSIONS ${_qev_data_mode} DIRECTORY_PERMISSIONS ${_qev_dir_mode}
          COMPONENT author-kit EXCLUDE_FROM_ALL)
  qev_install_fix_directory_modes(author-kit)
endif()

# The bare chain as an archive (cpack in the build directory, or cmake
# --build build --target package), for packagers who sign their application
# in themselves; scripts/release makes the packages of a whole application.
set(CPACK_PACKAGE_NAME "qev-chain")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "QEV")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Privileged start-up chain of the QEV application (launchers, wrapper, runtime library)")
set(CPACK_PACKAGE_FILE_NAME "qev-chain-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
# The licence goes into the archive, not into an installation tree.
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . PERMISSIONS ${_qev_data_mode}
        COMPONENT licence EXCLUDE_FROM_ALL)
# With it the notices of what the programs carry of other projects, as in
# the Debian packages' copyright file.
install(CODE "${_qev_install_path_code}
  _qev_install_path(_qev_tree .)
  set(_qev_programs \"\")
  foreach(_qev_p cqev cqev-remote lib64/cqev64 lib64/libqev.so)
    if(EXISTS \"${CMAKE_BINARY_DIR}/\${_qev_p}\")
      list(APPEND _qev_programs \"${CMAKE_BINARY_DIR}/\${_qev_p}=\${_qev_p}\")
    endif()
  endforeach()
  execute_process(COMMAND \"${PROJECT_SOURCE_DIR}/scripts/copyright-notices\" \"${CMAKE_BINARY_DIR}\"
                          \"\${_qev_tree}/copyright\" \${_qev_programs} RESULT_VARIABLE _qev_rc)
  if(NOT _qev_rc EQUAL 0)
    message(FATAL_ERROR \"scripts/copyright-notices could not write the archive's copyright file\")
  endif()
  file(CHMOD \"\${_qev_tree}/copyright\" PERMISSIONS ${_qev_data_mode})" COMPONENT licence EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};chain;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};licence;/")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${_qev_dir_mode})
set(CPACK_STRIP_FILES OFF)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_GENERATOR "TGZ")
include(CPack)
