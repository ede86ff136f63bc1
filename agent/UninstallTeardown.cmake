# The uninstall teardown: defences down, the uninstall wrapper started detached, the daemon ended.
add_library(zeph_uninstall STATIC ${CMAKE_CURRENT_LIST_DIR}/UninstallTeardown.cpp)
target_include_directories(zeph_uninstall PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_uninstall
  PRIVATE zeph_policypass zeph_trustedpath zeph_selfprotection zeph_globalconfigs zeph_dc zeph_varn zeph_varn zeph_paths zeph_platform zeph_log)
