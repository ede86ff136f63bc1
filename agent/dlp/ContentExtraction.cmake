# Content extraction: plain text of user files for the personal-data detectors.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZEPH_EXTRACT_DEPS REQUIRED IMPORTED_TARGET
  libarchive libzip pugixml gumbo poppler uchardet libmagic)
# PDF pages are laid out through poppler's own classes, whose headers come in a separate package.
find_path(ZEPH_POPPLER_CORE_INCLUDE_DIR PDFDoc.h HINTS ${ZEPH_EXTRACT_DEPS_INCLUDE_DIRS} PATH_SUFFIXES poppler NO_DEFAULT_PATH)
if(NOT ZEPH_POPPLER_CORE_INCLUDE_DIR)
  message(FATAL_ERROR "poppler's core headers (PDFDoc.h) are missing: install libpoppler-private-dev")
endif()

add_library(zeph_dlp_extract STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ContentExtractor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/ArchiveReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/ContentTypeDetector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/DocxReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/DrawingText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/ExtractionSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/HtmlNesting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/HtmlReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/InputFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/MagicDetector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/OdfReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/OoxmlPackage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PackagePaths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/ParsingChain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PdfPageText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PdfReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PlainDecimal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PlainTextExporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PlainTextReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/PptxReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/ReaderRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/SheetHeaderFooter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/StandardReaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/TextDecoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/XlsxReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/XmlDocument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/XmlReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extract/ZipPackage.cpp
)
target_include_directories(zeph_dlp_extract PUBLIC ${CMAKE_SOURCE_DIR}/agent)
target_link_libraries(zeph_dlp_extract PRIVATE zeph_dlp_magic PkgConfig::ZEPH_EXTRACT_DEPS)
