// The evaluation journal (PLASMA_JOURNAL) under a user's own master on the
// layer (journal_master), with workers that keep only the contract
// (journal_kelp, tests/workers/), against a private daemon: what it answers
// is not sent, the outputs stay as without it, and files it cannot use are
// refused before anything is spawned and left as they were.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/daemon.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

struct journal_run {
  run_result o;
  std::vector<std::string> sent;   // the jobs the workers got, one line of reals each
  std::string fort1;
};

constexpr char journal_kelp_dir[] = JOURNAL_KELP_DIR;
class Journal : public shared_daemon<journal_kelp_dir> {
 protected:
  void TearDown() override {
    const std::vector<std::string> left = daemon_->wait_no_tasks(10);
    std::string named;
    for (const std::string& t : left) named += "\n  " + t;
    EXPECT_TRUE(left.empty()) << left.size() << " workers still running:" << named;
  }

  // journal_master in a fresh folder under the scratch folder; journal ""
  // runs it without PLASMA_JOURNAL.
  journal_run run_master(const std::string& exec, int nproc, int nin, const std::string& sizes,
                        const fs::path& journal, bool own_spawn = false) {
    const fs::path dir = scratch_.path() / ("run" + std::to_string(++runs_));
    fs::create_directory(dir);
    const fs::path log = dir / "sent";
    std::vector<std::string> env = daemon_->env();
    env.push_back("PVM_EXPORT=JOURNAL_KELP");
    env.push_back("JOURNAL_KELP=log=" + log.string());
    if (!journal.empty()) env.push_back("PLASMA_JOURNAL=" + journal.string());
    journal_run r;
    std::vector<std::string> argv = {JOURNAL_MASTER, exec, std::to_string(nproc),
                                     std::to_string(nin), sizes};
    if (own_spawn) argv.push_back("own-spawn");
    r.o = run(argv, dir, 60, env);
    // The log is whole once the workers have ended.
    daemon_->wait_no_tasks(10);
    r.sent = read_lines(log);
    r.fort1 = read_file(dir / "fort.1");
    return r;
  }

  // The journal's rows as plasma_journal lists them, without its header.
  static std::vector<std::string> rows(const fs::path& journal) {
    const run_result l = run({PLASMA_JOURNAL_LISTER, journal.string()}, fs::current_path(), 30);
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.err, "") << "a record cut short left in the file";
    std::vector<std::string> r = lines_of(l.out);
    if (!r.empty()) r.erase(r.begin());
    return r;
  }

  static std::vector<std::string> fields(const std::string& row) {
    std::vector<std::string> f;
    std::size_t a = 0;
    for (std::size_t b; (b = row.find('\t', a)) != std::string::npos; a = b + 1)
      f.push_back(row.substr(a, b - a));
    f.push_back(row.substr(a));
    return f;
  }

  scratch_dir scratch_{"journal"};
  int runs_ = 0;
};

std::size_t distinct(const std::vector<std::string>& v) {
  return std::set<std::string>(v.begin(), v.end()).size();
}

// Three generations of 8 jobs on 4 members with 5 distinct vectors in all:
// each is sent once in the first run, none in the second, and both print
// what a run without the journal prints.
TEST_F(Journal, AUserMasterSendsEachVectorOnceAndNothingOnTheNextRun) {
  const journal_run ref = run_master("kelp", 4, 20, "8,8,8", "");
  ASSERT_EQ(ref.o.status, 0) << ref.o.err;
  ASSERT_EQ(ref.sent.size(), 24u);
  ASSERT_EQ(distinct(ref.sent), 5u);
  EXPECT_FALSE(fs::exists(scratch_.path() / "j")) << "no journal without the variable";

  const fs::path journal = scratch_.path() / "j";
  const journal_run first = run_master("kelp", 4, 20, "8,8,8", journal);
  EXPECT_EQ(first.o.status, 0);
  EXPECT_EQ(first.o.err, "");
  EXPECT_EQ(first.o.out, ref.o.out);
  EXPECT_EQ(first.fort1, ref.fort1);
  EXPECT_EQ(first.sent.size(), 5u);
  EXPECT_EQ(distinct(first.sent), first.sent.size()) << "a vector sent twice";

  const journal_run again = run_master("kelp", 4, 20, "8,8,8", journal);
  EXPECT_EQ(again.o.status, 0);
  EXPECT_EQ(again.o.err, "");
  EXPECT_EQ(again.o.out, ref.o.out) << "results and rcv_c from the journal";
  EXPECT_EQ(again.fort1, ref.fort1) << "spawned as always";
  EXPECT_TRUE(again.sent.empty()) << again.sent.size() << " jobs sent";

  // One row per vector sent: generation, job, the result and all 20 reals.
  const std::vector<std::string> r = rows(journal);
  ASSERT_EQ(r.size(), 5u);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::set<std::string> x1;
  for (const std::string& row : r) {
    const std::vector<std::string> f = fields(row);
    ASSERT_EQ(f.size(), 7u + 20u) << row;
    EXPECT_EQ(f[1], host);
    EXPECT_EQ(f[2], "kelp");
    EXPECT_EQ(f[3], "0") << "the first generation, as the report counts";
    EXPECT_EQ(f[6 + 2], f[5]) << "fitness is x(2)";
    x1.insert(f[7]);
  }
  EXPECT_EQ(x1, (std::set<std::string>{"1.125", "2.125", "3.125", "4.125", "5.125"}));
}

