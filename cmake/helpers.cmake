# Precompiled headers: the heavy headers nearly every file includes (the
# standard library, nlohmann/json, GoogleTest for tests) are compiled once and
# reused by every library and test program. Not in the clang fuzz tree.
set(ZAZU_PCH_HEADERS <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
    <optional> <span> <string> <string_view> <unordered_map> <utility> <variant> <vector> <nlohmann/json.hpp>)
# Test programs are not optimised: their own code (GoogleTest checks, JSON
# literals, fixtures) is what the compiler spends most of its time on, and
# none of it is on a hot path. The libraries keep the build's level.
set(ZAZU_TEST_OPT $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0>)
if(NOT ZAZU_FUZZ AND NOT TARGET zazu_pch)
  add_library(zazu_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(zazu_pch PUBLIC nlohmann_json::nlohmann_json)
  target_precompile_headers(zazu_pch PRIVATE ${ZAZU_PCH_HEADERS})
  if(ZAZU_TESTS)
    add_library(zazu_pch_test STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
    target_link_libraries(zazu_pch_test PUBLIC nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
    target_precompile_headers(zazu_pch_test PRIVATE ${ZAZU_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
    target_compile_options(zazu_pch_test PRIVATE ${ZAZU_TEST_OPT})
  endif()
endif()

# zazu_component(NAME SOURCES ... DEPS ...)
# A static library `zazu_<NAME>` whose public include root is src/, so that
# headers are included as "<component>/<header>.hpp".
function(zazu_component name)
  cmake_parse_arguments(Z "" "" "SOURCES;DEPS" ${ARGN})
  add_library(zazu_${name} STATIC ${Z_SOURCES})
  target_include_directories(zazu_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(zazu_${name} PUBLIC ${Z_DEPS})
  if(TARGET zazu_pch)
    target_precompile_headers(zazu_${name} REUSE_FROM zazu_pch)
  endif()
endfunction()

# zazu_test(NAME SOURCES ... DEPS ... [LABELS ...])
# A GoogleTest program registered with CTest, one CTest entry per test case.
function(zazu_test name)
  cmake_parse_arguments(Z "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${Z_SOURCES})
  target_link_libraries(${name} PRIVATE ${Z_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${ZAZU_TEST_OPT})
  if(TARGET zazu_pch_test)
    target_precompile_headers(${name} REUSE_FROM zazu_pch_test)
  endif()
  target_compile_definitions(${name} PRIVATE
    ZAZU_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZAZU_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${Z_LABELS}")
endfunction()
