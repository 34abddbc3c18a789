# Helpers shared by every package's CMakeLists.txt.

# varnex_library(<target> SOURCES ... [DEPS ...])
# One static library per package; headers are included from the repository
# root ("internal/sys/process.hpp").
function(varnex_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# varnex_test(<target> LABEL <label> SOURCES ... [DEPS ...])
# One test binary per package and label; every gtest case becomes its own
# CTest test carrying the label, so `ctest -L <label> -j N` runs them apart.
function(varnex_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} varnex_testkit GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT})
endfunction()

# varnex_package(<target> [DEPS ...])
# The package's library from every .cpp in the calling folder except the
# tests (*_test.cpp), so adding a source file needs no edit here.
function(varnex_package name)
  cmake_parse_arguments(A "" "" "DEPS;EXTRA_SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  varnex_library(${name} SOURCES ${sources} ${A_EXTRA_SOURCES} DEPS ${A_DEPS})
endfunction()
