# The access cache's answers with the scanner's side scripted.
zeph_add_test(dlp_access_cache_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppFileAccessCacheTest.cpp
  LIBS zeph_dlp_scanner TSAN)
# The scanner over real files, a real label store and a fake clock.
zeph_add_test(dlp_scanner_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileMonitorTest.cpp
  LIBS zeph_dlp_scanner zeph_dlp_labeldb zeph_dlp_metadata zeph_prescan zeph_log zeph_testing_extract zeph_testing nlohmann_json::nlohmann_json
  INCLUDES ${CMAKE_SOURCE_DIR}/testing ${CMAKE_CURRENT_LIST_DIR} TSAN)
# File DLP switched on and off through its entry points, end to end over a temporary root.
zeph_add_test(dlp_control_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileDlpControlTest.cpp
  LIBS zeph_dlp_control zeph_dlp_scanner zeph_dlp_labeldb zeph_dlp_engine zeph_prescan zeph_globalconfigs zeph_notifier_sentry
       zeph_log zeph_paths zeph_testing_extract zeph_testing nlohmann_json::nlohmann_json
  INCLUDES ${CMAKE_SOURCE_DIR}/testing ${CMAKE_CURRENT_LIST_DIR})
# The pre-scan's walk over hostile trees: links, pipes, sockets, deep chains, few descriptors.
zeph_add_test(dlp_folder_walk_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/FolderWalkTest.cpp
  LIBS zeph_dlp_scanner zeph_testing INCLUDES ${CMAKE_SOURCE_DIR}/testing ${CMAKE_CURRENT_LIST_DIR})
