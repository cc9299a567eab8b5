# Installation: the three libraries and the host library (with their SONAME
# links), the public headers, the command-line host with its manual page and
# bash completion, pkg-config files, a CMake package and the Python package.
#
#   cmake --install build --prefix P
#
# An outside project then finds the filter with
#   find_package(xmlsift)       -> xmlsift::xmlsift, xmlsift::qorut, xmlsift::qorfut, xmlsift::text
#   pkg-config --cflags --libs xmlsift        (the filter)
#   pkg-config --cflags --libs xmlsift-text   (the host library)
include(CMakePackageConfigHelpers)

set(XMLSIFT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/xmlsift)

# The filter is exported as xmlsift::xmlsift. Its static helpers
# (xmlsift_platform, xmlsift_objects, xmlsift_core) are linked into the
# shared library privately and are neither installed nor exported.
set_target_properties(xmlsift_filter PROPERTIES EXPORT_NAME xmlsift)
set(_xmlsift_installed xmlsift_filter qorut qorfut)
if(TARGET xmlsift_text)
  set_target_properties(xmlsift_text PROPERTIES EXPORT_NAME text)
  list(APPEND _xmlsift_installed xmlsift_text)
endif()

install(TARGETS ${_xmlsift_installed}
  EXPORT xmlsiftTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES ${XMLSIFT_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(TARGET xmlsift_text)
  install(FILES ${PROJECT_SOURCE_DIR}/include/xmlsift_text.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
endif()

# The command-line host finds the libraries in the prefix's library folder.
if(TARGET xmlsift_cli)
  file(RELATIVE_PATH _xmlsift_bin_to_lib
    /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(xmlsift_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${_xmlsift_bin_to_lib}")
  install(TARGETS xmlsift_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/xmlsift.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/xmlsift.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME xmlsift COMPONENT runtime)
  unset(_xmlsift_bin_to_lib)
endif()

# CMake package.
install(EXPORT xmlsiftTargets
  NAMESPACE xmlsift::
  FILE xmlsiftTargets.cmake
  DESTINATION ${XMLSIFT_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/xmlsiftConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/xmlsiftConfig.cmake
  INSTALL_DESTINATION ${XMLSIFT_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/cmake/xmlsiftConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/xmlsiftConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/xmlsiftConfigVersion.cmake
  DESTINATION ${XMLSIFT_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config. The prefix is found from the file's own place (pcfiledir), so
# that the tree is right wherever `cmake --install --prefix P` puts it.
file(RELATIVE_PATH XMLSIFT_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" XMLSIFT_PC_TO_PREFIX "${XMLSIFT_PC_TO_PREFIX}")
set(XMLSIFT_PC_PREFIX "\${pcfiledir}/${XMLSIFT_PC_TO_PREFIX}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(XMLSIFT_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(XMLSIFT_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  set(XMLSIFT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(XMLSIFT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/xmlsift.pc.in ${PROJECT_BINARY_DIR}/cmake/xmlsift.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/xmlsift.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The host library's pkg-config file and the Python package over it (POSIX
# builds: the host library is not built for Windows).
if(TARGET xmlsift_text)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/xmlsift-text.pc.in ${PROJECT_BINARY_DIR}/cmake/xmlsift-text.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/cmake/xmlsift-text.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
  # Under the prefix's library folder for Python (PYTHONPATH=P/lib/python3/dist-packages),
  # told where the host library is.
  set(XMLSIFT_PYTHON_DIR ${CMAKE_INSTALL_LIBDIR}/python3/dist-packages CACHE STRING
    "Where cmake --install puts the Python package, under the prefix")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/xmlsift
    DESTINATION ${XMLSIFT_PYTHON_DIR} COMPONENT runtime
    PATTERN "__pycache__" EXCLUDE PATTERN "_lib" EXCLUDE)
  install(CODE "
    set(_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${XMLSIFT_PYTHON_DIR}/xmlsift\")
    file(WRITE \"\${_dir}/_location.py\"
      \"# Written by cmake --install: the host library this package loads.\\nLIBRARY = r'\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libxmlsift-text.so.${PROJECT_VERSION_MAJOR}'\\n\")
    " COMPONENT runtime)
endif()
