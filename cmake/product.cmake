# The product a build is released as (scripts/release and debian/rules set
# it): the Debian package's name. The manual pages are named from it, and it
# is linked into every program as a .comment string, which strip removes but
# the build ID covers: two products from one source install side by side
# without their pages or their debug files (named by build ID) colliding.
set(QEV_PRODUCT_NAME "qev" CACHE STRING "The product's name: a Debian package name")
if(NOT QEV_PRODUCT_NAME MATCHES "^[a-z0-9][a-z0-9+.-]+$")
  message(FATAL_ERROR "QEV_PRODUCT_NAME must be a Debian package name, got '${QEV_PRODUCT_NAME}'")
endif()
# The product's own name keeps the plain page names; another product's pages
# carry its name in front (other-cqev(8)).
if(QEV_PRODUCT_NAME STREQUAL "qev")
  set(QEV_PAGE_PREFIX "")
else()
  set(QEV_PAGE_PREFIX "${QEV_PRODUCT_NAME}-")
endif()

# The assembler knows .comment's attributes (strings of one byte, merged);
# naming them again only draws its warning.
set(_qev_product_note "${QEV_GENERATED_DIR}/product_note.c")
file(CONFIGURE OUTPUT "${_qev_product_note}" CONTENT
     "/* Generated: the product this build is released as, for the build ID. */
__asm__(\".pushsection .comment\\n\\t.asciz \\\"QEV product @QEV_PRODUCT_NAME@\\\"\\n\\t.popsection\");
" @ONLY)
foreach(_qev_t cqev cqev-remote cqev64 qev_runtime)
  if(TARGET ${_qev_t})
    target_sources(${_qev_t} PRIVATE "${_qev_product_note}")
  endif()
endforeach()
