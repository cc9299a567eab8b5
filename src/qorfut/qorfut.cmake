# qorfut: XMP packets as document properties, parsed with exempi (the XMP
# toolkit). Only this library depends on exempi; the filter links it but
# reaches the toolkit through it alone. The toolkit has no Windows build in
# Debian: there qorfut reads the packet and reports no properties.
if(WIN32)
  add_library(qorfut SHARED ${PROJECT_SOURCE_DIR}/src/qorfut/qorfut_without_toolkit.cpp)
  target_include_directories(qorfut PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_definitions(qorfut PRIVATE QORFUT_BUILDING)
  target_link_options(qorfut PRIVATE ${XMLSIFT_LINK_NO_UNDEFINED})
  set_target_properties(qorfut PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(XMLSIFT_EXEMPI REQUIRED IMPORTED_TARGET exempi-2.0)

add_library(qorfut SHARED ${PROJECT_SOURCE_DIR}/src/qorfut/qorfut.cpp)
target_include_directories(qorfut PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(qorfut PRIVATE PkgConfig::XMLSIFT_EXEMPI)
target_compile_definitions(qorfut PRIVATE QORFUT_BUILDING)
# Never unloaded: std::cerr keeps a buffer of this library's (see ToolkitReady).
target_link_options(qorfut PRIVATE ${XMLSIFT_LINK_NO_UNDEFINED} LINKER:-z,nodelete)
set_target_properties(qorfut PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# expat (which the toolkit itself parses with) checks a packet first, so that
# the toolkit's messages about broken XML never reach the host's error output.
# It also turns away packets nested too deep for the toolkit's recursion.
find_package(EXPAT REQUIRED)
target_link_libraries(qorfut PRIVATE EXPAT::EXPAT)
