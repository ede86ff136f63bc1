# Content extraction of RTF, XLSB and iWork documents.
target_sources(zeph_dlp_extract PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/extract/RtfCharsets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/RtfReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/RtfTokenizer.cpp
)
target_sources(zeph_dlp_extract PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/extract/XlsbIworkSniffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/XlsbReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/XlsbRecords.cpp
)
