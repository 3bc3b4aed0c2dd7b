// compare_lines ACTUAL EXPECTED WHAT: the line comparison of files.h for
// shell scripts. Exit status 0 when the files match; else 1, and the first
// difference, named WHAT, on standard error.
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/files.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: compare_lines ACTUAL EXPECTED WHAT\n");
    return 2;
  }
  for (int i = 1; i <= 2; ++i) {
    if (!std::filesystem::is_regular_file(argv[i])) {
      std::fprintf(stderr, "%s: no file %s\n", argv[3], argv[i]);
      return 1;
    }
  }
  const std::string diff =
      test_support::compare_lines(test_support::read_lines(argv[1]), test_support::read_lines(argv[2]));
  if (diff.empty()) return 0;
  std::fprintf(stderr, "%s: %s\n", argv[3], diff.c_str());
  return 1;
}