// Fewer jobs than members: the first hand-out's extra job goes out as
// without a journal, but is not written down; once its generation's jobs
// are all answered, no job goes out at all.
TEST_F(Journal, TheExtraJobOfASmallGenerationIsNotWrittenDown) {
  const fs::path journal = scratch_.path() / "j";
  const journal_run ref = run_master("kelp", 4, 20, "3", "");
  const journal_run first = run_master("kelp", 4, 20, "3", journal);
  EXPECT_EQ(first.o.status, 0) << first.o.err;
  EXPECT_EQ(first.o.out, ref.o.out);
  EXPECT_EQ(std::multiset<std::string>(first.sent.begin(), first.sent.end()),
            std::multiset<std::string>(ref.sent.begin(), ref.sent.end()))
      << "four jobs, the fourth past the generation";
  EXPECT_EQ(rows(journal).size(), 3u);
  const journal_run again = run_master("kelp", 4, 20, "3", journal);
  EXPECT_EQ(again.o.status, 0) << again.o.err;
  EXPECT_EQ(again.o.out, ref.o.out);
  EXPECT_TRUE(again.sent.empty());
}

// Files the journal meets, as a table. A usable one gives the outputs of a
// run without a journal and sends what it does not answer; one that is
// refused ends the master with status 1 and one line on standard error
// before anything is spawned, and is left byte for byte as it was.
TEST_F(Journal, BadInputs) {
  const journal_run ref = run_master("kelp", 4, 20, "8", "");
  ASSERT_EQ(ref.o.status, 0) << ref.o.err;
  const fs::path good = scratch_.path() / "good";
  ASSERT_EQ(run_master("kelp", 4, 20, "8", good).sent.size(), 5u);
  const std::string whole = read_file(good);
  const fs::path other_program = scratch_.path() / "other_program";
  ASSERT_EQ(run_master("other", 4, 20, "8", other_program).o.status, 0);
  const fs::path other_length = scratch_.path() / "other_length";
  ASSERT_EQ(run_master("kelp", 4, 10, "8", other_length).o.status, 0);

  // The run's file: the header, the master's sync mark, the generation's 5
  // records (of one length), its closing sync mark.
  const std::size_t first_record = whole.find("JREC"), records_end = whole.rfind("JSYN");
  ASSERT_LT(first_record, records_end);
  ASSERT_EQ((records_end - first_record) % 5, 0u);
  const std::size_t record_length = (records_end - first_record) / 5;
  const std::string records = whole.substr(0, records_end);
  std::string damaged = whole;
  damaged[first_record + 12 + 30] ^= 0x01;   // a byte inside the first record's reals
  std::string torn = records;
  torn.back() ^= 0x01;             // the last record whole in length, its checksum failing
  // A power loss inside the generation: its fourth record never reached the
  // disk (zeros), the fifth did; no mark after them.
  std::string unsynced = records;
  unsynced.replace(first_record + 3 * record_length, record_length, record_length, '\0');

  struct bad_case {
    const char* name;
    std::string content;     // the file before the run
    bool usable;
    std::size_t sent;        // usable: jobs that go to the workers
    std::size_t rows_after;  // usable: rows listed after the run
    const char* err;         // text the diagnostic or note holds, "" for none
  };
  const std::vector<bad_case> cases = {
      {"last record cut short", records.substr(0, records.size() - 7), true, 1, 5, "cut short"},
      {"last record's head cut short", whole + "JREC\x10", true, 0, 5, "cut short"},
      {"last record torn", torn, true, 1, 5, "cut short"},
      {"damaged in the middle", damaged, false, 0, 0, "is damaged"},
      // What a power loss leaves: the file grew, its last data did not reach the disk.
      {"zeros after the last record", whole + std::string(4096, '\0'), true, 0, 5, "cut short"},
      {"last record cut short, padded with zeros",
       records.substr(0, records.size() - 7) + std::string(7, '\0'), true, 1, 5, "cut short"},
      {"a record of the last generation lost, a later one whole", unsynced, true, 2, 5,
       "had not been synced to disk"},
      {"no record after the last one", whole + "notes\n", true, 0, 5, "cut short"},
      {"a foreign file", "temperature,density\n1,2\n", false, 0, 0, "is not a journal"},
      {"an empty file", "", true, 5, 5, ""},
      {"a second master", whole, false, 0, 0, "locked"},
      {"another program's journal", read_file(other_program), true, 5, 10, ""},
      {"another vector length", read_file(other_length), true, 5, 10, ""},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path journal = scratch_.path() / "case";
    write_file(journal, c.content);
    // The second master: this process holds the lock a running master holds.
    int held = -1;
    if (std::string(c.name) == "a second master") {
      held = open(journal.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    }
    const journal_run r = run_master("kelp", 4, 20, "8", journal);
    if (held >= 0) close(held);
    if (c.usable) {
      EXPECT_EQ(r.o.status, 0) << r.o.err;
      EXPECT_EQ(r.o.out, ref.o.out);
      EXPECT_EQ(r.sent.size(), c.sent);
      EXPECT_EQ(rows(journal).size(), c.rows_after);
      if (*c.err) EXPECT_NE(r.o.err.find(c.err), std::string::npos) << r.o.err;
      else EXPECT_EQ(r.o.err, "");
      continue;
    }
    EXPECT_EQ(r.o.status, 1);
    EXPECT_EQ(r.o.out, "");
    const std::vector<std::string> err = lines_of(r.o.err);
    ASSERT_EQ(err.size(), 1u) << r.o.err;
    EXPECT_EQ(err[0].rfind("plasma journal " + journal.string() + ": ", 0), 0u) << err[0];
    EXPECT_NE(err[0].find(c.err), std::string::npos) << err[0];
    EXPECT_EQ(r.fort1, "") << "nothing spawned";
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(read_file(journal), c.content) << "the file was changed";
  }

  // A folder is no journal either.
  const fs::path folder = scratch_.path() / "folder";
  fs::create_directory(folder);
  const journal_run r = run_master("kelp", 4, 20, "8", folder);
  EXPECT_EQ(r.o.status, 1);
  EXPECT_EQ(lines_of(r.o.err).size(), 1u) << r.o.err;
}

// A master that spawns its workers itself and never calls x_sp_c opens the
// journal at its first x_cque_c: answered from it, or refused before the
// first job goes out.
TEST_F(Journal, AMasterThatSpawnsOnItsOwnOpensItAtItsFirstQueue) {
  const fs::path journal = scratch_.path() / "j";
  const journal_run ref = run_master("kelp", 4, 20, "8,8", "", true);
  ASSERT_EQ(ref.o.status, 0) << ref.o.err;
  const journal_run first = run_master("kelp", 4, 20, "8,8", journal, true);
  EXPECT_EQ(first.o.status, 0) << first.o.err;
  EXPECT_EQ(first.o.out, ref.o.out);
  EXPECT_EQ(first.sent.size(), 5u);
  const journal_run again = run_master("kelp", 4, 20, "8,8", journal, true);
  EXPECT_EQ(again.o.out, ref.o.out);
  EXPECT_TRUE(again.sent.empty());

  const std::string text = "not a journal\n";
  write_file(journal, text);
  const journal_run refused = run_master("kelp", 4, 20, "8,8", journal, true);
  EXPECT_EQ(refused.o.status, 1);
  EXPECT_NE(refused.o.err.find("is not a journal"), std::string::npos) << refused.o.err;
  EXPECT_EQ(refused.o.out, "");
  EXPECT_TRUE(refused.sent.empty()) << "a job went out";
  EXPECT_EQ(read_file(journal), text);
}

}  // namespace
