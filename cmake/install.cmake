# SPDX-License-Identifier: MIT
# Install rules. Components, so that packages can be cut from one install:
#   runtime      the shared library
#   development  header, development link, pkg-config file, CMake package,
#                libVandrel(3)
#   tools        vandrel, its man page, the bash completion, the udev rule
#                example, the boot-time unit, docs/*.md and the sample
#                image
#   simulator    vandrel-mcu-sim and its man page, a package of its own: a
#                board needs the client, a bench or a test machine the
#                simulator
include(CMakePackageConfigHelpers)

# Relative to the prefix, so that a staging prefix holds the whole tree.
set(VANDREL_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING
    "Where the systemd unit is installed, relative to the prefix")
set(VANDREL_BASH_COMPLETIONDIR "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions"
    CACHE STRING "Where the bash completion is installed, relative to the prefix")
set(VANDREL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Vandrel")
# One folder of examples for the client's package, named as the package is.
set(VANDREL_EXAMPLESDIR "${VANDREL_DOCDIR}/examples")
# The paths the man pages and the unit name, as they are on the target host.
foreach(dir SYSTEMD_UNITDIR EXAMPLESDIR)
  if(IS_ABSOLUTE "${VANDREL_${dir}}")
    set(VANDREL_FULL_${dir} "${VANDREL_${dir}}")
  else()
    set(VANDREL_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${VANDREL_${dir}}")
  endif()
endforeach()

# The installed tools find the library beside them in any prefix (a staging
# folder, a home directory); in a system folder the loader finds it anyway,
# and a package must not carry a search path there.
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" system_libdir)
if(system_libdir EQUAL -1)
  file(RELATIVE_PATH bin_to_lib "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(vandrel PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
endif()

set(VANDREL_FULL_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}")
# The default device as udev names it (below /dev) and as systemd names its
# unit: the path without its leading slash, "-" written \x2d, "/" as "-".
string(REGEX REPLACE "^/dev/" "" VANDREL_DEFAULT_DEVICE_NAME "${VANDREL_DEFAULT_DEVICE}")
string(REGEX REPLACE "^/" "" device_unit "${VANDREL_DEFAULT_DEVICE}")
string(REPLACE "-" "\\x2d" device_unit "${device_unit}")
string(REPLACE "/" "-" device_unit "${device_unit}")
set(VANDREL_DEVICE_UNIT "${device_unit}.device")

install(TARGETS Vandrel EXPORT VandrelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/Vandrel.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# pkg-config: from source, paths relative to the file's own place, so that
# a tree installed with --prefix (a staging folder) or moved is still right.
# The packages' prefix is fixed, and pkg-config leaves out the system's own
# folders (-I/usr/include) only when they are spelled as they are.
if(VANDREL_DEBIAN_LAYOUT)
  set(VANDREL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(VANDREL_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
vandrel_configure_file(${PROJECT_SOURCE_DIR}/cmake/vandrel.pc.in
                       ${PROJECT_BINARY_DIR}/vandrel.pc)
install(FILES ${PROJECT_BINARY_DIR}/vandrel.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

install(EXPORT VandrelTargets NAMESPACE Vandrel:: FILE VandrelTargets.cmake
        DESTINATION ${VANDREL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VandrelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VandrelConfig.cmake
                              INSTALL_DESTINATION ${VANDREL_CMAKEDIR})
# Same major version, at least the minor asked for: the SONAME's promise.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VandrelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VandrelConfig.cmake
              ${PROJECT_BINARY_DIR}/VandrelConfigVersion.cmake
        DESTINATION ${VANDREL_CMAKEDIR} COMPONENT development)

install(TARGETS vandrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(TARGETS vandrel-mcu-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator)
install(FILES ${PROJECT_SOURCE_DIR}/docs/completion/vandrel.bash
        DESTINATION ${VANDREL_BASH_COMPLETIONDIR} RENAME vandrel COMPONENT tools)
vandrel_configure_file(${PROJECT_SOURCE_DIR}/docs/boot/vandrel-flash.service.in
                       ${PROJECT_BINARY_DIR}/boot/vandrel-flash.service)
vandrel_configure_file(${PROJECT_SOURCE_DIR}/docs/boot/60-vandrel.rules.in
                       ${PROJECT_BINARY_DIR}/boot/60-vandrel.rules)
install(FILES ${PROJECT_BINARY_DIR}/boot/vandrel-flash.service
        DESTINATION ${VANDREL_SYSTEMD_UNITDIR} COMPONENT tools)
install(FILES ${PROJECT_BINARY_DIR}/boot/60-vandrel.rules
        ${PROJECT_SOURCE_DIR}/examples/sample-firmware.txt
        DESTINATION ${VANDREL_EXAMPLESDIR} COMPONENT tools)
# The guides that --help and the man pages point to, beside the examples.
file(GLOB VANDREL_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${VANDREL_DOCS} DESTINATION ${VANDREL_DOCDIR} COMPONENT tools)
# The packages carry the licence in their copyright file.
if(NOT VANDREL_DEBIAN_LAYOUT)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${VANDREL_DOCDIR} COMPONENT tools)
endif()
