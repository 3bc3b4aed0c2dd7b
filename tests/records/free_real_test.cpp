// The 23-column free-form field of a real, value by value.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "io_internal.h"

namespace {

std::string field(double x) {
  char out[23];
  records::detail::free_real(x, out);
  return std::string(out, 23);
}

struct row {
  double x;
  const char* text;
};

// Brackets in the comments mark the ends of the field as the layer's
// documentation shows them.
const row rows[] = {
    {1.5, "  1.50000000000000     "},
    {-1.5, " -1.50000000000000     "},
    {0.5, " 0.500000000000000     "},
    {2.0 / 3.0, " 0.666666666666667     "},
    {12345.678, "  12345.6780000000     "},
    {1e-5, "  1.00000000000000D-005"},
    {-2.5e-7, " -2.50000000000000D-007"},
    {0.0, "  0.00000000000000D+000"},
    {1e15, "  1.00000000000000D+015"},
    {0.1, " 0.100000000000000     "},
    {0.09, "  9.00000000000000D-002"},
    {999999999999999.0, "  999999999999999.     "},
    {1e14, "  100000000000000.     "},
    {1.0, "  1.00000000000000     "},
    {2.5, "  2.50000000000000     "},
    {0.001, "  1.00000000000000D-003"},
    {300.0, "  300.000000000000     "},
    {6.25, "  6.25000000000000     "},
    // Negative zero keeps its sign.
    {-0.0, " -0.00000000000000D+000"},
    // Rounding carries into the exponent; the form is chosen before rounding.
    {9.999999999999998, "  10.0000000000000     "},
    {0.9999999999999999, "  1.00000000000000     "},
    {0.09999999999999999, "  1.00000000000000D-001"},
    {999999999999999.5, "  1.00000000000000D+015"},
    {-0.5, "-0.500000000000000     "},
    // Exact halves go away from zero (to even would keep ...000).
    {100000000000000.5, "  100000000000001.     "},
    {-100000000000000.5, " -100000000000001.     "},
    {1000000000000005.0, "  1.00000000000001D+015"},
    // Not a half: the double lies below 123456789012345.6.
    {123456789012345.6, "  123456789012346.     "},
    {1e-300, "  1.00000000000000D-300"},
    {1e300, "  1.00000000000000D+300"},
    {5e-324, "  4.94065645841247D-324"},
    {1.7976931348623157e308, "  1.79769313486232D+308"},
    {-1e-100, " -1.00000000000000D-100"},
    {std::numeric_limits<double>::infinity(), "               Infinity"},
    {-std::numeric_limits<double>::infinity(), "              -Infinity"},
    {std::nan(""), "                    NaN"},
};

TEST(FreeReal, Table) {
  for (const row& r : rows) EXPECT_EQ(field(r.x), r.text) << "value " << r.x;
}

TEST(SignificantDigits, HalvesGoAwayFromZero) {
  char d[8];
  EXPECT_EQ(records::detail::significant_digits(25.0, 1, d), 1);
  EXPECT_EQ(std::string(d, 1), "3");
  EXPECT_EQ(records::detail::significant_digits(-15.0, 1, d), 1);
  EXPECT_EQ(std::string(d, 1), "2");
  EXPECT_EQ(records::detail::significant_digits(95.0, 1, d), 2);  // carries to 1e2
  EXPECT_EQ(std::string(d, 1), "1");
  EXPECT_EQ(records::detail::significant_digits(1.0625, 4, d), 0);
  EXPECT_EQ(std::string(d, 4), "1063");
  EXPECT_EQ(records::detail::significant_digits(0.3, 3, d), -1);
  EXPECT_EQ(std::string(d, 3), "300");
}

TEST(FixedDigits, HalvesAndCarries) {
  char d[400];
  int count = 0;
  EXPECT_EQ(records::detail::fixed_digits(1.0625, 3, d, &count), 1);
  EXPECT_EQ(std::string(d, count), "1063");
  EXPECT_EQ(records::detail::fixed_digits(0.995, 2, d, &count), 0);  // just below the half
  EXPECT_EQ(std::string(d, count), "99");
  EXPECT_EQ(records::detail::fixed_digits(0.125, 2, d, &count), 0);
  EXPECT_EQ(std::string(d, count), "13");
  EXPECT_EQ(records::detail::fixed_digits(9.5, 0, d, &count), 2);
  EXPECT_EQ(std::string(d, count), "10");
  EXPECT_EQ(records::detail::fixed_digits(0.0, 2, d, &count), 0);
  EXPECT_EQ(std::string(d, count), "00");
}

}  // namespace
