# The launchers as static PIE programs on musl (Debian's musl-tools).
#
# A static glibc program spends most of its short life in its own start-up
# (CPU feature detection, tunables, IRELATIVE relocations); musl's costs a
# fraction of it. The launchers' units compile unchanged with g++ on musl's
# headers (they use no exceptions, RTTI or libstdc++), and gcc links them
# with musl's start files and libc.a only: no C++ runtime goes in.
#
# Sets QEV_MUSL (ON when musl-gcc's specs file and musl's libc.a are there)
# and provides qev_link_launcher(target NEEDS_CRYPTO? sources... ) below.
# Without musl, or under the sanitizers, the launchers are linked as before
# (glibc -static-pie, or dynamic for the sanitizers), with a message.

set(QEV_MUSL OFF)

if(QEV_SANITIZE)
  message(STATUS "launchers: dynamic glibc build (the sanitizers need their shared runtime)")
  return()
endif()

find_file(QEV_MUSL_SPECS musl-gcc.specs
          PATHS /usr/lib/x86_64-linux-musl /usr/lib/musl/lib /usr/local/musl/lib
          NO_DEFAULT_PATH)
set(_qev_musl_libdir "")
if(QEV_MUSL_SPECS)
  get_filename_component(_qev_musl_libdir "${QEV_MUSL_SPECS}" DIRECTORY)
endif()
set(_qev_musl_parts "")
foreach(_qev_part rcrt1.o crti.o crtn.o libc.a)
  if(_qev_musl_libdir AND EXISTS "${_qev_musl_libdir}/${_qev_part}")
    list(APPEND _qev_musl_parts "${_qev_musl_libdir}/${_qev_part}")
  endif()
endforeach()
# gcc's own pieces of a static PIE: constructors' frame and libgcc.
foreach(_qev_part crtbeginS.o crtendS.o libgcc.a)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${_qev_part}
                  OUTPUT_VARIABLE _qev_gcc_${_qev_part} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()

list(LENGTH _qev_musl_parts _qev_musl_found)
if(NOT CMAKE_C_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(STATUS "launchers: glibc static-pie (the musl link needs gcc and g++, not ${CMAKE_CXX_COMPILER_ID})")
  return()
endif()
if(NOT _qev_musl_found EQUAL 4 OR NOT IS_ABSOLUTE "${_qev_gcc_crtbeginS.o}"
   OR NOT IS_ABSOLUTE "${_qev_gcc_crtendS.o}" OR NOT IS_ABSOLUTE "${_qev_gcc_libgcc.a}")
  message(STATUS "launchers: glibc static-pie (musl not found: install musl-tools for the faster start-up)")
  return()
endif()

set(QEV_MUSL_RCRT1 "${_qev_musl_libdir}/rcrt1.o")
set(QEV_MUSL_CRTI "${_qev_musl_libdir}/crti.o")
set(QEV_MUSL_CRTN "${_qev_musl_libdir}/crtn.o")
set(QEV_MUSL_LIBC "${_qev_musl_libdir}/libc.a")

# musl's headers replace the system's, which also hold Nettle's (the shared
# signature routines include them): those alone are made visible, from a
# directory of links.
set(_qev_musl_inc "${CMAKE_BINARY_DIR}/musl-include")
file(MAKE_DIRECTORY "${_qev_musl_inc}")
find_path(QEV_NETTLE_INCLUDE nettle/sha3.h HINTS ${NETTLE_INCLUDE_DIRS} REQUIRED)
if(NOT EXISTS "${_qev_musl_inc}/nettle")
  file(CREATE_LINK "${QEV_NETTLE_INCLUDE}/nettle" "${_qev_musl_inc}/nettle" SYMBOLIC)
endif()

# musl's headers have no _FORTIFY_SOURCE: the define stays (harmless) so that
# the flags match the other programs'.
set(QEV_MUSL_COMPILE_OPTIONS
    "-specs=${QEV_MUSL_SPECS}" -fstack-clash-protection
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions> $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
set(_qev_musl_probe_options "-specs=${QEV_MUSL_SPECS}" -fno-exceptions -fno-rtti)
set(QEV_MUSL_LINK_HEAD
    -nostartfiles -nostdlib -static-pie -Wl,--no-dynamic-linker
    "${QEV_MUSL_RCRT1}" "${QEV_MUSL_CRTI}" "${_qev_gcc_crtbeginS.o}")
set(QEV_MUSL_LINK_TAIL
    "${QEV_MUSL_LIBC}" "${_qev_gcc_libgcc.a}" "${_qev_gcc_crtendS.o}" "${QEV_MUSL_CRTN}")

set(QEV_MUSL ON)
message(STATUS "launchers: static PIE on musl (${QEV_MUSL_LIBC})")

# A musl build of a static library of ours, from the same sources, options
# and definitions as the glibc one: ${from}_musl. Its link dependencies are
# left out; qev_link_launcher() names every archive in order.
function(qev_musl_library from)
  get_target_property(_srcs ${from} SOURCES)
  get_target_property(_dir ${from} SOURCE_DIR)
  get_target_property(_defs ${from} COMPILE_DEFINITIONS)
  set(_abs "")
  foreach(_s IN LISTS _srcs)
    if(IS_ABSOLUTE "${_s}")
      list(APPEND _abs "${_s}")
    else()
      list(APPEND _abs "${_dir}/${_s}")
    endif()
  endforeach()
  add_library(${from}_musl STATIC ${_abs})
  target_include_directories(${from}_musl PRIVATE ${PROJECT_SOURCE_DIR} ${QEV_GENERATED_DIR})
  # Nettle's headers are not ours to bring to our warnings.
  target_include_directories(${from}_musl SYSTEM PRIVATE "${CMAKE_BINARY_DIR}/musl-include")
  if(_defs)
    target_compile_definitions(${from}_musl PRIVATE ${_defs})
  endif()
  target_compile_options(${from}_musl PRIVATE ${QEV_MUSL_COMPILE_OPTIONS})
  # The static analysis reads the glibc build of the same sources: clang
  # knows no specs file.
  set_target_properties(${from}_musl PROPERTIES EXPORT_COMPILE_COMMANDS OFF)
endfunction()

# Links a launcher target (its own sources already added) on musl against
# the musl builds of the given libraries, in the given order. Only the
# launcher without crypto is linked so: the system's crypto archives are
# built for glibc.
function(qev_link_musl_launcher target)
  cmake_parse_arguments(_a "" "" "LIBRARIES" ${ARGN})
  target_compile_options(${target} PRIVATE ${QEV_MUSL_COMPILE_OPTIONS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${QEV_GENERATED_DIR})
  set_target_properties(${target} PROPERTIES EXPORT_COMPILE_COMMANDS OFF)
  # The start files go before the objects; libc, libgcc and the closing
  # start files after every archive.
  target_link_options(${target} PRIVATE ${QEV_MUSL_LINK_HEAD})
  set(_libs "")
  foreach(_l IN LISTS _a_LIBRARIES)
    list(APPEND _libs ${_l}_musl)
  endforeach()
  target_link_libraries(${target} PRIVATE ${_libs} ${QEV_MUSL_LINK_TAIL})
endfunction()
