# The scanner's exclusion rules from db.json's skip_paths.
add_library(zeph_dlp_skippaths STATIC ${CMAKE_CURRENT_LIST_DIR}/SkipPathManager.cpp)
target_include_directories(zeph_dlp_skippaths PUBLIC ${CMAKE_SOURCE_DIR}/agent)
target_link_libraries(zeph_dlp_skippaths PUBLIC nlohmann_json::nlohmann_json PRIVATE zeph_coreutility)
