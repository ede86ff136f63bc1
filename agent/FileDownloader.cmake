# Downloads of the files a manifest lists (libcurl), and the whole-or-nothing file replacement
# they and manifest.json use.
find_package(CURL REQUIRED)

add_library(zeph_filedownloader STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FileDownloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileReplace.cpp)
target_include_directories(zeph_filedownloader PUBLIC ${CMAKE_CURRENT_LIST_DIR})
find_package(OpenSSL REQUIRED)
target_link_libraries(zeph_filedownloader PRIVATE CURL::libcurl OpenSSL::SSL OpenSSL::Crypto zeph_crypto zeph_log)
