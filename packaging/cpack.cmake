# The Debian package of the programs: one package for the machine the tree is
# built for (the host, or armhf from the cross build), its library
# dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME beltpack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Beltpack developers <beltpack@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IP intercom beltpack: audio mixer, front panel and clock tools")
set(CPACK_PACKAGE_DESCRIPTION "The on-board software of an IP intercom beltpack:
mixd mixes and streams RTP audio in real time, panelui drives the front
panel (OLED, buttons, encoders, LEDs) for a controller, pllsteer locks the
audio clock to PTP time and pllset sets the audio PLL by hand;
beltpack-streams lists the streams announced on the network.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# /etc and the units lie outside the prefix: install the whole tree under DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
if(CMAKE_CROSSCOMPILING)
  # The package is for the target, not for the machine that builds it.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cpack-target.cmake.in
                 ${CMAKE_CURRENT_BINARY_DIR}/cpack-target.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-target.cmake)
endif()

set(conffiles ${CMAKE_CURRENT_BINARY_DIR}/conffiles)
string(REPLACE ";" "\n" conffile_lines "${BP_CONFFILES}")
file(WRITE ${conffiles} "${conffile_lines}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${conffiles})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
