# Content extraction from compound files: the container, DOC, XLS and PPT (Word 6.0, Excel 5.0 and
# PowerPoint 95 on) over our own builders and a python3-xlwt workbook, and broken containers.
find_program(ZEPH_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(cfb_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/cfb-fixtures)
add_custom_command(
  OUTPUT ${cfb_fixture_dir}/book.xls
  COMMAND ${ZEPH_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/testing/extract/make_xls_fixture.py ${cfb_fixture_dir}
  DEPENDS ${CMAKE_SOURCE_DIR}/testing/extract/make_xls_fixture.py
  COMMENT "Generating the python3-xlwt workbook")
add_custom_target(zeph_cfb_fixtures DEPENDS ${cfb_fixture_dir}/book.xls)

zeph_add_test(dlp_compound_file_extraction_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompoundFileReadersTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CompoundFileHostileTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/OlderOfficeFormatsTest.cpp
  LIBS zeph_dlp_extract zeph_dlp_detect zeph_testing_extract zeph_testing
  INCLUDES ${CMAKE_SOURCE_DIR}/testing ${CMAKE_CURRENT_LIST_DIR}
  DEFINITIONS ZEPH_CFB_FIXTURE_DIR="${cfb_fixture_dir}" ZEPH_OFFICE_SAMPLE_DIR="${CMAKE_SOURCE_DIR}/tools/office-samples"
  DEPENDS zeph_cfb_fixtures)
