# zazu_component(NAME SOURCES ... DEPS ...)
# A static library `zazu_<NAME>` whose public include root is src/, so that
# headers are included as "<component>/<header>.hpp".
function(zazu_component name)
  cmake_parse_arguments(Z "" "" "SOURCES;DEPS" ${ARGN})
  add_library(zazu_${name} STATIC ${Z_SOURCES})
  target_include_directories(zazu_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(zazu_${name} PUBLIC ${Z_DEPS})
endfunction()

# zazu_test(NAME SOURCES ... DEPS ... [LABELS ...])
# A GoogleTest program registered with CTest, one CTest entry per test case.
function(zazu_test name)
  cmake_parse_arguments(Z "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${Z_SOURCES})
  target_link_libraries(${name} PRIVATE ${Z_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    ZAZU_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZAZU_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${Z_LABELS}")
endfunction()
