# The service's files and the Debian package (`make deb`, scripts/build-deb.sh, which
# configures a Release tree with CMAKE_INSTALL_PREFIX=/usr). Beside the programs and the
# browser client's files: a starter site, the systemd unit running it as the user vordad, a
# logrotate snippet, man pages and the README.
include(GNUInstallDirs)

# Where the unit's StateDirectory=, LogsDirectory= and RuntimeDirectory= put them, whatever the
# prefix.
set(VORDAD_SITE_DIR /var/lib/vordad)
set(VORDAD_LOG_DIR /var/log/vordad)
set(VORDAD_PID_FILE /run/vordad/vordad.pid)

set(VORDAD_BIN_DIR ${CMAKE_INSTALL_FULL_BINDIR})
set(VORDAD_DATA_DIR ${CMAKE_INSTALL_FULL_DATADIR}/vordad)
set(VORDAD_DOC_DIR ${CMAKE_INSTALL_FULL_DOCDIR})
set(VORDAD_LOGROTATE_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d)
get_filename_component(VORDAD_BESIDE_WEB ${VORDAD_BIN_DIR}/../../web ABSOLUTE)

set(VORDAD_PKG_SRC ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(VORDAD_PKG_OUT ${CMAKE_CURRENT_BINARY_DIR}/packaging)
set(VORDAD_DEMO ${CMAKE_CURRENT_SOURCE_DIR}/examples/demo-site)
foreach(name vordad.service vordad.logrotate postinst postrm conffiles)
  configure_file(${VORDAD_PKG_SRC}/${name}.in ${VORDAD_PKG_OUT}/${name} @ONLY)
endforeach()
configure_file(${VORDAD_PKG_SRC}/prerm ${VORDAD_PKG_OUT}/prerm COPYONLY)

# The starter site is the demo site, listening on loopback only until its operator has given
# Lord a password of their own, with the pid file the unit waits for.
file(READ ${VORDAD_DEMO}/vorda.conf starter)
string(REGEX REPLACE "^<sitename address=[^ >]*" "<sitename address=127.0.0.1"
       starter "${starter}")
string(REPLACE "</sitename>\n" "</sitename>\n<pidfile>${VORDAD_PID_FILE}</pidfile>\n"
       starter "${starter}")
if(NOT starter MATCHES "^<sitename address=127\\.0\\.0\\.1 " OR NOT starter MATCHES "<pidfile>")
  message(FATAL_ERROR "${VORDAD_DEMO}/vorda.conf no longer starts with its sitename element")
endif()
file(WRITE ${VORDAD_PKG_OUT}/site/vorda.conf "${starter}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORDAD_DEMO}/vorda.conf)

# Man pages, compressed as Debian keeps them (no name or time stamp in the gzip header).
foreach(page vordad.8 vordachat.1 vordactl.1 gif2png.1)
  string(REGEX MATCH "[0-9]$" section ${page})
  execute_process(COMMAND gzip -9 -n -c ${VORDAD_PKG_SRC}/${page}
                  OUTPUT_FILE ${VORDAD_PKG_OUT}/${page}.gz RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${VORDAD_PKG_SRC}/${page}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORDAD_PKG_SRC}/${page})
  install(FILES ${VORDAD_PKG_OUT}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

install(FILES ${VORDAD_PKG_OUT}/site/vorda.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/vordad/site)
install(DIRECTORY ${VORDAD_DEMO}/media ${VORDAD_DEMO}/cgi-bin
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vordad/site PATTERN .keep EXCLUDE)
install(FILES ${VORDAD_PKG_OUT}/vordad.service DESTINATION lib/systemd/system)
install(FILES ${VORDAD_PKG_OUT}/vordad.logrotate DESTINATION ${VORDAD_LOGROTATE_DIR} RENAME vordad)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vordad)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "server of a graphical chat site")
set(CPACK_PACKAGE_DESCRIPTION
    "vordad serves a chat site of rooms with pictures, spots and props to terminal, graphical
and browser clients, from one single-threaded process. The package holds the server, its
terminal client vordachat, its administration tool vordactl, the picture converter gif2png,
the browser client, a starter site and a systemd unit that runs it as the user vordad.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vordad developers <vordad@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The run-time libraries come from dpkg-shlibdeps; the postinst needs useradd.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS passwd)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VORDAD_PKG_OUT}/postinst ${VORDAD_PKG_OUT}/prerm
    ${VORDAD_PKG_OUT}/postrm ${VORDAD_PKG_OUT}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
