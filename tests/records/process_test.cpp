// The normal end and the fatal path, seen from outside: a probe program runs
// in a scratch folder, and its files, output streams and exit status are
// checked.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "records/records.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch.h"

using test_support::read_file;
using test_support::write_file;

namespace {

class Process : public test_support::in_scratch_dir {
 protected:
  // Runs the probe, with standard output on stdout_file when one is named;
  // returns its exit status.
  int run(const std::string& scenario, const std::string& stdout_file = "") {
    const test_support::run_result r =
        stdout_file.empty()
            ? test_support::run({RECORDS_PROBE, scenario}, ".")
            : test_support::run({"/bin/sh", "-c", "exec \"$0\" \"$1\" >\"$2\"", RECORDS_PROBE,
                                 scenario, stdout_file},
                                ".");
    out = r.out;
    err = r.err;
    return r.status;
  }
  // The diagnostic is one line: the given start, then the probe's source
  // file and a line number.
  bool diagnostic(const std::string& start) const {
    const std::string file = "records_probe.cpp:";
    if (err.rfind(start, 0) != 0 || err.empty() || err.back() != '\n') return false;
    const std::size_t at = err.find(file, start.size());
    if (at == std::string::npos) return false;
    const std::string line = err.substr(at + file.size(), err.size() - 1 - at - file.size());
    return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos &&
           err.find('\n') == err.size() - 1;
  }
  std::string out, err;
};

TEST_F(Process, NormalEndClosesEveryUnit) {
  write_file("fort.10", "old contents of a previous run, longer than this run's\n");
  EXPECT_EQ(run("end"), 0);
  EXPECT_EQ(out, " hey\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(read_file("fort.10"), " gen=           0\n");
  EXPECT_EQ(read_file("fort.1"), " elaps time=     2.500 secs\n");
}

TEST_F(Process, SecondRunReplacesTheDefaultFile) {
  EXPECT_EQ(run("end"), 0);
  write_file("fort.10", read_file("fort.10") + "extra line\n");
  EXPECT_EQ(run("end"), 0);
  EXPECT_EQ(read_file("fort.10"), " gen=           0\n");
}

TEST_F(Process, ReturningFromMainStillDelivers) {
  EXPECT_EQ(run("return"), 0);
  EXPECT_EQ(out, " shown\n");
  EXPECT_EQ(read_file("fort.10"), " kept\n");
}

TEST_F(Process, StandardOutputKeepsProgramOrder) {
  EXPECT_EQ(run("order"), 0);
  EXPECT_EQ(out,
            "printf one\n record one\nprintf two\ncout three\n record two\n"
            "printf four\n record three\n");
}

// A display above the layer is told before every record that goes to
// standard output or standard error, and before the fatal diagnostic, never
// for a file's record (the probe's hook writes "[hook]" to standard error).
TEST_F(Process, HookRunsBeforeEveryRecordOnAStandardStream) {
  EXPECT_EQ(run("hook"), 1);
  EXPECT_EQ(out, " one\n three\n");
  EXPECT_TRUE(err.starts_with("[hook][hook] two\n[hook][hook]fatal I/O error 2 ")) << err;
  EXPECT_EQ(read_file("fort.10"), " file only\n");
}

// A refused setting: every unit delivered and closed, the hook, the one-line
// diagnostic on standard error, exit status 1.
TEST_F(Process, RefusedSettingEndsWithStatusOne) {
  EXPECT_EQ(run("refused"), 1);
  EXPECT_EQ(out, " shown\n");
  EXPECT_EQ(err, "[hook][hook]SOME_SETTING=x: not one of a, b\n");
  EXPECT_EQ(read_file("fort.10"), " kept\n");
}

// Standard output that takes nothing: the failure shows only when the
// pending bytes are flushed, by fbuff or at the end, and it is fatal there.
// The units' files are still closed as at the normal end.
TEST_F(Process, FailedWriteToStandardOutputIsFatal) {
  struct row {
    const char* scenario;
    const char* fort10;
  };
  const std::string start =
      "fatal I/O error 28 (No space left on device): write on unit 6, file standard output, in ";
  for (const row& r : {row{"end", " gen=           0\n"}, row{"order", ""}, row{"flood", ""},
                       row{"printf", ""}}) {
    SCOPED_TRACE(r.scenario);
    EXPECT_EQ(run(r.scenario, "/dev/full"), 1);
    // With no record on unit 6, the flush that found the failure is named.
    if (r.scenario == std::string("printf")) {
      EXPECT_TRUE(err.starts_with(start + "void records::fbuff() at ")) << err;
    } else {
      EXPECT_TRUE(diagnostic(start + "int main(int, char**) at ")) << err;
    }
    EXPECT_EQ(read_file("fort.10"), r.fort10);
    std::remove("fort.10");
  }
}

TEST_F(Process, EndOfFileReturnsWhenHandled) {
  write_file("seq_d.in", "1 2\n");
  EXPECT_EQ(run("eof_handled"), 0);
  EXPECT_EQ(out, " status          -1 row           1           2\n");
  EXPECT_EQ(err, "");
}

// The fatal path: the program ends with status 1 and one diagnostic line
// that names the error, the operation, the unit and its file, and the place
// of the call; what was written before stays delivered.
TEST_F(Process, FatalErrors) {
  struct row {
    const char* scenario;
    const char* diagnostic;        // its start, up to the probe's file and line
    const char* out = nullptr;     // standard output, when checked
    const char* fort10 = nullptr;  // fort.10 afterwards, when checked
    const char* seq_d_in = nullptr;  // seq_d.in given to the probe
    const char* seq_d_after = nullptr;  // seq_d.in afterwards, when checked
    bool fort10_is_a_folder = false;
    bool names_the_place = true;   // else the diagnostic only contains the text
  };
  const row rows[] = {
      {.scenario = "fatal_open",
       .diagnostic = "fatal I/O error 2 (No such file or directory): open on unit 20, file "
                     "no_such_folder/seq_d.in, in int main(int, char**) at ",
       .out = " on stdout\n",
       .fort10 = " before\n"},
      {.scenario = "fatal_write",
       .diagnostic = "fatal I/O error 28 (No space left on device): write on unit 30, file "
                     "/dev/full, in int main(int, char**) at ",
       .fort10 = " before\n"},
      {.scenario = "fatal_default_file",
       .diagnostic = "fatal I/O error 21 (Is a directory): write on unit 10, file fort.10, in int "
                     "main(int, char**) at ",
       .out = " first\n",
       .fort10_is_a_folder = true},
      {.scenario = "fatal_layout",
       .diagnostic = "fatal I/O error 5002 (layout text not understood): write on unit 6, file "
                     "standard output, in int main(int, char**) at "},
      // The open created seq_d.in, and it remains.
      {.scenario = "fatal_eof",
       .diagnostic = "fatal I/O error -1 (end of file): read on unit 20, file seq_d.in, in int "
                     "main(int, char**) at ",
       .out = " echo\n",
       .seq_d_after = ""},
      // Fatal unless everything is handled.
      {.scenario = "fatal_bad_value",
       .diagnostic = "fatal I/O error 5001 (value in free-form input is not of its target's "
                     "kind): read on unit 20, file seq_d.in, in int main(int, char**) at ",
       .seq_d_in = "1 2 x\n"},
      {.scenario = "fatal_mismatch",
       .diagnostic = "fatal I/O error 5003 (item does not suit its layout field): write on unit "
                     "10, file fort.10",
       .names_the_place = false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.scenario);
    const test_support::scratch_dir here("fatal", true);
    if (r.seq_d_in) { write_file("seq_d.in", r.seq_d_in); }
    if (r.fort10_is_a_folder) { ASSERT_EQ(mkdir("fort.10", 0755), 0); }
    EXPECT_EQ(run(r.scenario), 1);
    if (r.out) { EXPECT_EQ(out, r.out); }
    if (r.fort10) { EXPECT_EQ(read_file("fort.10"), r.fort10); }
    if (r.names_the_place) {
      EXPECT_TRUE(diagnostic(r.diagnostic)) << err;
    } else {
      EXPECT_NE(err.find(r.diagnostic), std::string::npos) << err;
    }
    if (r.seq_d_after) { EXPECT_EQ(read_file("seq_d.in"), r.seq_d_after); }
  }
}

}  // namespace
