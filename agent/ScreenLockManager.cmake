# The idle screen lock and the readers of the global policies.
add_library(zeph_screenlock STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ScreenLockManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GlobalPolicyEvaluator.cpp)
target_include_directories(zeph_screenlock PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_screenlock
  PUBLIC nlohmann_json::nlohmann_json zeph_platform Threads::Threads
  PRIVATE zeph_globalconfigs zeph_log)
