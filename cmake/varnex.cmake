# Helpers shared by every package's CMakeLists.txt.
#
# Tests, in short (see varnex_test and varnex_test_build below):
# - A folder declares test groups with varnex_test(<group> LABEL ... SOURCES
#   ...): CTest names each test <group>.<Suite>.<Test> and gives it the
#   group's labels, so `ctest -L <label>` selects exactly the group's tests.
# - Every group a folder declares goes into that folder's one program,
#   <package>_tests for a package's own folder and <package>_<topic>_tests
#   for a topic folder (frontend_tests, frontend_wizard_tests); a group
#   labelled realdocker into the same name with _realdocker_tests. A new
#   test file or group needs nothing more than its varnex_test: no program,
#   no link of its own.
# - A test file's helpers stay inside a namespace named after the file
#   (<file>_test, inside its anonymous namespace): the files of a folder
#   share a program and compile units (VARNEX_UNITY_BATCH at a time).
#   `cmake -DVARNEX_UNITY_BATCH=0` compiles each folder's test files as one
#   unit and so shows at once any two that define the same name.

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
# it runs long, so the optimised build compiles it without optimisation
# (-O0 after the build type's level: the last level given wins). The
# sanitizer build keeps its -O1 for test code: instrumented code at -O0 runs
# several times slower, and so does the library's template code whose copies
# from test objects the linker keeps; its sanitizer run took a third less
# time at -O1, for a tenth more compile time of a test unit. A failing test's
# message needs no debug information and a sanitizer's stack only line
# tables: the optimised build compiles test code without any (-g0 after the
# build type's -g: an eighth less compile time of a test unit), the
# sanitizer build with the line tables of its own flags. In the
# sanitizer build it also goes without the fuzzing coverage hooks that the
# code under test carries for the fuzz targets: no fuzz target runs test
# code, and the hooks cost a quarter of its compile time. Every test
# program and the test kit read GoogleTest, GoogleMock, the standard library,
# fmt and nlohmann-json from one precompiled header (varnex_test_main's),
# made once per build. With VARNEX_UNITY on, a test program's sources are also
# compiled several at a time as one unit (varnex_test_units): what the
# headers instantiate is then generated once per batch instead of once per
# file. A test file keeps
# its own helpers in a namespace named after it, so that they never meet a
# neighbour's. Test programs link with lld, several times faster
# than the default linker on programs of this size; the program itself keeps
# the toolchain's linker.
function(varnex_test_build name)
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O0>
    $<$<CONFIG:RelWithDebInfo>:-g0> $<$<CONFIG:Sanitize>:-fno-sanitize=fuzzer-no-link>)
  if(NOT name STREQUAL "varnex_test_main")
    # Set once every folder is read: the header's target must exist then.
    get_property(reusers GLOBAL PROPERTY VARNEX_TEST_HEADER_USERS)
    if(NOT reusers)
      cmake_language(EVAL CODE
        "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL varnex_test_headers)")
    endif()
    set_property(GLOBAL APPEND PROPERTY VARNEX_TEST_HEADER_USERS ${name})
  endif()
  get_target_property(type ${name} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    return()
  endif()
  set_target_properties(${name} PROPERTIES VARNEX_TEST_LINK ON)
  target_link_options(${name} PRIVATE -fuse-ld=lld)
endfunction()

# varnex_test_headers()
# Lets every target of test code reuse varnex_test_main's precompiled header
# (see varnex_test_build).
function(varnex_test_headers)
  get_property(reusers GLOBAL PROPERTY VARNEX_TEST_HEADER_USERS)
  foreach(name IN LISTS reusers)
    target_precompile_headers(${name} REUSE_FROM varnex_test_main)
  endforeach()
endfunction()

# varnex_test_package(<dir_var> <name_var>)
# The package the calling folder belongs to: the first two levels of its path
# below the repository (internal/frontend for internal/frontend/wizard), and
# that folder's own name.
function(varnex_test_package dir_var name_var)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX MATCH "^[^/]+(/[^/]+)?" package "${rel}")
  get_filename_component(name ${package} NAME)
  set(${dir_var} ${PROJECT_SOURCE_DIR}/${package} PARENT_SCOPE)
  set(${name_var} ${name} PARENT_SCOPE)
endfunction()

