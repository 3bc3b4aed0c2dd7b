/*
 * Reads and writes text files whole, splits text into lines, and compares lines with an expected
 * list. Expected files are split by the same code as any other text, so a last line without its
 * line end is marked there too. The comparison stops at the first difference and returns it as
 * text.
 */
#include "support/files.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace test_support {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> read_expected_lines(const std::filesystem::path& path) {
  char name[256] = {};
  // One byte is held back so that a cut name still ends in a zero.
  gethostname(name, sizeof name - 1);
  std::string host = name;
  char len[16];
  std::snprintf(len, sizeof len, "%12zu", host.size());
  // The length was taken first: "node7" gives 5 after 11 blanks, and a name over 30 characters is
  // cut here but keeps its full length in {host_len}.
  host.resize(30, ' ');
  std::vector<std::string> lines = read_lines(path);
  for (std::string& l : lines) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{host}", host},
                                     {"{host_len}", len}}) {
      // The search resumes after the inserted value, so a value holding its own key cannot loop
      // forever.
      for (auto at = l.find(key); at != std::string::npos; at = l.find(key, at + value.size()))
        l.replace(at, key.size(), value);
    }
  }
  return lines;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::string compare_lines(const std::vector<std::string>& actual,
                          const std::vector<std::string>& expected) {
  const std::size_t n = std::max(actual.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i < expected.size() && expected[i].starts_with("~~")) {
      std::string rest;
      for (std::size_t k = i; k < actual.size(); ++k) rest += actual[k] + "\n";
      // The pattern must cover the line ends too, or match empty text when the actual lines have
      // run out.
      if (std::regex_match(rest, std::regex(expected[i].substr(2)))) return "";
      return "lines " + std::to_string(i + 1) + " on:\n" + rest + "\n  do not match [" +
             expected[i].substr(2) + "]";
    }
    const std::string a = i < actual.size() ? actual[i] : "<missing>";
    const std::string e = i < expected.size() ? expected[i] : "<none>";
    // Both bounds are tested so that a literal "<missing>" or a loose pattern cannot match an
    // absent line.
    const bool ok = i < actual.size() && i < expected.size() &&
                    (e.starts_with("~") ? std::regex_match(a, std::regex(e.substr(1))) : a == e);
    if (!ok) {
      return "line " + std::to_string(i + 1) + " of " + std::to_string(actual.size()) +
             " (expected " + std::to_string(expected.size()) + "):\n  got      [" + a +
             "]\n  expected [" + e + "]";
    }
  }
  return "";
}

}  // namespace test_support
