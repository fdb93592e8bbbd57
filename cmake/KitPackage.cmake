# The Debian package: `cpack -G DEB` (or plain `cpack`) in the build tree.
# It holds what `cmake --install` installs (the programs and their man
# pages, under /usr), the two files every Debian package carries (the
# copyright file and the changelog) and its lintian overrides. Its
# dependencies are found by dpkg-shlibdeps from the programs themselves
# (dpkg-dev). The programs are built with Debian's hardening flags
# (cmake/KitHardening.cmake) and stripped.

set(KIT_PACKAGE_MAINTAINER "Usage-log kit maintainers <maintainers@users.noreply.c-seed-562c97b5.example>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

set(kit_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tavix)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
# Compressed when configured: the changelog changes only with the version
# or the maintainer, and cpack then finds it whatever targets were built.
execute_process(
  COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${PROJECT_BINARY_DIR}/packaging/changelog
          ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  RESULT_VARIABLE kit_gzip_status)
if(NOT kit_gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip of the package changelog failed")
endif()
# Only in the package: a plain `cmake --install` leaves them out.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${kit_doc_dir} COMPONENT debian EXCLUDE_FROM_ALL)
# What lintian is told of a tag that is wrong about this package, and why.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tavix
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "usage-log kit")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reports on the usage logs of MS-DOS PCs")
set(CPACK_PACKAGE_DESCRIPTION
"A logger on MS-DOS PCs kept binary usage logs: who used the PC, which
programs ran, how long and with how many keystrokes. tavixdmp dumps such a
log as fixed-column text, one line per record with its elapsed time and
keystroke total, and optionally as a DIF spreadsheet table. tavixrpt runs
tavixdmp over one or more logs, imports the dumps into an SQLite database
and prints summary and detailed usage reports to the screen, a printer or a
file. tavixlog turns a log into editable text and back, byte for byte, and
checks a log.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Every component that an install() rule names, so that whatever is
# installed is packaged; rules without COMPONENT are "Unspecified".
set(CPACK_COMPONENTS_ALL ${KIT_INSTALL_COMPONENT} Unspecified debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME tavix)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KIT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client | lpr")

include(CPack)
