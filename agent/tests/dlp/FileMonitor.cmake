# The access cache's answers with the scanner's side scripted.
zeph_add_test(dlp_access_cache_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppFileAccessCacheTest.cpp
  LIBS zeph_dlp_scanner)
