# Content extraction: the extractor's contract, every reader over generated fixtures, and
# hostile inputs.
zeph_add_test(dlp_content_extractor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContentExtractorTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ContentExtractionReadersTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ContentExtractionPartsTest.cpp
  LIBS zeph_dlp_extract zeph_testing_extract zeph_testing
  INCLUDES ${CMAKE_SOURCE_DIR}/testing ${CMAKE_CURRENT_LIST_DIR})

zeph_add_test(dlp_content_extraction_hostile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContentExtractionHostileTest.cpp
  LIBS zeph_dlp_extract zeph_testing_extract
  INCLUDES ${CMAKE_SOURCE_DIR}/testing ${CMAKE_CURRENT_LIST_DIR})

# The seed corpus the fuzzers start from, replayed here in every build: each input must come back.
zeph_add_test(dlp_content_extraction_corpus_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContentExtractionCorpusTest.cpp
  LIBS zeph_dlp_extract
  DEFINITIONS ZEPH_EXTRACT_CORPUS_DIR="${CMAKE_CURRENT_LIST_DIR}/extract-corpus")

# One libFuzzer program per reader family, built only with ZEPH_FUZZ=ON under clang; each starts
# from its folder of the corpus (doc6 and xls5: the Word 6.0/95 and Excel 5.0/95 readers behind
# the same content types), e.g.
#   build/fuzz/agent/tests/dlp/extract_fuzz_docx -max_total_time=60 <scratch> agent/tests/dlp/extract-corpus/docx
if(ZEPH_FUZZ)
  set(fuzz_families
    "archive|application/zip|binary"
    "text|text/plain|unknown-8bit"
    "html|text/html|utf-8"
    "xml|text/xml|utf-8"
    "docx|application/vnd.openxmlformats-officedocument.wordprocessingml.document|binary"
    "xlsx|application/vnd.openxmlformats-officedocument.spreadsheetml.sheet|binary"
    "pptx|application/vnd.openxmlformats-officedocument.presentationml.presentation|binary"
    "odf|application/vnd.oasis.opendocument.text|binary"
    "cfb|application/x-ole-storage|binary"
    "doc|application/msword|binary"
    "doc6|application/msword|binary"
    "xls|application/vnd.ms-excel|binary"
    "xls5|application/vnd.ms-excel|binary"
    "ppt|application/vnd.ms-powerpoint|binary"
    "pdf|application/pdf|binary"
    "rtf|text/rtf|us-ascii"
    "xlsb|application/vnd.ms-excel.sheet.binary.macroEnabled.12|binary"
    "iwork|application/vnd.apple.pages|binary")
  # Every fuzz program, for the run of each in scripts/test.
  add_custom_target(fuzz_programs)
  foreach(family IN LISTS fuzz_families)
    string(REPLACE "|" ";" fields "${family}")
    list(GET fields 0 name)
    list(GET fields 1 mime_type)
    list(GET fields 2 encoding)
    add_executable(extract_fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/fuzz/ExtractionFuzzer.cpp)
    target_compile_definitions(extract_fuzz_${name} PRIVATE
      ZEPH_FUZZ_MIME_TYPE="${mime_type}" ZEPH_FUZZ_ENCODING="${encoding}")
    target_link_libraries(extract_fuzz_${name} PRIVATE zeph_dlp_extract)
    target_link_options(extract_fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_programs extract_fuzz_${name})
  endforeach()
endif()
