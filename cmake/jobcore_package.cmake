# What `cmake --install` writes for programs built against the installed host:
#   - a CMake package: find_package(jobcore) gives jobcore::host (the host's static library and
#     headers, with what it links and a RUNPATH to the installed library folder, so the host finds
#     libjobcore.so there by default), jobcore::avatars (the application-side builders on top of
#     it) and JOBCORE_LIBRARY_FILE (the installed libjobcore.so);
#   - pkg-config files jobcore-host and jobcore-avatars with the same flags for other build systems.
# Both find the prefix from where they are installed, so `cmake --install --prefix DIR` works.
include(CMakePackageConfigHelpers)

# The interface version the host expects of the library (jobcore_interface_version).
set(JOBCORE_PACKAGE_VERSION 1)
set(JOBCORE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/jobcore)
set(JOBCORE_LIBRARY_FILE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}jobcore${CMAKE_SHARED_LIBRARY_SUFFIX})
set(JOBCORE_INSTALLED_LIBRARY ${CMAKE_INSTALL_LIBDIR}/${JOBCORE_LIBRARY_FILE_NAME})
set(packageDir ${PROJECT_BINARY_DIR}/package)

install(EXPORT jobcore_targets NAMESPACE jobcore:: FILE jobcoreTargets.cmake
  DESTINATION ${JOBCORE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/jobcoreConfig.cmake.in
  ${packageDir}/jobcoreConfig.cmake INSTALL_DESTINATION ${JOBCORE_PACKAGE_DIR}
  PATH_VARS JOBCORE_INSTALLED_LIBRARY)
write_basic_package_version_file(${packageDir}/jobcoreConfigVersion.cmake
  VERSION ${JOBCORE_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${packageDir}/jobcoreConfig.cmake ${packageDir}/jobcoreConfigVersion.cmake
  DESTINATION ${JOBCORE_PACKAGE_DIR})

# The .pc files reach the prefix from their own folder (${pcfiledir}).
file(RELATIVE_PATH JOBCORE_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
foreach(name jobcore-host jobcore-avatars)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/${name}.pc.in ${packageDir}/${name}.pc @ONLY)
  install(FILES ${packageDir}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
