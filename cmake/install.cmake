# install.cmake -- what `cmake --install` delivers: the header, the library
# (the DLL with its import library on Windows), a CMake package that gives
# vantor32::vantor32 to find_package(vantor32), and on Linux a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(V32_VERSION 1.0.0)
set_target_properties(vantor32 PROPERTIES PUBLIC_HEADER ${CMAKE_SOURCE_DIR}/include/vantor32.h)
install(TARGETS vantor32 EXPORT vantor32Targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(V32_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vantor32)
install(EXPORT vantor32Targets NAMESPACE vantor32:: DESTINATION ${V32_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/vantor32Config.cmake.in
                              ${CMAKE_BINARY_DIR}/vantor32Config.cmake INSTALL_DESTINATION ${V32_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vantor32ConfigVersion.cmake VERSION ${V32_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/vantor32Config.cmake ${CMAKE_BINARY_DIR}/vantor32ConfigVersion.cmake
        DESTINATION ${V32_CMAKE_DIR})

if(NOT WIN32)
  # The .pc file names its prefix relative to where it lies, so an install
  # with --prefix or DESTDIR anywhere stays usable.
  string(REGEX REPLACE "[^/]+" ".." V32_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/vantor32.pc.in ${CMAKE_BINARY_DIR}/vantor32.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/vantor32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
