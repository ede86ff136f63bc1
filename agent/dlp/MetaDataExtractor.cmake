# File metadata: file-system facts, digests, types by extension and content, document
# properties through exiftool, bundle facts and developer names.
if(NOT TARGET PkgConfig::LIBMAGIC)
  pkg_check_modules(LIBMAGIC REQUIRED IMPORTED_TARGET libmagic)
endif()
find_package(OpenSSL 3 REQUIRED)

# File digests on their own, for the code-signing stand-in below this area too.
add_library(zeph_filedigest STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RegularFileStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Sha256OfFile.cpp)
target_include_directories(zeph_filedigest PUBLIC ${CMAKE_SOURCE_DIR}/agent)
target_link_libraries(zeph_filedigest PUBLIC OpenSSL::Crypto)

add_library(zeph_dlp_metadata STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AppInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContentTypeRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeveloperName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Exec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExiftoolValues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileActualTypeExtractor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MetaDataDigests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MetaDataExtractor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MetaDataText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MetadataToolPool.cpp)
target_include_directories(zeph_dlp_metadata PUBLIC ${CMAKE_SOURCE_DIR}/agent)
target_link_libraries(zeph_dlp_metadata
  PUBLIC zeph_dlp_records zeph_platform_codesign zeph_filedigest OpenSSL::Crypto PkgConfig::LIBMAGIC
  PRIVATE zeph_coreutility zeph_platform zeph_log)
