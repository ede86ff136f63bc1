zeph_add_test(dlp_records_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileRecordsTest.cpp LIBS zeph_dlp_records)
