pkg_check_modules(LIBZIP_FOR_TESTS REQUIRED IMPORTED_TARGET libzip)
zeph_add_test(dlp_metadata_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MetaDataTextTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DigestsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileInfoTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ExiftoolTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ApplicationFactsTest.cpp
  LIBS zeph_dlp_metadata zeph_platform zeph_log zeph_testing PkgConfig::LIBZIP_FOR_TESTS)
zeph_add_test(dlp_metadata_tool_pool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MetadataToolPoolTest.cpp
  LIBS zeph_dlp_metadata zeph_platform zeph_log zeph_testing zeph_testing_extract
  INCLUDES ${CMAKE_SOURCE_DIR}/testing ${CMAKE_CURRENT_LIST_DIR})
