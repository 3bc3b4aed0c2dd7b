// The two sequence tables as an object: read from any two files by the rules
// subfort reads seq_d.in and seq_t.in with, expanded into parameter vectors as
// subfort expands its candidates, but every fault is an exception
// (tables_error) where subfort ends the program. For searches driven from
// elsewhere (the Python module, a program of one's own) that send the vectors
// a Fortran driver would send and must survive a bad file or row. subfort
// holds its own tables as one of these, read by its own rules (seq_d.in and
// seq_t.in on units 20 and 21, echoed, a fault ends the program).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace timing_driver {

namespace detail {
struct table_access;
}

// A table file that cannot be opened or read, or is not a sequence table; a
// row out of range; a value position outside 1..200. what() names the file,
// the row and the zone as far as they are known.
class tables_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class sequence_tables {
 public:
  static constexpr int zones = 10;
  static constexpr int vector_size = 2 * zones;

  // Reads the density table, then the temperature table (in subfort's order:
  // a count given as a null value keeps the density table's count). Neither
  // file is created, nothing is written.
  sequence_tables(const std::string& dens_path, const std::string& temp_path);

  std::int32_t ntemp() const;  // complete temperature rows
  std::int32_t ndens() const;  // complete density rows

  // The parameter vector of temperature row t (1..ntemp) and density row d
  // (1..ndens): zone z's temperature at [2z-2], its density at [2z-1] (at
  // positions 2z-1 and 2z counted from 1, as subfort lays them out).
  std::array<double, vector_size> vector(std::int32_t t, std::int32_t d) const;

  const std::string& dens_path() const;
  const std::string& temp_path() const;

 private:
  friend struct detail::table_access;  // subfort's tables are one of these
  struct data;
  explicit sequence_tables(std::shared_ptr<const data> d);
  std::shared_ptr<const data> d_;  // never changes once read, so copies share it
};

}  // namespace timing_driver
