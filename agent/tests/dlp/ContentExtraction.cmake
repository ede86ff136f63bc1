# Content extraction: the extractor's contract, every reader over generated fixtures, and
# hostile inputs.
zeph_add_test(dlp_content_extractor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContentExtractorTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ContentExtractionReadersTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ContentExtractionPartsTest.cpp
  LIBS zeph_dlp_extract zeph_testing_extract zeph_testing)
target_include_directories(dlp_content_extractor_test PRIVATE ${CMAKE_SOURCE_DIR}/testing ${CMAKE_CURRENT_LIST_DIR})

zeph_add_test(dlp_content_extraction_hostile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContentExtractionHostileTest.cpp
  LIBS zeph_dlp_extract zeph_testing_extract)
target_include_directories(dlp_content_extraction_hostile_test PRIVATE ${CMAKE_SOURCE_DIR}/testing ${CMAKE_CURRENT_LIST_DIR})
