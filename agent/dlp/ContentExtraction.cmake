# Content extraction: plain text of user files for the personal-data detectors.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZEPH_EXTRACT_DEPS REQUIRED IMPORTED_TARGET
  libarchive libzip pugixml gumbo poppler-cpp uchardet libmagic)

add_library(zeph_dlp_extract STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ContentExtractor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/ArchiveReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/ContentTypeDetector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/DocxReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/ExtractionSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/HtmlNesting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/HtmlReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/InputFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/MagicDetector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/OdfReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/OoxmlPackage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PackagePaths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/ParsingChain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PdfReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PlainDecimal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PlainTextExporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PlainTextReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PptxReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/ReaderRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/StandardReaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/TextDecoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/XlsxReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/XmlDocument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/XmlReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/ZipPackage.cpp
)
target_include_directories(zeph_dlp_extract PUBLIC ${CMAKE_SOURCE_DIR}/agent)
target_link_libraries(zeph_dlp_extract PRIVATE zeph_dlp_magic PkgConfig::ZEPH_EXTRACT_DEPS)
