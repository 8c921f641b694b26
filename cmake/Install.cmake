# Installs the headers, the shared library, a CMake package (find_package(KVExtractor) giving
# KVExtractor::KVExtractor) and a pkg-config file, all in the component "KVExtractor".
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KVE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KVExtractor)

install(TARGETS KVExtractor EXPORT KVExtractorTargets COMPONENT KVExtractor
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/KVExtractor.h ${PROJECT_SOURCE_DIR}/include/KVMatch.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT KVExtractor)
install(EXPORT KVExtractorTargets NAMESPACE KVExtractor::
        DESTINATION ${KVE_PACKAGE_DIR} COMPONENT KVExtractor)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KVExtractorConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KVExtractorConfig.cmake
  INSTALL_DESTINATION ${KVE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KVExtractorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KVExtractorConfig.cmake
              ${PROJECT_BINARY_DIR}/KVExtractorConfigVersion.cmake
        DESTINATION ${KVE_PACKAGE_DIR} COMPONENT KVExtractor)

# The .pc file finds its prefix from its own place, so an install under --prefix (or a
# copied tree) stays usable.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(KVE_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(KVE_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KVE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" _pc_up "${_pc_up}")
  set(KVE_PC_PREFIX "\${pcfiledir}/${_pc_up}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/KVExtractor.pc.in ${PROJECT_BINARY_DIR}/KVExtractor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/KVExtractor.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT KVExtractor)
