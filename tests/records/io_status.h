// The status a read returns for a malformed value, as the tests expect it.
#pragma once

#include "io_internal.h"

namespace records_test {
constexpr int bad_value = records::detail::err_bad_value;
}
