# _qev_install_path(VAR DIR) sets VAR to where file(INSTALL) puts DIR: a
# relative directory is below the prefix, a relative prefix is taken from the
# working directory, and DESTDIR goes in front of the absolute result. Run at
# install time (included by the install code and by install_pages.cmake).
function(_qev_install_path var dir)
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  get_filename_component(dir "${dir}" ABSOLUTE)
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    get_filename_component(dir "$ENV{DESTDIR}${dir}" ABSOLUTE)
  endif()
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()