# varnex_test(<group> LABEL <label> [<label> ...] SOURCES ... [DEPS ...] [TIMEOUT <s>])
# A group of tests with its labels. Every gtest case of the group becomes its
# own CTest test, named <group>.<Suite>.<Test> and carrying the group's labels
# and time-out (120 s unless given), so `ctest -L <label> -j N` runs them
# apart. The time-out is also the tests' cost, by which a ctest that has not
# yet timed them (a fresh build folder) starts the slow ones first instead
# of leaving one to run alone at the end.
#
# The groups are not programs of their own. Every group a folder declares is
# compiled into the folder's one test program: <package>_tests for a
# package's own folder (the first two levels of its path: frontend_tests,
# installer_tests, varnex_tests for cmd/varnex), <package>_<topic>_tests for
# a topic folder of it (frontend_wizard_tests), and every group labelled
# realdocker into the same name with _realdocker_tests; a new test file or
# group needs nothing more than its varnex_test. One link per folder instead
# of one per group, and one shared unit for several groups' sources; not one
# per package, because every test starts its program anew, and an
# instrumented program twice the size takes twice as long to start. CTest lists the program's
# tests of one group by a filter of the group's source files (see
# internal/testkit/test_main.cpp), so a group's tests are exactly those
# defined in its SOURCES. The group is an interface library of its own name:
# what its folder adds to it (target_compile_definitions(<group> INTERFACE
# ...), add_dependencies(<group> varnex) for the targets its tests run) goes
# to its program. Two test files of one folder must therefore not define the
# same test or the same helper outside a namespace of their own. With
# VARNEX_REALDOCKER_TESTS off, the realdocker program is still declared but
# neither built by default nor registered.
function(varnex_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "LABEL;SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  varnex_test_package(package_dir package_name)
  set(program ${package_name})
  if(NOT CMAKE_CURRENT_SOURCE_DIR STREQUAL package_dir)
    get_filename_component(topic ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    string(APPEND program _${topic})
  endif()
  if("realdocker" IN_LIST A_LABEL)
    string(APPEND program _realdocker_tests)
  else()
    string(APPEND program _tests)
  endif()
  set(sources "")
  foreach(source IN LISTS A_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${source})
  endforeach()
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${A_DEPS})
  get_property(programs GLOBAL PROPERTY VARNEX_TEST_PROGRAMS)
  if(NOT program IN_LIST programs)
    set_property(GLOBAL APPEND PROPERTY VARNEX_TEST_PROGRAMS ${program})
    # Made once the folder is read.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_CURRENT_SOURCE_DIR}]] CALL varnex_test_program [[${program}]])")
  endif()
  set_property(GLOBAL APPEND PROPERTY VARNEX_TEST_GROUPS_${program} ${name})
  set_property(GLOBAL PROPERTY VARNEX_TEST_SOURCES_${name} ${sources})
  set_property(GLOBAL PROPERTY VARNEX_TEST_LABELS_${name} ${A_LABEL})
  set_property(GLOBAL PROPERTY VARNEX_TEST_TIMEOUT_${name} ${A_TIMEOUT})
endfunction()

# varnex_test_units(<program> <source> ...)
# With VARNEX_UNITY on, compiles a test program's sources VARNEX_UNITY_BATCH
# at a time as one unit (all at once when 0), the sources of one folder
# only with each other and in the order their groups name them: a test file
# meets only its own folder's files, whose helpers and test headers it
# knows.
function(varnex_test_units program)
  if(NOT VARNEX_UNITY)
    return()
  endif()
  set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  foreach(source IN LISTS ARGN)
    get_filename_component(folder ${source} DIRECTORY)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    set(unit 0)
    if(VARNEX_UNITY_BATCH GREATER 0)
      math(EXPR unit "${count_${key}} / ${VARNEX_UNITY_BATCH}")
    endif()
    math(EXPR count_${key} "${count_${key}} + 1")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${key}_${unit})
  endforeach()
endfunction()

# varnex_test_program(<program>)
# Makes a folder's test program from its groups (see varnex_test) and
# registers each group's tests with CTest.
function(varnex_test_program program)
  get_property(groups GLOBAL PROPERTY VARNEX_TEST_GROUPS_${program})
  set(sources "")
  foreach(group IN LISTS groups)
    get_property(group_sources GLOBAL PROPERTY VARNEX_TEST_SOURCES_${group})
    list(APPEND sources ${group_sources})
  endforeach()
  set(registered ON)
  if(program MATCHES "_realdocker_tests$" AND NOT VARNEX_REALDOCKER_TESTS)
    set(registered OFF)
  endif()
  if(registered)
    add_executable(${program} ${sources})
  else()
    add_executable(${program} EXCLUDE_FROM_ALL ${sources})
  endif()
  target_link_libraries(${program} PRIVATE ${groups} varnex_testkit varnex_test_main GTest::gmock)
  varnex_test_build(${program})
  varnex_test_units(${program} ${sources})
  if(NOT registered)
    return()
  endif()
  foreach(group IN LISTS groups)
    get_property(group_sources GLOBAL PROPERTY VARNEX_TEST_SOURCES_${group})
    get_property(labels GLOBAL PROPERTY VARNEX_TEST_LABELS_${group})
    get_property(timeout GLOBAL PROPERTY VARNEX_TEST_TIMEOUT_${group})
    list(JOIN group_sources ":" files)
    gtest_discover_tests(${program}
      TEST_PREFIX "${group}."
      TEST_FILTER "${files}"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_LIST ${group}_TESTS
      PROPERTIES TIMEOUT ${timeout} COST ${timeout})
    # The labels are set once the tests are discovered: handed through the
    # discovery's PROPERTIES, a list loses its separators on the way and
    # every label after the first becomes a property name of its own.
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${group}_labels.cmake")
    file(WRITE "${labels_file}"
      "if(${group}_TESTS)\n"
      "  set_tests_properties(\${${group}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endforeach()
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

# varnex_precompile_headers(<target>)
# Compiles the target's sources with the standard and library headers the
# heavy packages read (the screens, the API) precompiled once per target:
# reading them is most of what one of those sources costs to compile (a
# third less in all). A lighter package does without: there a header this
# size costs more to load than it saves (the installer and the runtime
# operations compiled a tenth slower with it).
function(varnex_precompile_headers name)
  target_precompile_headers(${name} PRIVATE
    <algorithm> <any> <array> <atomic> <chrono> <condition_variable> <deque> <filesystem>
    <functional> <map> <memory> <mutex> <optional> <ranges> <set> <sstream> <string>
    <string_view> <thread> <tuple> <unordered_map> <variant> <vector>
    <fmt/format.h> <nlohmann/json.hpp>)
endfunction()

# varnex_optimize_for_size(<target> ...)
# Builds the targets' own sources for size (-Os) in the optimised builds
# (Release, RelWithDebInfo); other builds keep their flags. See the caller.
function(varnex_optimize_for_size)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Os>)
  endforeach()
endfunction()
