# Strict, hardened build for every target: root runs these programs.
# Warnings are errors where our own scripts and CI ask for it
# (-DCMAKE_COMPILE_WARNING_AS_ERROR=ON), not in a distribution's build.
include(CheckPIESupported)
check_pie_supported()

add_compile_options(
  -Wall -Wextra -Wshadow -Wformat=2 -Wmissing-declarations
  -Wundef -Wcast-align -Wvla
  -fstack-protector-strong -fno-common)
add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)

# Where a tree is built is no part of what it builds: debug information and
# any file name a program holds name the source tree "." and the build tree
# "build", so two checkouts in different places give the same bytes. The
# build tree goes last, so it wins where it lies inside the source tree.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")

if(QEV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
else()
  # FORTIFY needs optimisation and gets in the sanitizers' way. A level the
  # distribution's flags already choose stays theirs.
  if(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_CPPFLAGS}" MATCHES "_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
endif()

# Packed relative relocations (DT_RELR, read by glibc 2.36 and later): a
# fraction of the relocation data to read and apply at every start, for the
# wrapper and libqev.so. Full RELRO and BIND_NOW stay.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" QEV_LINKER_PACKS_RELOCS)
function(qev_pack_relocations target)
  if(QEV_LINKER_PACKS_RELOCS)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endfunction()
