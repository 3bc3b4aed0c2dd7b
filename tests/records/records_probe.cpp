// Runs one scenario of the record layer's ends, chosen by its argument, for
// the process tests: what reaches files, standard output and standard error,
// and the exit status.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <span>

#include "records/records.h"

int main(int argc, char** argv) {
  const char* s = argc > 1 ? argv[1] : "";
  auto is = [&](const char* name) { return std::strcmp(s, name) == 0; };

  if (is("end")) {
    records::write_free(10, {"gen=", 0});
    records::write_free(6, {"hey"});
    records::write_fixed(1, "(1x,a11,f10.3,a5)", {"elaps time=", 2.5, " secs"});
    records::program_end();
  }
  if (is("return")) {  // leaves main without program_end
    records::write_free(10, {"kept"});
    records::write_free(6, {"shown"});
    return 0;
  }
  if (is("order")) {  // standard output through the unit and through C and C++
    std::printf("printf one\n");
    records::write_free(6, {"record one"});
    std::printf("printf two\n");
    std::cout << "cout three\n";
    records::write_free(6, {"record two"});
    records::fbuff();
    std::printf("printf four\n");
    records::write_free(6, {"record three"});
    records::program_end();
  }
  if (is("printf")) {  // standard output written only by other means
    std::printf("printf only\n");
    records::fbuff();
    return 3;
  }
  if (is("flood")) {  // more than stdio buffers: the write itself fails
    for (int k = 0; k < 1000; ++k) records::write_free(6, {"record", k});
    return 3;
  }
  if (is("fatal_open")) {
    records::write_free(10, {"before"});
    records::write_free(6, {"on stdout"});
    records::open(20, "no_such_folder/seq_d.in");
    std::printf("not reached\n");
    return 3;
  }
  if (is("fatal_write")) {
    records::write_free(10, {"before"});
    records::open(30, "/dev/full");
    records::write_free(30, {"cannot land"});
    records::fbuff();
    return 3;
  }
  if (is("fatal_default_file")) {  // the test made fort.10 a folder
    records::write_free(6, {"first"});
    records::write_free(10, {"cannot land"});
    return 3;
  }
  if (is("fatal_layout")) {
    records::write_fixed(6, "(i3,q7)", {1});
    return 3;
  }
  if (is("fatal_mismatch")) {
    records::write_fixed(10, "(f7.2)", {std::int32_t{3}});
    return 3;
  }
  if (is("fatal_eof")) {  // a missing table: the open creates it empty
    records::write_free(6, {"echo"});
    records::open(20, "seq_d.in");
    std::int32_t n = 0;
    records::read_free(20, records::handles::nothing, {n});
    return 3;
  }
  if (is("eof_handled")) {
    records::open(20, "seq_d.in");
    std::int32_t row[10] = {};
    const int status = records::read_free(20, records::handles::end_of_file, {std::span(row)});
    records::write_free(6, {"status", status, "row", row[0], row[1]});
    records::program_end();
  }
  if (is("fatal_bad_value")) {  // only the end of the file is handled
    records::open(20, "seq_d.in");
    std::int32_t row[10] = {};
    records::read_free(20, records::handles::end_of_file, {std::span(row)});
    return 3;
  }
  if (is("hook")) {  // the hook marks where it ran, on standard error
    records::before_standard_write([] { std::fputs("[hook]", stderr); });
    records::write_free(10, {"file only"});
    records::write_free(6, {"one"});
    records::write_free(0, {"two"});
    records::fbuff();
    records::write_free(6, {"three"});
    records::open(20, "no_such_folder/x");
    return 3;
  }
  if (is("refused")) {
    records::before_standard_write([] { std::fputs("[hook]", stderr); });
    records::write_free(10, {"kept"});
    records::write_free(6, {"shown"});
    records::end_fatal("SOME_SETTING=x: not one of a, b");
  }
  std::fprintf(stderr, "unknown scenario %s\n", s);
  return 2;
}
