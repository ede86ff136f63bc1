# The file-label store: one SQLite row of digests, facts, label and findings per classified file.
add_library(zeph_dlp_labeldb STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DetectedContentText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileLabelDB.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LabelIndex.cpp
)
target_include_directories(zeph_dlp_labeldb PUBLIC ${CMAKE_SOURCE_DIR}/agent)
# PkgConfig::SQLITE3 is the notifier's global import of SQLite.
target_link_libraries(zeph_dlp_labeldb PUBLIC zeph_dlp_records PRIVATE PkgConfig::SQLITE3)
