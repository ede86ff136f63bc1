# Sanitizer flags and the helper every test folder uses to declare its test programs.

# The sanitizer builds keep line tables only (-g1): enough for the sanitizers' and the crash
# handler's backtraces, and about a fifth less compile time than full debug information. The code
# under test is optimised at -Og: still optimised, so timing faults show, and it compiles in less
# time than at -O1.
if(ZEPH_SANITIZER STREQUAL "address")
  add_compile_options(-Og -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZEPH_SANITIZER STREQUAL "thread")
  add_compile_options(-Og -g1 -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZEPH_SANITIZER STREQUAL "")
  message(FATAL_ERROR "ZEPH_SANITIZER must be address, thread or empty, not '${ZEPH_SANITIZER}'")
endif()

# In the sanitizer builds the test and benchmark programs' own units (cases, fixtures, mains) are
# compiled without optimisation, still instrumented: the code under test stays optimised so timing
# faults show, and these units, over half of the build, compile in about 30 % less time. Targets
# reusing a precompiled header must take the same options as the target that made it.
if(ZEPH_SANITIZER)
  set(ZEPH_TEST_UNIT_OPTIONS -O0)
else()
  set(ZEPH_TEST_UNIT_OPTIONS "")
endif()

# Test programs that are also built and run under ThreadSanitizer hang off this target.
add_custom_target(tsan_tests)

# zeph_add_test(<name> SOURCES <files...> LIBS <libs...> [TSAN] [LABELS <labels...>]
#               [INCLUDES <dirs...>] [DEFINITIONS <name=value...>] [DEPENDS <targets...>]
#               [ENVIRONMENT <name=value...>] [MAIN <file or library>])
# Declares one GoogleTest program and registers it with ctest. MAIN replaces GoogleTest's own
# main (the app's tests run inside a QCoreApplication): a source file, or a library holding it
# whose precompiled headers the program then reuses. ENVIRONMENT adds to the test's variables. In the ThreadSanitizer build only
# programs marked TSAN exist, so that build stays small; settings of a program therefore go
# through these arguments rather than target_* calls on a target that may not exist.
function(zeph_add_test name)
  cmake_parse_arguments(ARG "TSAN" "MAIN" "SOURCES;LIBS;LABELS;INCLUDES;DEFINITIONS;DEPENDS;ENVIRONMENT" ${ARGN})
  if(ZEPH_SANITIZER STREQUAL "thread" AND NOT ARG_TSAN)
    return()
  endif()
  if(ARG_MAIN AND TARGET ${ARG_MAIN})
    # A main shared by many programs is a library of its own, compiled once.
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_MAIN} ${ARG_LIBS} GTest::gmock GTest::gtest Threads::Threads)
    get_target_property(main_headers ${ARG_MAIN} PRECOMPILE_HEADERS)
    if(main_headers)
      target_precompile_headers(${name} REUSE_FROM ${ARG_MAIN})
    endif()
  elseif(ARG_MAIN)
    add_executable(${name} ${ARG_SOURCES} ${ARG_MAIN})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest Threads::Threads)
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  endif()
  target_compile_options(${name} PRIVATE ${ZEPH_TEST_UNIT_OPTIONS})
  if(ARG_INCLUDES)
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  endif()
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(env "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/testing/tsan.supp"
          ${ARG_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
  if(ARG_LABELS)
    set_property(TEST ${name} APPEND PROPERTY LABELS ${ARG_LABELS})
  endif()
  if(ARG_TSAN)
    add_dependencies(tsan_tests ${name})
    set_property(TEST ${name} APPEND PROPERTY LABELS tsan)
  endif()
endfunction()
