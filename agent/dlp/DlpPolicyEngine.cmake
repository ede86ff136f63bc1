# The DLP access policy engine: compiled policy snapshots, the decision cache and the file
# classification evaluator.
add_library(zeph_dlp_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CachedAppClassifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DlpPolicyEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileClassificationEvaluator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PolicyCache.cpp)
target_include_directories(zeph_dlp_engine PUBLIC ${CMAKE_SOURCE_DIR}/agent)
target_link_libraries(zeph_dlp_engine
  PUBLIC zeph_dlp_records zeph_coreutility nlohmann_json::nlohmann_json
  PRIVATE zeph_notifier_sentry zeph_log)
