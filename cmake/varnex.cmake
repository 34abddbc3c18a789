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

# varnex_test_build(<target>)
# How test code is compiled (the test programs and the test kit); the code
# under test keeps its own flags. Test code is compiled far more often than
# it runs long, so the optimised and sanitizer builds compile it without
# optimisation (-O0 after the build type's level: the last level given
# wins); the sanitizers still instrument it. With VARNEX_UNITY on, a test
# program's sources are also compiled a few at a time as one unit:
# GoogleTest, GoogleMock, nlohmann-json, fmt and the templates they
# instantiate are then parsed and generated once per batch instead of once
# per file. A test file keeps its own helpers in a namespace named after it,
# so that they never meet a neighbour's; one that cannot is listed with
# varnex_compile_apart in its folder's CMakeLists.txt. Test programs link
# with lld, several times faster than the default linker on programs of this
# size; the program itself keeps the toolchain's linker.
function(varnex_test_build name)
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,Sanitize>:-O0>)
  get_target_property(type ${name} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    return()
  endif()
  set_target_properties(${name} PROPERTIES VARNEX_TEST_LINK ON)
  target_link_options(${name} PRIVATE -fuse-ld=lld)
  if(VARNEX_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# varnex_compile_apart(<source> ...)
# Keeps the named sources of the calling folder out of the shared units of
# varnex_test_build (see there).
function(varnex_compile_apart)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# varnex_test(<target> LABEL <label> [<label> ...] SOURCES ... [DEPS ...])
# One test binary per package and label; every gtest case becomes its own
# CTest test carrying the label(s), so `ctest -L <label> -j N` runs them apart.
# CTest names are prefixed with the binary's name, so cases of two packages
# never clash. With VARNEX_REALDOCKER_TESTS off, a binary labelled realdocker
# is still declared (so its folder's further settings apply) but neither
# built by default nor registered.
function(varnex_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "LABEL;SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if("realdocker" IN_LIST A_LABEL AND NOT VARNEX_REALDOCKER_TESTS)
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS} varnex_testkit GTest::gmock GTest::gtest_main)
    varnex_test_build(${name})
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} varnex_testkit GTest::gmock GTest::gtest_main)
  varnex_test_build(${name})
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${A_TIMEOUT})
  # The labels are set once the tests are discovered: handed through the
  # discovery's PROPERTIES, a list loses its separators on the way and every
  # label after the first becomes a property name of its own.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_file}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABEL}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

# varnex_package(<target> [TOPICS] [DEPS ...] [DATA_DIRS ...])
# The package's library from every .cpp in the calling folder except the
# tests (*_test.cpp), so adding a source file needs no edit here. With
# TOPICS the package keeps its sources in topic folders, and every .cpp
# below the calling folder counts; a topic folder with a CMakeLists.txt of
# its own declares its tests there (see varnex_topic_folders). DATA_DIRS
# names folders (relative to the calling folder) that hold data compiled in
# by varnex_embed: a .cpp there is a file of that data, not a source.
function(varnex_package name)
  cmake_parse_arguments(A "TOPICS" "" "DEPS;EXTRA_SOURCES;DATA_DIRS" ${ARGN})
  if(A_TOPICS)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  foreach(data_dir IN LISTS A_DATA_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${data_dir}/")
  endforeach()
  varnex_library(${name} SOURCES ${sources} ${A_EXTRA_SOURCES} DEPS ${A_DEPS})
endfunction()

# varnex_embed(<out_var> ROOT <dir> GLOB <pattern relative to ROOT> HEADER <include>
#              NAMESPACE <ns> FUNCTION <name>)
# Generates a source that embeds the matching files (named by their path
# relative to ROOT) and sets <out_var> to it, for EXTRA_SOURCES of a package.
# The files are read again whenever one of them changes.
function(varnex_embed out_var)
  cmake_parse_arguments(A "" "ROOT;GLOB;HEADER;NAMESPACE;FUNCTION" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${A_ROOT} ${A_ROOT}/${A_GLOB})
  list(SORT files)
  set(abs "")
  foreach(f IN LISTS files)
    list(APPEND abs ${A_ROOT}/${f})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${A_FUNCTION}_embedded.cpp)
  string(REPLACE ";" "\\;" files_arg "${files}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DROOT=${A_ROOT} "-DFILES=${files_arg}" -DOUT=${out}
            -DHEADER=${A_HEADER} -DNAMESPACE=${A_NAMESPACE} -DFUNCTION=${A_FUNCTION}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding ${A_GLOB} from ${A_ROOT}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# varnex_topic_folders()
# Adds every topic folder of the calling package that has a CMakeLists.txt
# (its test binaries), so a new folder needs no edit in the package's file.
function(varnex_topic_folders)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT entries)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()

# varnex_optimize_for_size(<target> ...)
# Builds the targets' own sources for size (-Os) in the optimised builds
# (Release, RelWithDebInfo); other builds keep their flags. See the caller.
function(varnex_optimize_for_size)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Os>)
  endforeach()
endfunction()
