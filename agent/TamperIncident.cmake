# Tamper incidents of the Endpoint Security client and the Full Disk Access monitor.
add_library(zeph_tamperincident STATIC ${CMAKE_CURRENT_LIST_DIR}/EndpointSecurity/TamperIncident.cpp)
target_include_directories(zeph_tamperincident PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_tamperincident PUBLIC zeph_notifier PRIVATE zeph_globalconfigs zeph_hwinfo)
