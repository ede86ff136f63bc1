# The daemon's loggers and the OS-log stand-in they fall back to before they exist, with the
# NSLog stand-in that writes through it.
# zeph_log and zeph_varn call each other (a failed logger is reported; reporting logs), so the two
# static libraries name each other; CMake repeats them on the link line.
add_library(zeph_log STATIC
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logging/LogQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logging/DeferredLogWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/oslog/OsLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/oslog/NSLog.cpp)
target_include_directories(zeph_log PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_log
  PUBLIC spdlog::spdlog zeph_paths
  PRIVATE nlohmann_json::nlohmann_json zeph_varn Threads::Threads)
