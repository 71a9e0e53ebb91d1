# `make deb`: the Debian package of the host, built by CPack. The programs, a
# systemd unit, the service's configuration (a conffile), the manual page, the
# operator's README and the Wireshark dissector.
include(GNUInstallDirs)

install(TARGETS ovalhub RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ovalhub-sim)
  install(TARGETS ovalhub-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
set(OVALHUB_PKG ${CMAKE_SOURCE_DIR}/packaging/linux)
install(FILES ${OVALHUB_PKG}/ovalhub.service DESTINATION lib/systemd/system)
# Several races on one machine: ovalhub@NAME reads /etc/ovalhub/NAME.toml.
install(FILES ${OVALHUB_PKG}/ovalhub@.service DESTINATION lib/systemd/system)
install(FILES ${OVALHUB_PKG}/ovalhub.toml DESTINATION /etc/ovalhub)
install(FILES ${OVALHUB_PKG}/README DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The Wireshark dissector, not loaded by Wireshark on its own: the operator
# copies it into a Lua plugins folder or names it with -X lua_script:FILE.
install(FILES ${CMAKE_SOURCE_DIR}/tools/wireshark/ovalhub.lua DESTINATION ${CMAKE_INSTALL_DATADIR}/ovalhub/wireshark)

# Manual pages are installed compressed, without a time stamp in the gzip header.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/ovalhub.1.gz
  COMMAND gzip -9 -n -c ${OVALHUB_PKG}/ovalhub.1 > ${CMAKE_BINARY_DIR}/ovalhub.1.gz
  DEPENDS ${OVALHUB_PKG}/ovalhub.1 VERBATIM)
add_custom_target(ovalhub_manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/ovalhub.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/ovalhub.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ovalhub)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ovalhub developers <ovalhub@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "race host for DOS racing game players under DOSBox")
# CPack puts the summary first and indents the lines below it.
set(CPACK_PACKAGE_DESCRIPTION "ovalhub hosts multi-player races for Brelvano Racing II / VARN Racing.
Players run the game under DOSBox, whose emulated modem dials the host over
TCP. The package runs the host as a systemd service set up by a configuration
file.")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${OVALHUB_PKG}/conffiles ${OVALHUB_PKG}/postinst ${OVALHUB_PKG}/prerm ${OVALHUB_PKG}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
