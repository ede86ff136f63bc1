# Content extraction of RTF, XLSB and iWork documents.
zeph_add_test(dlp_rtf_xlsb_iwork_extraction_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RtfExtractionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/XlsbExtractionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/IworkExtractionTest.cpp
  LIBS zeph_dlp_extract zeph_testing_extract zeph_testing
  INCLUDES ${CMAKE_SOURCE_DIR}/testing ${CMAKE_CURRENT_LIST_DIR})
