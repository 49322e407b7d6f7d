# The maintenance operations are tested from a second build of their source
# whose FIPS switch path is a settable variable; the wrapper's own copy
# (qev_maintenance) has no such hook, so it must not be linked in here too.
add_library(qev_maintenance_testhooks OBJECT ${PROJECT_SOURCE_DIR}/wrapper/maintenance.cpp)
target_compile_definitions(qev_maintenance_testhooks PRIVATE QEV_TEST_HOOKS)
target_link_libraries(qev_maintenance_testhooks PUBLIC qev_parallel_sweep qev_common)

set(_qev_maint_test ${CMAKE_CURRENT_SOURCE_DIR}/maintenance_test.cc)
target_sources(qev_tests PRIVATE ${_qev_maint_test})
target_link_libraries(qev_tests PRIVATE qev_maintenance_testhooks)

# Built programs the tests use when they exist in this tree.
set(_qev_maint_defs)
if(TARGET qev-sign)
  list(APPEND _qev_maint_defs "QEV_MAINT_SIGN_TOOL=\"$<TARGET_FILE:qev-sign>\"")
  add_dependencies(qev_tests qev-sign)
endif()
if(TARGET cqev64)
  list(APPEND _qev_maint_defs "QEV_MAINT_WRAPPER=\"$<TARGET_FILE:cqev64>\"")
  add_dependencies(qev_tests cqev64)
endif()
if(_qev_maint_defs)
  set_source_files_properties(${_qev_maint_test} TARGET_DIRECTORY qev_tests
                              PROPERTIES COMPILE_DEFINITIONS "${_qev_maint_defs}")
endif()
