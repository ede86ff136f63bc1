# The feature switches of feature.json and their watcher. The process-wide operations use the
# thread objects and locks of the start-up file (zeph_core), which in turn calls them, so the two
# static libraries name each other; CMake repeats them on the link line.
add_library(zeph_featureflags STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FeatureFlags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FeatureFlagSwitches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FeatureFlagWatcher.cpp)
target_include_directories(zeph_featureflags PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_featureflags
  PUBLIC zeph_core zeph_edr_engine zeph_daemon_threads zeph_dlp_control zeph_notifier zeph_notification zeph_globalconfigs zeph_varn zeph_coreutility zeph_log zeph_paths
         nlohmann_json::nlohmann_json Threads::Threads)
