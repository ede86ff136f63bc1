# The runner every system command of the daemon goes through (the executor behind it lives in
# the platform stand-ins, so tests can swap it).
add_library(zeph_commandrunner STATIC ${CMAKE_CURRENT_LIST_DIR}/CommandRunner.cpp)
target_include_directories(zeph_commandrunner PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_commandrunner PUBLIC zeph_platform)
