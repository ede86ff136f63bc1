# Content extraction of RTF, XLSB and iWork documents.
target_sources(zeph_dlp_extract PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/extract/RtfCharsets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/RtfReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/RtfTokenizer.cpp
)
target_sources(zeph_dlp_extract PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/extract/XlsbIworkSniffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/XlsbReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/XlsbRecords.cpp
)

# iWork through libetonyek, parsing into our own sinks; zlib inflates gzip parts within the cap.
pkg_check_modules(ZEPH_IWORK_DEPS REQUIRED IMPORTED_TARGET libetonyek-0.1 librevenge-0.0 librevenge-stream-0.0)
find_package(ZLIB REQUIRED)
target_sources(zeph_dlp_extract PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/extract/IworkBoundedStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/IworkGzipPart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/IworkReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/IworkSinks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/IworkTextSink.cpp
)
target_link_libraries(zeph_dlp_extract PRIVATE PkgConfig::ZEPH_IWORK_DEPS ZLIB::ZLIB)
