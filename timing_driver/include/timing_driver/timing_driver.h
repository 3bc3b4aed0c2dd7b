// The evaluation driver: the population evaluator subfort (with the first-call
// set-up of both sequence tables) and the worker-group dispatch subq. The
// program's entry (main.cpp) calls subfort once per generation; test programs
// link this library to call subfort and subq with lists of their own.
#pragma once

#include <cstdint>

#include "records/fixed.h"

namespace timing_driver {

// Candidate list, result list and parameter list: 10000 reals, 1-based.
// Candidate c: temperature-row index at 2c-1, density-row index at 2c.
// Result c: fitness at 2c-1, figure number at 2c.
using real_list = records::indexed<double, 1, 10000>;

// Evaluates one generation of ipopsize candidates. pin and pout are not used.
// The first call loads and echoes seq_d.in and seq_t.in; the call that is the
// maxgen-th generation also writes the final maximum and closes fort.10.
void subfort(const std::int32_t& maxgen, const std::int32_t& ipopsize, const std::int32_t& pin,
             const std::int32_t& pout, const real_list& listin, real_list& plistout);

// Evaluates one generation of ipopsize jobs of nin reals each on the worker
// group (spawned on the first call) and returns the results in job order;
// nout receives the number of reals per result. The maxgen-th call sends the
// workers their stop notices.
void subq(const std::int32_t& maxgen, const std::int32_t& ipopsize, const std::int32_t& nin,
          std::int32_t& nout, const real_list& plistin, real_list& plistout);

}  // namespace timing_driver
