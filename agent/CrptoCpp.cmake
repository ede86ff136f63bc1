# MD5 digests of files and texts (Crypto++).
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)

add_library(zeph_crypto STATIC ${CMAKE_CURRENT_LIST_DIR}/CrptoCpp.cpp)
target_include_directories(zeph_crypto PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_crypto PRIVATE PkgConfig::CRYPTOPP)
