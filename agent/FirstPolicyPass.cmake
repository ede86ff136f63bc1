# The start-up policy pass over the device modules and the screen lock.
add_library(zeph_policypass STATIC ${CMAKE_CURRENT_LIST_DIR}/FirstPolicyPass.cpp)
target_include_directories(zeph_policypass PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_policypass
  PUBLIC zeph_globalconfigs zeph_screenlock zeph_schedules
  PRIVATE zeph_dc zeph_log)
