/*
 * Produces expected text by sending items through the record layer into a scratch file and reading
 * its bytes back.
 */
#include "support/expected_records.h"

#include <unistd.h>

#include "support/files.h"

namespace test_support {

namespace {
constexpr int scratch_unit = 77;  // a unit no code under test uses
}

std::string record(std::initializer_list<records::item> items) {
  // The process id keeps test processes running side by side off one another's file.
  const std::string path = "/tmp/expected-record." + std::to_string(getpid());
  records::open(scratch_unit, path);
  records::write_free(scratch_unit, items);
  records::close(scratch_unit);
  std::string text = read_file(path);
  unlink(path.c_str());
  return text;
}

std::string record_line(std::initializer_list<records::item> items) {
  std::string text = record(items);
  // Drops one line end only: "a\n\n" becomes "a\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace test_support
