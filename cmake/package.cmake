# SPDX-License-Identifier: MIT
# Debian packages, one per install component (scripts/package builds them):
#   libvandrel1      runtime      the shared library
#   libvandrel-dev   development  header, development link, pkg-config file,
#                                 CMake package, libVandrel(3)
#   vandrel          tools        the client, its man page, completion, udev
#                                 rule example and boot-time unit
#   vandrel-mcu-sim  simulator    the simulated MCU and its man page
# Dependencies on other packages come from dpkg-shlibdeps; those between
# these four from the components' own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vandrel)
set(CPACK_PACKAGE_VENDOR "libVandrel developers")
set(VANDREL_PACKAGE_MAINTAINER "libVandrel developers <vandrel-dev@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${VANDREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools simulator)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION embedded)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps finds the library that the client needs in the build.
# (CPack reads no generator expressions: the folder the library is built in.)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvandrel1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "re-flashes an MSP430 MCU through its serial bootstrap loader
libVandrel drives the board's MSP430 into its ROM bootstrap loader over two
control lines, erases, unlocks and writes a TI-TXT image, and confirms the
new firmware. This package holds the shared library.")
# The shlibs file lets packages built against the library depend on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The library package runs ldconfig through the trigger.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/triggers
               ${PROJECT_BINARY_DIR}/debian/runtime/triggers COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/runtime/triggers)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvandrel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "development files of libVandrel
The header Vandrel.h, the development link, the pkg-config file vandrel.pc,
the CMake package Vandrel (target Vandrel::Vandrel) and libVandrel(3).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vandrel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION embedded)
# The completion is loaded by bash-completion; without it `complete -p
# vandrel` finds nothing.
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "re-flash the board's MSP430 MCU from the command line
vandrel calls libVandrel and shows the job's progress and how it ended. The
package also holds its bash completion, an example udev rule that names the
MCU's serial device, a systemd unit that flashes at boot (not enabled), the
guides to wiring a board and to its registry, and a sample image.")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME vandrel-mcu-sim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION embedded)
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION
    "simulated MSP430 F2xx with its serial bootstrap loader
vandrel-mcu-sim stands in for the board's MCU behind a pseudo-terminal and a
control-line socket, for trying vandrel and testing without hardware.")

# What every Debian package carries in its documentation folder.
if(VANDREL_DEBIAN_LAYOUT)
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  foreach(component runtime development tools simulator)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    set(doc ${PROJECT_BINARY_DIR}/debian/${package})
    vandrel_configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${doc}/changelog.Debian)
    execute_process(COMMAND gzip -9nkf ${doc}/changelog.Debian COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${doc}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
endif()

include(CPack)
cpack_add_component(runtime)
cpack_add_component(development DEPENDS runtime)
cpack_add_component(tools DEPENDS runtime)
cpack_add_component(simulator)
