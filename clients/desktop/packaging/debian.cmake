# What an installation holds (component "desktop") and the Debian package CPack makes of it:
#   bin/zelk_desktop
#   share/zelk-desktop/miner/zelk-miner           the mining control's first place to look
#   share/applications/network.zelk.desktop.desktop   with the "zelk" and "ostrel" schemes
#   share/icons/hicolor/scalable/apps/network.zelk.desktop.svg, .../64x64/apps/...png
# `cpack -G DEB` in the build folder (after building zelk_desktop and zelk-miner) writes
# zelk-desktop_<version>_<arch>.deb; `cmake --install <build> --component desktop` installs the
# same files under a prefix of one's choosing.
set(desktop_icon_name network.zelk.desktop)
install(TARGETS zelk_desktop RUNTIME DESTINATION bin COMPONENT desktop)
if(TARGET zelk-miner)
  install(TARGETS zelk-miner RUNTIME DESTINATION share/zelk-desktop/miner COMPONENT desktop)
endif()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/network.zelk.desktop.desktop
  DESTINATION share/applications COMPONENT desktop)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/ui/src/assets/brand/brand-mark.svg
  DESTINATION share/icons/hicolor/scalable/apps RENAME ${desktop_icon_name}.svg COMPONENT desktop)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/resources/tray-icon.png
  DESTINATION share/icons/hicolor/64x64/apps RENAME ${desktop_icon_name}.png COMPONENT desktop)

# The version is the one the program reports (config/app_identity.h).
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/src/config/app_identity.h desktop_version_line
  REGEX "kVersion = .[0-9.]+.")
string(REGEX MATCH "[0-9.]+" desktop_version "${desktop_version_line}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelk-desktop)
set(CPACK_PACKAGE_VERSION ${desktop_version})
set(CPACK_PACKAGE_VENDOR "Zelk")
set(CPACK_PACKAGE_CONTACT "Zelk developers <desktop@zelk.network>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZelkWallet: the Ostrel storage network's desktop client")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL desktop)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window and the package's icon are drawn from SVG.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "librsvg2-common, xdg-utils")
# gzip rather than xz: the package is made in CI, where xz's minute of compression costs more
# than the few megabytes it saves.
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)

# The package made, unpacked into a scratch root and started there (packaging/tests).
if(NOT ZELK_FUZZ AND TARGET zelk-miner)
  find_program(DPKG_DEB_PROGRAM dpkg-deb)
  if(DPKG_DEB_PROGRAM)
    add_test(NAME desktop_package_test
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/tests/package_test.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(desktop_package_test PROPERTIES TIMEOUT 300 COST 60)
  endif()
endif()
