// Files and their lines, and a line-by-line comparison with expected text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// The whole file, byte for byte ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// The lines of a text without their line ends; a last line without one is
// marked "<no line end>".
std::vector<std::string> lines_of(const std::string& text);
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  return lines_of(read_file(path));
}

// The lines of a file of expected output, with {host} put in as this host's
// name padded to its 30 columns, and {host_len} as its length in 12 columns
// (the record layer's integer field), as the spawning lines write them.
std::vector<std::string> read_expected_lines(const std::filesystem::path& path);

// Expected lines are literal text, or a regular expression when they start
// with '~'; one that starts with "~~" matches all remaining lines, each ended
// by "\n". Returns "" when they match, else the first difference.
std::string compare_lines(const std::vector<std::string>& actual,
                          const std::vector<std::string>& expected);

}  // namespace test_support
