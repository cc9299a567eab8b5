# xmlsift-text: the text host as a library (include/xmlsift_text.h). It
# drives the filter only through the filter's exported entry points, and
# converts with the C library's iconv.
add_library(xmlsift_text SHARED
  ${PROJECT_SOURCE_DIR}/src/text/api.cpp
  ${PROJECT_SOURCE_DIR}/src/text/binary_sniff.cpp
  ${PROJECT_SOURCE_DIR}/src/text/byte_source.cpp
  ${PROJECT_SOURCE_DIR}/src/text/charset_converter.cpp
  ${PROJECT_SOURCE_DIR}/src/text/collection.cpp
  ${PROJECT_SOURCE_DIR}/src/text/compressed_source.cpp
  ${PROJECT_SOURCE_DIR}/src/text/converted_input.cpp
  ${PROJECT_SOURCE_DIR}/src/text/restart_points.cpp
  ${PROJECT_SOURCE_DIR}/src/text/document_input.cpp
  ${PROJECT_SOURCE_DIR}/src/text/encoding_choice.cpp
  ${PROJECT_SOURCE_DIR}/src/text/filter_entries.cpp
  ${PROJECT_SOURCE_DIR}/src/text/filter_probe.cpp
  ${PROJECT_SOURCE_DIR}/src/text/layout.cpp
  ${PROJECT_SOURCE_DIR}/src/text/entities.cpp
  ${PROJECT_SOURCE_DIR}/src/text/entity_routines.cpp
  ${PROJECT_SOURCE_DIR}/src/text/cut_short.cpp
  ${PROJECT_SOURCE_DIR}/src/text/layout_routines.cpp
  ${PROJECT_SOURCE_DIR}/src/text/markup_utf8.cpp
  ${PROJECT_SOURCE_DIR}/src/text/markup_tag.cpp
  ${PROJECT_SOURCE_DIR}/src/text/name_list.cpp
  ${PROJECT_SOURCE_DIR}/src/text/open_settings.cpp
  ${PROJECT_SOURCE_DIR}/src/text/packet_decoder.cpp
  ${PROJECT_SOURCE_DIR}/src/text/packets.cpp
  ${PROJECT_SOURCE_DIR}/src/text/pieces.cpp
  ${PROJECT_SOURCE_DIR}/src/text/range_host.cpp
  ${PROJECT_SOURCE_DIR}/src/text/range_reading.cpp
  ${PROJECT_SOURCE_DIR}/src/text/reading_join.cpp
  ${PROJECT_SOURCE_DIR}/src/text/threads.cpp
  ${PROJECT_SOURCE_DIR}/src/text/document_read.cpp
  ${PROJECT_SOURCE_DIR}/src/text/text_routines.cpp
  ${PROJECT_SOURCE_DIR}/src/text/trace_routines.cpp
  ${PROJECT_SOURCE_DIR}/src/text/vocabularies.cpp)
target_include_directories(xmlsift_text PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# filter/read_mode.h, the read mode carried down to the filter.
target_include_directories(xmlsift_text PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(xmlsift_text PRIVATE XMLSIFT_VERSION="${PROJECT_VERSION}" XMLSIFT_TEXT_BUILDING)
# A sanitizer build is the checked one: the text buffer's count is checked there (text_buffer.h).
if(XMLSIFT_SANITIZE)
  target_compile_options(xmlsift_text PRIVATE -UNDEBUG)
endif()
# The decompressors of compressed documents: Debian's zlib, libbz2, liblzma, libzstd.
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(Threads REQUIRED)
target_link_libraries(xmlsift_text PUBLIC xmlsift_filter PRIVATE qorut ${CMAKE_DL_LIBS}
  ZLIB::ZLIB BZip2::BZip2 LibLZMA::LibLZMA PkgConfig::ZSTD Threads::Threads)
target_link_options(xmlsift_text PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/src/text/xmlsift_text.map ${XMLSIFT_LINK_NO_UNDEFINED})
set_target_properties(xmlsift_text PROPERTIES
  OUTPUT_NAME xmlsift-text
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/text/xmlsift_text.map
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
