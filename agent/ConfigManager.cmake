# The daemon's DLP pre-scan settings (the `prescan` part of db.json).
add_library(zeph_prescan STATIC ${CMAKE_CURRENT_LIST_DIR}/ConfigManager.cpp)
target_include_directories(zeph_prescan PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_prescan PRIVATE nlohmann_json::nlohmann_json zeph_filereplace zeph_coreutility)
