zeph_add_test(dlp_skippaths_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SkipPathManagerTest.cpp
  LIBS zeph_dlp_skippaths zeph_testing)
