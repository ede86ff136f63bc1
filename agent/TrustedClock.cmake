# The backend-anchored clock of the daemon; named zones come from the system's zoneinfo through
# the date library (never through TZ).
find_package(date REQUIRED)
add_library(zeph_trustedclock STATIC ${CMAKE_CURRENT_LIST_DIR}/TrustedClock.cpp)
target_include_directories(zeph_trustedclock PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_trustedclock
  PUBLIC zeph_platform
  PRIVATE date::date-tz zeph_filereplace zeph_coreutility zeph_paths zeph_log nlohmann_json::nlohmann_json)
