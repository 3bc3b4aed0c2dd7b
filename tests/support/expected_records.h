// Expected records, written by the record layer itself: a test states the
// items of a record, never its layout.
#pragma once

#include <initializer_list>
#include <string>

#include "records/records.h"

namespace test_support {

// The lines one free-form record makes, each ended by "\n".
std::string record(std::initializer_list<records::item> items);
// The same for a record of one line, without its line end.
std::string record_line(std::initializer_list<records::item> items);

}  // namespace test_support
