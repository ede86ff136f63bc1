# Content extraction of RTF, XLSB and iWork documents.
target_sources(zeph_dlp_extract PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/extract/RtfCharsets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/RtfReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/RtfTokenizer.cpp
)
