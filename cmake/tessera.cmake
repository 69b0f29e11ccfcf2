# Helpers shared by every folder's CMakeLists.txt.

# tessera_plugin(<name> <sources...>): a plug-in shared object "<name>.so" in the
# plug-in directory of the build tree. Only the extern "C" entry points are
# exported; each plug-in carries its own copy of the common units.
function(tessera_plugin name)
  add_library(${name} MODULE ${ARGN} $<TARGET_OBJECTS:tessera_plugin_support>)
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${TESSERA_PLUGIN_DIR})
  target_link_libraries(${name} PRIVATE tessera_common tessera_platform)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
  if(NOT TESSERA_FUZZ)
    # clang's sanitizer runtimes live in the executable, so a fuzz build's
    # plug-ins have open references by design.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  # Every plug-in outside tests/ is part of the installation (cmake/install.cmake).
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/tests/" in_tests)
  if(NOT in_tests EQUAL 0)
    set_property(GLOBAL APPEND PROPERTY TESSERA_INSTALLED_PLUGINS ${name})
  endif()
endfunction()

# tessera_test(<name> <sources...>): a GoogleTest executable registered with CTest.
# Tests run with the build tree's layout known through TESSERA_BIN_DIR and
# TESSERA_PLUGIN_DIR, and find fixtures through TESSERA_FIXTURES. Every test
# links the shared test plumbing of tests/support.
function(tessera_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main tessera_test_support
                        tessera_common tessera_platform)
  target_compile_definitions(${name} PRIVATE
    TESSERA_BIN_DIR="${TESSERA_BIN_DIR}"
    TESSERA_PLUGIN_DIR="${TESSERA_PLUGIN_DIR}"
    TESSERA_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    TESSERA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# tessera_fuzz(<name> <sources...>): a libFuzzer target "fuzz_<name>" (clang only),
# built with AddressSanitizer; scripts/test.sh runs each for a bounded time.
function(tessera_fuzz name)
  add_executable(fuzz_${name} ${ARGN})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${name} PRIVATE tessera_common tessera_platform)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY TESSERA_FUZZ_TARGETS fuzz_${name})
endfunction()

# tessera_bench(<name> <sources...>): a benchmark program in bench/ of the build tree.
function(tessera_bench name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tessera_common tessera_platform)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
