# The file description records, the label-store row and the access-cache entry, with their JSON form.
add_library(zeph_dlp_records STATIC ${CMAKE_CURRENT_LIST_DIR}/FileDescriptionJson.cpp)
target_include_directories(zeph_dlp_records PUBLIC ${CMAKE_SOURCE_DIR}/agent)
target_link_libraries(zeph_dlp_records PUBLIC nlohmann_json::nlohmann_json)
