# The structures beside an office document's body (comments, headers and footers, drawings,
# SmartArt, charts): their text reaches the detectors, within the extraction limits.
zeph_add_test(dlp_office_structures_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OfficeStructuresTest.cpp
  LIBS zeph_dlp_extract zeph_dlp_detect zeph_testing_extract zeph_testing
  INCLUDES ${CMAKE_SOURCE_DIR}/testing ${CMAKE_CURRENT_LIST_DIR})
