// The main of every test program: GoogleTest's own, with one more reading of
// --gtest_filter. A test program holds the test groups of a whole folder
// (varnex_test in cmake/varnex.cmake), and CTest learns which tests a group
// has by listing the program with a filter of the group's source files:
// absolute paths joined by ':'. Such a filter selects the tests defined in
// those files. No test name starts with '/', so no other filter is read so.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace {

// The tests defined in the files a filter of absolute paths names, as a
// filter of their full names; empty for any other filter. Fails (false) when
// those files define no test at all: a group whose files the program does not
// know would otherwise be lost without a word. (A file of shared cases may
// define none of its own.)
bool FilterOfFiles(const std::string& filter, std::string& names) {
  names.clear();
  if (filter.empty() || filter.front() != '/') return true;
  std::set<std::string> files;
  for (std::size_t start = 0; start <= filter.size();) {
    const std::size_t end = std::min(filter.find(':', start), filter.size());
    if (end > start) files.insert(filter.substr(start, end - start));
    start = end + 1;
  }
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& test = *suite.GetTestInfo(j);
      if (files.count(test.file()) == 0) continue;
      if (!names.empty()) names += ':';
      names += std::string(suite.name()) + "." + test.name();
    }
  }
  if (names.empty()) {
    std::fprintf(stderr, "test program: none of its tests is defined in %s\n", filter.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string names;
  if (!FilterOfFiles(GTEST_FLAG_GET(filter), names)) return 1;
  if (!names.empty()) GTEST_FLAG_SET(filter, names);
  return RUN_ALL_TESTS();
}
