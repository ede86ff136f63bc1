zeph_add_test(dlp_engine_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DlpPolicyEngineTest.cpp LIBS zeph_dlp_engine)
zeph_add_test(dlp_engine_concurrency_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DlpPolicyEngineConcurrencyTest.cpp
              LIBS zeph_dlp_engine TSAN)
