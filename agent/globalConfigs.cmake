# The configuration and session store, the global command queue and the start-up step that fills
# the store and creates the device modules.
add_library(zeph_globalconfigs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/globalConfigs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/globalConfigs/PolicyShape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommandHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionTokenFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceControlStartup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notifierUserId.cpp)
target_include_directories(zeph_globalconfigs PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_globalconfigs
  PUBLIC nlohmann_json::nlohmann_json zeph_dc zeph_coreutility Threads::Threads
  PRIVATE zeph_filereplace zeph_varn zeph_filevault zeph_notifier_sentry zeph_log zeph_paths)
