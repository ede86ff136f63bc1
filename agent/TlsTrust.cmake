# The backend's trusted roots: the system's plus an optional extra root file.
find_package(OpenSSL REQUIRED)
add_library(zeph_tlstrust STATIC ${CMAKE_CURRENT_LIST_DIR}/TlsTrust.cpp)
target_include_directories(zeph_tlstrust PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_tlstrust PUBLIC OpenSSL::Crypto PRIVATE zeph_trustedpath zeph_log)
