# The whole-or-nothing file replacement every state file of the daemon is written with.
add_library(zeph_filereplace STATIC ${CMAKE_CURRENT_LIST_DIR}/FileReplace.cpp)
target_include_directories(zeph_filereplace PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_filereplace PUBLIC zeph_platform)
