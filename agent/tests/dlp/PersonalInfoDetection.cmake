zeph_add_test(dlp_detect_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CardDetectorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EmailDetectorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PhoneDetectorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileTypeDetectorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatternScanTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PersonalInfoDetectorTest.cpp
  LIBS zeph_dlp_detect zeph_dlp_magic zeph_testing)
zeph_add_test(dlp_detect_threads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PersonalInfoDetectorThreadsTest.cpp
  LIBS zeph_dlp_detect TSAN)
