# Content extraction of RTF, XLSB and iWork documents.
pkg_check_modules(IWORK_STREAM_FOR_TESTS REQUIRED IMPORTED_TARGET librevenge-stream-0.0)
zeph_add_test(dlp_rtf_xlsb_iwork_extraction_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RtfExtractionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/XlsbExtractionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/IworkExtractionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/IworkBoundedStreamTest.cpp
  LIBS zeph_dlp_extract zeph_testing_extract zeph_testing PkgConfig::IWORK_STREAM_FOR_TESTS
  INCLUDES ${CMAKE_SOURCE_DIR}/testing ${CMAKE_CURRENT_LIST_DIR})
