# Installation at a site: one program folder holding the programs, the link
# library and help/, desktop entries with their icons, and the Debian package
# (`cpack` in the build tree gives talmo_<version>_amd64.deb).
#
# The program folder is root's and read-only. What the programs write
# (Talmo.INI, LOG/, temporary pictures, reports) lives in the site folder,
# which the file talmo-site in the program folder names (common/SiteFolder.h);
# the postinst gives the site folder to the group "talmo" (see
# packaging/postinst.in and the README). Updates reach the read-only program
# folder through the root service talmo-update and its spool.

# `cpack` and `cmake --install` take what is built: the package test builds
# what goes into the package, not the whole tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(TALMO_INSTALL_DIR /opt/talmo CACHE PATH "Program folder of an installed workstation")
set(TALMO_SITE_DIR /var/lib/talmo CACHE PATH "Site folder of an installed workstation: what the programs write")

install(TARGETS Talmo RestartTalmo RenewTalmo TalmoUpdateInstall netserv
        RUNTIME DESTINATION ${TALMO_INSTALL_DIR}
        LIBRARY DESTINATION ${TALMO_INSTALL_DIR}
        NAMELINK_SKIP)
# help/ as the build lays it out beside the programs.
install(DIRECTORY ${TALMO_PROGRAM_DIR}/help DESTINATION ${TALMO_INSTALL_DIR})

set(TALMO_DESKTOP_DIR ${CMAKE_BINARY_DIR}/packaging)
# Where the installed programs write.
file(WRITE ${TALMO_DESKTOP_DIR}/talmo-site "${TALMO_SITE_DIR}\n")
install(FILES ${TALMO_DESKTOP_DIR}/talmo-site DESTINATION ${TALMO_INSTALL_DIR})

# Desktop entries and icons.
configure_file(${CMAKE_SOURCE_DIR}/packaging/talmo.desktop.in ${TALMO_DESKTOP_DIR}/talmo.desktop @ONLY)
install(FILES ${TALMO_DESKTOP_DIR}/talmo.desktop DESTINATION /usr/share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/talmo.svg DESTINATION /usr/share/icons/hicolor/scalable/apps)
configure_file(${CMAKE_SOURCE_DIR}/packaging/talmo-renew.desktop.in ${TALMO_DESKTOP_DIR}/talmo-renew.desktop @ONLY)
install(FILES ${TALMO_DESKTOP_DIR}/talmo-renew.desktop DESTINATION /usr/share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/talmo-renew.svg DESTINATION /usr/share/icons/hicolor/scalable/apps)

# The root service that installs what the guards' RenewTalmo hands over
# through the spool, started by its path unit (renewtalmo/UpdateService.h).
foreach(unit talmo-update.path talmo-update.service)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/${unit}.in ${TALMO_DESKTOP_DIR}/${unit} @ONLY)
    install(FILES ${TALMO_DESKTOP_DIR}/${unit} DESTINATION /lib/systemd/system)
endforeach()

# Maintainer scripts: executable, as dpkg wants them.
foreach(script postinst prerm postrm)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/${script}.in ${TALMO_DESKTOP_DIR}/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A package of a tests' tree answers the test switches: it says so in its
# version, which sorts below the site's package of the same version.
if(TALMO_TEST_HOOKS)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION}~testhooks)
    message(STATUS "TALMO_TEST_HOOKS is on: cpack makes a package for tests (version ${CPACK_PACKAGE_VERSION}), not for a site")
endif()

# The copyright file and the change log every Debian package carries; the log
# compressed as Debian wants it (best compression, no name or time inside).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION /usr/share/doc/talmo)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${TALMO_DESKTOP_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${TALMO_DESKTOP_DIR}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${TALMO_DESKTOP_DIR}/changelog.gz DESTINATION /usr/share/doc/talmo)
set(CPACK_PACKAGE_VENDOR "Talmo")
set(CPACK_PACKAGE_CONTACT "Talmo <talmo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Checkpoint workstation of the access-control system")
set(CPACK_PACKAGE_DESCRIPTION
    "The guard's workstation at turnstiles, doors and gates: it shows who passed each watched door, archives every event with its pictures and keeps itself alive. Installed into ${TALMO_INSTALL_DIR}; users of the group talmo run it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://localhost/")
# The libraries the programs link are found by dpkg-shlibdeps (the link
# library is the package's own); what they load at run time is named here: the
# database drivers (Qt's three and the ODBC drivers for SQL Server), the fonts
# the reports and panels are drawn with, and what the postinst uses.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TALMO_PROGRAM_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6sql6-sqlite, libqt6sql6-psql, libqt6sql6-odbc, unixodbc, tdsodbc, fonts-liberation, fonts-dejavu-core, qt6-translations-l10n, passwd")
# Reports are opened with the desktop's application for their type.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libreoffice-calc | gnumeric, firefox-esr | chromium | www-browser, odbc-postgresql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${TALMO_DESKTOP_DIR}/postinst;${TALMO_DESKTOP_DIR}/prerm;${TALMO_DESKTOP_DIR}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A site needs no debugging information.
set(CPACK_STRIP_FILES ON)
include(CPack)
