# Installation layout and release packages.
#
# Two install components:
#   chain  the installation tree itself, directly under the prefix:
#          cqev, qev (a link to cqev), cqev-remote, lib64/cqev64,
#          lib64/libqev.so, and the administrators' manual pages below
#          share/man. This is what ships, and what the release packages hold.
#   tools  the packager's side: qev-sign and qev-package with their manual
#          pages, in QEV_TOOLS_INSTALL_DIR and QEV_TOOLS_MANDIR. Never inside
#          the installation tree and never in a release package: whoever holds
#          qev-sign can sign any file under the installation key.
#
#   cmake --install build --prefix /opt/app --component chain
#   cmake --install build --component tools
include(GNUInstallDirs)

set(QEV_TOOLS_INSTALL_DIR "/usr/local/bin" CACHE PATH
    "Where qev-sign and qev-package are installed (keep it outside every installation tree)")
set(QEV_TOOLS_MANDIR "/usr/local/share/man" CACHE PATH
    "Manual page directory for qev-sign(1) and qev-package(1)")
# A relative directory would land below the prefix, inside the installation.
foreach(_qev_dir QEV_TOOLS_INSTALL_DIR QEV_TOOLS_MANDIR)
  if(NOT IS_ABSOLUTE "${${_qev_dir}}")
    message(FATAL_ERROR "${_qev_dir} must be an absolute directory outside every installation tree, "
                        "got '${${_qev_dir}}'")
  endif()
endforeach()

# Root runs these files: nothing may be writable by anyone but the owner,
# whatever the installer's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_qev_prog_mode
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_qev_data_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Targets of other folders may not exist yet in a partial tree; the rules
# below install what is there.
foreach(_qev_launcher cqev cqev-remote)
  if(TARGET ${_qev_launcher})
    install(TARGETS ${_qev_launcher}
            RUNTIME DESTINATION . PERMISSIONS ${_qev_prog_mode} COMPONENT chain)
  endif()
endforeach()

# The GUI mode's name. The launcher resolves only the directory part of its
# path, so a relative link beside cqev is all it takes.
set(_qev_link_dir "${CMAKE_BINARY_DIR}/install-links")
file(MAKE_DIRECTORY "${_qev_link_dir}")
file(CREATE_LINK cqev "${_qev_link_dir}/qev" SYMBOLIC)
install(FILES "${_qev_link_dir}/qev" DESTINATION . COMPONENT chain)

if(TARGET cqev64)
  install(TARGETS cqev64
          RUNTIME DESTINATION lib64 PERMISSIONS ${_qev_prog_mode} COMPONENT chain)
endif()
if(TARGET qev_runtime)
  install(TARGETS qev_runtime
          LIBRARY DESTINATION lib64 PERMISSIONS ${_qev_data_mode} COMPONENT chain
          NAMELINK_SKIP)
endif()

set(_qev_man "${PROJECT_SOURCE_DIR}/docs/man")
install(FILES "${_qev_man}/cqev.8" "${_qev_man}/cqev64.8"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man8" PERMISSIONS ${_qev_data_mode}
        COMPONENT chain)

if(TARGET qev-sign)
  install(TARGETS qev-sign
          RUNTIME DESTINATION "${QEV_TOOLS_INSTALL_DIR}" PERMISSIONS ${_qev_prog_mode}
          COMPONENT tools)
endif()
install(PROGRAMS "${PROJECT_SOURCE_DIR}/tools/qev-package"
        DESTINATION "${QEV_TOOLS_INSTALL_DIR}" PERMISSIONS ${_qev_prog_mode}
        COMPONENT tools)
install(FILES "${_qev_man}/qev-sign.1" "${_qev_man}/qev-package.1"
        DESTINATION "${QEV_TOOLS_MANDIR}/man1" PERMISSIONS ${_qev_data_mode}
        COMPONENT tools)

# Release packages of the chain component only (cpack in the build directory,
# or cmake --build build --target package).
set(CPACK_PACKAGE_NAME "qev-chain")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "QEV")
set(CPACK_PACKAGE_CONTACT "QEV packaging <packaging@qev.invalid>" CACHE STRING
    "Maintainer named in the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Privileged start-up chain of the QEV application (launchers, wrapper, runtime library)")
set(CPACK_PACKAGE_FILE_NAME "qev-chain-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};chain;/")
set(CPACK_STRIP_FILES OFF)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_GENERATOR "TGZ")
find_program(QEV_DPKG_DEB dpkg-deb)
find_program(QEV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QEV_DPKG_DEB AND QEV_DPKG_SHLIBDEPS)
  list(APPEND CPACK_GENERATOR "DEB")
endif()
set(QEV_DEB_INSTALL_PREFIX "/opt/qev" CACHE PATH
    "Installation directory of the chain in the Debian package (no spaces)")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gzip, tar")
# libqev.so ships beside the wrapper; dpkg-shlibdeps must look there for it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/lib64")
# The archive keeps the tree relative to its top directory; only the Debian
# package needs an absolute place.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/qev-cpack-config.cmake")
file(WRITE "${CPACK_PROJECT_CONFIG_FILE}"
     "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
     "  set(CPACK_PACKAGING_INSTALL_PREFIX \"${QEV_DEB_INSTALL_PREFIX}\")\n"
     "endif()\n")
include(CPack)
