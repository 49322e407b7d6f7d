# tests of the wrapper's start-up and run

# Stands in for libqev.so: a copy of cqev64 in a test installation loads it
# through its run path and it records what the wrapper hands to RunPerl.
add_library(qev_fixture_runtime SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fixture_runperl.cpp)
set_target_properties(qev_fixture_runtime PROPERTIES
  OUTPUT_NAME qev
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fixture_runtime)
target_include_directories(qev_fixture_runtime PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/support)

target_sources(qev_tests PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/nixwrapper_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/launch_token_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/cqev64_binding_test.cc)
target_link_libraries(qev_tests PRIVATE qev_wrapper_core)

# The application's command line, environment and the wrapper's options,
# unit by unit.
target_sources(qev_tests PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/app_argv_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/app_env_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/option_scan_test.cc)
