# The switch of file DLP: set-up and start of the scanner, the policy front and the incident
# forwarder.
add_library(zeph_dlp_control STATIC ${CMAKE_CURRENT_LIST_DIR}/appFileDLP.cpp)
target_include_directories(zeph_dlp_control PUBLIC ${CMAKE_SOURCE_DIR}/agent)
target_link_libraries(zeph_dlp_control
  PUBLIC zeph_coreutility
  PRIVATE zeph_dlp_scanner zeph_dlp_engine zeph_globalconfigs zeph_notifier_sentry zeph_log zeph_paths zeph_platform
          nlohmann_json::nlohmann_json)
