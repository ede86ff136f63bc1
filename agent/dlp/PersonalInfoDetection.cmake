# Personal-data detectors (payment cards, e-mail addresses, phone numbers, source code) and the
# content labelling built on them.
pkg_check_modules(ZEPH_DETECT_RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ZEPH_DETECT_MAGIC REQUIRED IMPORTED_TARGET libmagic)
# The calling thread's one libmagic handle, shared by content typing here and in extraction.
add_library(zeph_dlp_magic STATIC ${CMAKE_CURRENT_LIST_DIR}/ThreadMagic.cpp)
target_include_directories(zeph_dlp_magic PUBLIC ${CMAKE_SOURCE_DIR}/agent)
target_link_libraries(zeph_dlp_magic PRIVATE PkgConfig::ZEPH_DETECT_MAGIC)
add_library(zeph_dlp_detect STATIC
  ${CMAKE_CURRENT_LIST_DIR}/KeywordContext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PatternScan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CardDetector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EmailDetector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhoneDetector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileTypeDetector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContentLabelRule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PersonalInfoDetector.cpp)
target_include_directories(zeph_dlp_detect PUBLIC ${CMAKE_SOURCE_DIR}/agent)
target_link_libraries(zeph_dlp_detect PUBLIC zeph_dlp_records PkgConfig::ZEPH_DETECT_RE2 PRIVATE zeph_dlp_magic PkgConfig::ZEPH_DETECT_MAGIC)
