# Content extraction from compound files (DOC, XLS, PPT). Included after ContentExtraction.cmake,
# whose library it adds to (the part files are included in name order).
target_sources(zeph_dlp_extract PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/extract/BiffRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/CodePageText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/CompoundFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/CompoundFileReaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/CompoundFileTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/DocReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/LegacyText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PptReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/Word6Reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/WordPieceTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/WordText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/XlsReader.cpp
)
