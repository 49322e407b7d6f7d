# The maintenance operations are tested from a second build of their source
# whose FIPS switch path is a settable variable; the wrapper's own copy
# (qev_maintenance) has no such hook, so it must not be linked in here too.
add_library(qev_maintenance_testhooks OBJECT ${PROJECT_SOURCE_DIR}/wrapper/maintenance.cpp)
target_compile_definitions(qev_maintenance_testhooks PRIVATE QEV_TEST_HOOKS)
target_link_libraries(qev_maintenance_testhooks PUBLIC qev_parallel_sweep qev_common)

set(_qev_maint_test ${CMAKE_CURRENT_SOURCE_DIR}/maintenance_test.cc)
target_sources(qev_tests PRIVATE ${_qev_maint_test})
target_link_libraries(qev_tests PRIVATE qev_maintenance_testhooks)

