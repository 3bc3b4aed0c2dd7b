// plasma.Tables: timing_driver::sequence_tables, its vectors as NumPy arrays
// and its errors as plasma.TablesError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "timing_driver/sequence_tables.h"

namespace py = pybind11;

// Declared where the module is made (plasma_module.cpp).
void bind_tables(py::module_& m);

void bind_tables(py::module_& m) {
  using timing_driver::sequence_tables;
  // Registers a translator, so a tables_error thrown by the constructor or by vector reaches
  // Python as TablesError; being a ValueError too, it is also caught by code that expects only
  // that.
  py::register_exception<timing_driver::tables_error>(m, "TablesError", PyExc_ValueError);
  py::class_<sequence_tables>(m, "_Tables")
      .def(py::init<const std::string&, const std::string&>(), py::arg("dens_path"),
           py::arg("temp_path"))
      .def_property_readonly("ntemp", &sequence_tables::ntemp, "temperature rows")
      .def_property_readonly("ndens", &sequence_tables::ndens, "density rows")
      .def(
          "vector",
          [](const sequence_tables& tables, std::int32_t t, std::int32_t d) {
            // This can throw even when t and d lie within ntemp and ndens, if a row holds a value
            // position outside the table.
            const auto reals = tables.vector(t, d);
            // The array takes a copy, so it outlives both this local and the tables object.
            return py::array_t<double>(static_cast<py::ssize_t>(reals.size()), reals.data());
          },
          py::arg("t"), py::arg("d"),
          "The 20 reals of temperature row t and density row d (from 1), as subfort builds them.")
      .def_property_readonly("dens_path", &sequence_tables::dens_path)
      .def_property_readonly("temp_path", &sequence_tables::temp_path);
}
