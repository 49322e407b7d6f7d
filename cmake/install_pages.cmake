# Installs the administrators' pages as the installation's own (included by
# the chain's install code with _qev_pages_src, _qev_page_prefix and
# _qev_pages_dest set):
#   - the prefix in place of the pages' example installation /opt/app;
#   - the pages of this product's names (other-cqev(8) where the product is
#     "other"), in the file names, titles and cross references;
#   - the day of SOURCE_DATE_EPOCH, where it is set, as their date: a
#     release's pages carry its date, not the day they were written.
get_filename_component(_qev_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
# A backslash would start a roff escape.
string(REPLACE "\\" "\\e" _qev_prefix "${_qev_prefix}")
set(_qev_date "")
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  string(TIMESTAMP _qev_date "%Y-%m-%d" UTC)
endif()
string(TOUPPER "${_qev_page_prefix}" _qev_title_prefix)
include("${CMAKE_CURRENT_LIST_DIR}/install_path.cmake")
# Where file(INSTALL) would put them, written there directly, as whoever installs
# can write there but not necessarily in the build tree.
_qev_install_path(_qev_pages_dest "${_qev_pages_dest}")
foreach(_qev_page cqev cqev64)
  file(READ "${_qev_pages_src}/${_qev_page}.8" _qev_text)
  string(REPLACE "/opt/app" "${_qev_prefix}" _qev_text "${_qev_text}")
  string(REGEX REPLACE "(\n\\.BR )(cqev|cqev64|qev|cqev-remote)( \\(8\\))" "\\1${_qev_page_prefix}\\2\\3"
         _qev_text "${_qev_text}")
  if(_qev_date)
    string(REGEX REPLACE "^(\\.TH [A-Z0-9-]+ 8) [0-9-]+ " "\\1 ${_qev_date} " _qev_text "${_qev_text}")
  endif()
  string(REGEX REPLACE "^\\.TH " ".TH ${_qev_title_prefix}" _qev_text "${_qev_text}")
  set(_qev_file "${_qev_pages_dest}/${_qev_page_prefix}${_qev_page}.8")
  message(STATUS "Installing: ${_qev_file}")
  file(REMOVE "${_qev_file}") # a link there is replaced, never written through
  file(WRITE "${_qev_file}" "${_qev_text}")
  file(CHMOD "${_qev_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_qev_file}")
endforeach()
