# The minute job and its self-re-arming timer.
find_package(Boost REQUIRED)
add_library(zeph_minutejob STATIC ${CMAKE_CURRENT_LIST_DIR}/MinuteJob.cpp)
target_include_directories(zeph_minutejob PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_minutejob
  PUBLIC zeph_dlp_control zeph_dlp_scanner zeph_notifier zeph_globalconfigs zeph_prescan zeph_prefilter zeph_notification zeph_varn zeph_appcontrol zeph_dc zeph_platform zeph_log
         Boost::headers nlohmann_json::nlohmann_json Threads::Threads)
# asio's fences cannot be modelled by ThreadSanitizer; GCC says so at every use in that build.
if(ZEPH_SANITIZER STREQUAL "thread")
  target_compile_options(zeph_minutejob PRIVATE -Wno-tsan)
endif()
