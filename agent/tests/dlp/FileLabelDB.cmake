zeph_add_test(dlp_labeldb_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DetectedContentTextTest.cpp ${CMAKE_CURRENT_LIST_DIR}/FileLabelDBTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LabelIndexTest.cpp
  LIBS zeph_dlp_labeldb zeph_testing PkgConfig::SQLITE3)
# Readers racing the writer, and closes racing the other operations.
zeph_add_test(dlp_labeldb_concurrency_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileLabelDBConcurrencyTest.cpp
  LIBS zeph_dlp_labeldb zeph_testing TSAN)
