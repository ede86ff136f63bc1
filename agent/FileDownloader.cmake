# Downloads of the files a manifest lists (libcurl).
find_package(CURL REQUIRED)

add_library(zeph_filedownloader STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FileDownloader.cpp)
target_include_directories(zeph_filedownloader PUBLIC ${CMAKE_CURRENT_LIST_DIR})
find_package(OpenSSL REQUIRED)
target_link_libraries(zeph_filedownloader PUBLIC zeph_filereplace PRIVATE CURL::libcurl OpenSSL::SSL OpenSSL::Crypto zeph_crypto zeph_log)
