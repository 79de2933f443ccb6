# Helpers shared by every module folder.

# solvarine_module(<name> SOURCES ... [DEPS ...])
# One static library per module folder, named solvarine_<name>; headers are included as
# "<module>/<file>.h" from src/.
function(solvarine_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(solvarine_${name} STATIC ${ARG_SOURCES})
  target_include_directories(solvarine_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(solvarine_${name} PUBLIC ${ARG_DEPS})
  # The shipping builds compile each module in batches of eight files: Abseil's, Asio's and the
  # JSON library's headers are then read once per batch. Names in the anonymous namespaces of a
  # module's files must not repeat one another (the package build fails at once if they do).
  if(SOLVARINE_UNITY)
    set_target_properties(solvarine_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(SOLVARINE_FUZZ)
    target_compile_options(solvarine_${name} PRIVATE -fsanitize-coverage=trace-pc,trace-cmp)
    # The empty coverage hook for the programs that are not fuzzers (fuzz/coverage_default.cpp),
    # compiled without the instrumentation it serves.
    if(name STREQUAL "core")
      add_library(solvarine_coverage_default OBJECT ${PROJECT_SOURCE_DIR}/fuzz/coverage_default.cpp)
      target_sources(solvarine_core PRIVATE $<TARGET_OBJECTS:solvarine_coverage_default>)
    endif()
  endif()
endfunction()

# The flags of the tests' own code, the same for every test binary and for the precompiled
# header they share (a precompiled header is used only with the flags it was made with).
function(solvarine_test_flags target)
  target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest_main)
  # The subject is the libraries, compiled with the build's own flags. The tests' own code
  # (GoogleTest and GoogleMock templates above all) builds about three times quicker
  # unoptimised, sanitizers included, and optimising it would find nothing in the libraries.
  target_compile_options(${target} PRIVATE -O0)
  if(SOLVARINE_DIST)
    target_compile_options(${target} PRIVATE -g1)
  endif()
  target_compile_definitions(${target} PRIVATE
      SOLVARINE_BRIDGE_BINARY="$<TARGET_FILE:solvarine-bridge>"
      SOLVARINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# solvarine_test_pch()
# The precompiled header every test binary shares: GoogleTest, GoogleMock, the JSON library,
# Abseil's time and strings, and the standard headers the tests use most, read once per tree
# instead of once per test file (src/testing/test_pch.h).
function(solvarine_test_pch)
  add_library(solvarine_test_pch OBJECT ${PROJECT_SOURCE_DIR}/src/testing/test_pch.cpp)
  solvarine_test_flags(solvarine_test_pch)
  target_link_libraries(solvarine_test_pch PRIVATE nlohmann_json::nlohmann_json absl::time absl::strings
                        absl::str_format)
  target_precompile_headers(solvarine_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/src/testing/test_pch.h)
endfunction()

# solvarine_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [ENVIRONMENT ...] [OWN_FLAGS])
# One GoogleTest binary per module, discovered by CTest. OWN_FLAGS: the target's code gets
# compile options of its own after this call, so it cannot use the shared precompiled header.
function(solvarine_test name)
  if(NOT SOLVARINE_TESTS)
    return()
  endif()
  # The self-contained build runs only the tests of the libraries it links in (cmake/dist.cmake).
  if(SOLVARINE_DIST AND NOT name IN_LIST SOLVARINE_DIST_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "OWN_FLAGS" "" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  solvarine_test_flags(${name})
  if(NOT ARG_OWN_FLAGS)
    target_precompile_headers(${name} REUSE_FROM solvarine_test_pch)
  endif()
  # The test trees compile each test binary's files as one unit (SOLVARINE_TEST_UNITY, presets
  # asan, tsan and dist): GoogleTest's and the modules' templates are then instantiated once per
  # binary, not once per file, which halves the tests' compile time. The files share one
  # anonymous namespace there, so a helper name that repeats another file's of the same binary
  # fails the build at once (a redefinition); give such helpers names of their own.
  if(SOLVARINE_TEST_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SOLVARINE_TEST_UNITY_BATCH})
  endif()
  # gtest_discover_tests (CMake 3.25) splits list values of PROPERTIES and an empty LABELS
  # swallows the next keyword, so the variables go on the test command itself (discovery
  # included) and LABELS is passed only when given.
  if(ARG_ENVIRONMENT)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${ARG_ENVIRONMENT})
  endif()
  set(properties)
  if(ARG_LABELS)
    set(properties PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${properties})
  # Binaries labelled "concurrency" also run under ThreadSanitizer (target concurrency_tests).
  if("concurrency" IN_LIST ARG_LABELS)
    if(NOT TARGET concurrency_tests)
      add_custom_target(concurrency_tests)
    endif()
    add_dependencies(concurrency_tests ${name})
  endif()
endfunction()

# solvarine_embed(<target> <symbol> <file>)
# Compiles <file> into <target> as `extern const std::string_view <symbol>` in namespace
# solvarine::embedded, so the program never reads it from disk at run time.
function(solvarine_embed target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
  add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol}
              -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
      DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
      COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${out})
endfunction()
