# FileVault enforcement: status checks, the enable-script prompt and the recovery-key escrow.
pkg_check_modules(ZEPH_FILEVAULT_RE2 REQUIRED IMPORTED_TARGET re2)
add_library(zeph_filevault STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FileVaultManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileVaultRecoveryKey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileVaultScriptRun.cpp)
target_include_directories(zeph_filevault PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zeph_filevault
  PUBLIC nlohmann_json::nlohmann_json zeph_platform Threads::Threads
  PRIVATE zeph_globalconfigs zeph_hwinfo zeph_notifier_sentry zeph_trustedpath zeph_paths zeph_log PkgConfig::ZEPH_FILEVAULT_RE2)
