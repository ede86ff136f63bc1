# The background classifier of user files, the per-path access cache and the instances that join
# them to the label store.
add_library(zeph_dlp_scanner STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AppFileAccessCacheManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DlpInstances.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileMonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FolderWalk.cpp
)
target_include_directories(zeph_dlp_scanner PUBLIC ${CMAKE_SOURCE_DIR}/agent)
target_link_libraries(zeph_dlp_scanner
  PUBLIC zeph_dlp_records zeph_dlp_extract zeph_platform
  PRIVATE zeph_dlp_labeldb zeph_dlp_metadata zeph_dlp_detect zeph_dlp_skippaths zeph_prescan zeph_coreutility zeph_log)
