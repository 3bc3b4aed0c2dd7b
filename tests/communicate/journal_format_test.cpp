// The evaluation journal's file format without a daemon: the reader
// (journal::scan, journal::salvage) as a table of byte cases, the way
// LevelDB tests its log reader; the listing command plasma_journal on odd
// but whole records and on damaged files; and the master's opening of a
// file (journal_open), which keeps it, cuts it back or refuses it.
//
// Records are written here from the format in docs/journal.md, not by the
// layer's writer, so that a fault shared by writer and reader shows.
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
namespace journal = communicate::journal;
using namespace test_support;
using kind = journal::scan_outcome::kind;

const std::string header = "PLASMA-JOURNAL1\n";

std::uint32_t crc32(std::string_view s) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : s) {
    c ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

template <typename T>
void put(std::string& s, T x) {
  std::uint64_t v = 0;
  std::memcpy(&v, &x, sizeof x);
  for (std::size_t i = 0; i < sizeof x; ++i) s += static_cast<char>(v >> (8 * i));
}

struct fields {
  std::int32_t generation = 1;
  std::int32_t job = 1;
  std::int64_t when_ms = 1'700'000'000'000;
  std::string program = "kelp";
  std::string host = "node1";
  std::vector<double> params = {1.5, 2.5};
  std::vector<double> result = {0.25, 3};
};

std::string body_of(const fields& f) {
  std::string b;
  put(b, f.generation);
  put(b, f.job);
  put(b, f.when_ms);
  b += static_cast<char>(f.program.size());
  b += f.program;
  b += static_cast<char>(f.host.size());
  b += f.host;
  put(b, static_cast<std::uint32_t>(f.params.size()));
  put(b, static_cast<std::uint32_t>(f.result.size()));
  for (const double x : f.params) put(b, x);
  for (const double x : f.result) put(b, x);
  return b;
}

// A record with the given body and checksum.
std::string record(const std::string& body, std::uint32_t crc) {
  std::string r = "JREC";
  put(r, static_cast<std::uint32_t>(body.size()));
  put(r, crc);
  return r + body;
}
std::string record(const fields& f) { return record(body_of(f), crc32(body_of(f))); }

// Three whole records of different sizes; the second spans several
// kilobytes, so that a search for it crosses the reader's internal steps.
fields f1() { return {}; }
fields f2() {
  fields f;
  f.job = 2;
  f.host = "a-longer-host.example.org";
  f.params.assign(500, 0.5);
  return f;
}
fields f3() {
  fields f;
  f.generation = 2;
  f.job = 1;
  f.params = {7, 8, 9};
  return f;
}
const std::string r1 = record(f1()), r2 = record(f2()), r3 = record(f3());

// A sync mark: written once everything before it is on disk, naming its
// writer.
std::string mark(std::int32_t pid = 4242, const std::string& host = "nodeA", bool torn = false) {
  std::string b;
  put(b, std::int64_t{1'700'000'000'000});
  put(b, pid);
  b += static_cast<char>(host.size());
  b += host;
  std::string m = "JSYN";
  put(m, static_cast<std::uint32_t>(b.size()));
  put(m, crc32(b) ^ (torn ? 1u : 0u));
  return m + b;
}
const std::string m1 = mark();
const std::string whole = header + r1 + r2 + r3;

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// A record head whose fields add up but whose checksum is wrong, claiming
// a body of `len` bytes (len = 27 + 8k): a candidate the search must check.
std::string plausible_head(std::size_t len) {
  std::string b;
  put(b, std::int32_t{1});
  put(b, std::int32_t{1});
  put(b, std::int64_t{0});
  b += '\1';
  b += 'p';
  b += '\0';
  put(b, static_cast<std::uint32_t>((len - 27) / 8));
  put(b, std::uint32_t{0});
  std::string r = "JREC";
  put(r, static_cast<std::uint32_t>(len));
  put(r, std::uint32_t{0x12345678});
  return r + b;
}

struct byte_case {
  std::string name;
  std::string bytes;
  kind how;
  std::size_t records;
  std::size_t good_end;
  std::size_t dropped = 0;  // torn: whole records after good_end
};

std::vector<byte_case> byte_cases() {
  const std::size_t h = header.size(), w = whole.size(), before3 = h + r1.size() + r2.size();
  std::vector<byte_case> c = {
      {"empty", "", kind::empty, 0, 0},
      {"header only", header, kind::journal, 0, h},
      {"whole", whole, kind::journal, 3, w},
      // Zero bytes alone may be anything (a disk image): never taken for a journal.
      {"zero bytes only", zeros(4096), kind::not_journal, 0, 0},
      {"one zero byte", zeros(1), kind::not_journal, 0, 0},
      {"a foreign file", "temperature,density\n1,2\n", kind::not_journal, 0, 0},
      {"another header", "PLASMA-JOURNAL2\n" + r1, kind::not_journal, 0, 0},
      {"the header cut, then other bytes", header.substr(0, 7) + "x", kind::not_journal, 0, 0},
      {"the header cut, then zeros and a record", header.substr(0, 7) + zeros(9) + r1,
       kind::not_journal, 0, 0},
      // A duplicated or swapped record is whole: order and repeats carry no
      // meaning to the reader (the first of a key answers).
      {"a record twice", header + r1 + r1 + r2, kind::journal, 3, h + 2 * r1.size() + r2.size()},
      {"records swapped", header + r3 + r1, kind::journal, 2, h + r3.size() + r1.size()},
      // Torn checksums: the last record's tail (cut short), a middle one's (damage).
      {"the last checksum torn", header + r1 + r2 + record(body_of(f3()), 0), kind::cut_short, 2,
       before3},
      {"a middle checksum torn", header + r1 + record(body_of(f2()), 1) + r3, kind::damaged, 1,
       h + r1.size()},
      {"a body byte flipped, the last record", whole.substr(0, w - 1) + "\x7f", kind::cut_short,
       2, before3},
      // What follows the last whole record and holds no whole record is cut short.
      {"text after the last record", whole + "notes\n", kind::cut_short, 3, w},
      {"a mark after the last record", whole + "JR", kind::cut_short, 3, w},
      {"a record claiming more than the file", whole + r1.substr(0, 8) + zeros(40),
       kind::cut_short, 3, w},
      {"a plausible head, then the end", whole + plausible_head(427) + zeros(500),
       kind::cut_short, 3, w},
      {"a cut record, then zeros past its length", header + r1 + r2.substr(0, 100) + zeros(9000),
       kind::cut_short, 1, h + r1.size()},
      {"the first record cut", header + r1.substr(0, 30), kind::cut_short, 0, h},
      // Damage: a bad spot with a whole record after it.
      {"garbage between records", header + r1 + "xyz" + r2 + r3, kind::damaged, 1, h + r1.size()},
      {"zeros between records", header + r1 + zeros(4096) + r2, kind::damaged, 1, h + r1.size()},
      {"a cut record, then a whole one", header + r1 + r2.substr(0, 40) + r3, kind::damaged, 1,
       h + r1.size()},
      {"plausible heads before a whole record",
       header + r1 + plausible_head(2027) + plausible_head(1027) + plausible_head(427) + r2,
       kind::damaged, 1, h + r1.size()},
      // Sync marks: bad bytes after the last mark, with no mark after them,
      // lie where the file had not been synced (write-back out of order at
      // a power loss): torn, everything after them dropped. A mark after
      // them means synced bytes changed: damage.
      {"marks between records", header + m1 + r1 + m1 + r2 + m1, kind::journal, 2,
       h + 3 * m1.size() + r1.size() + r2.size()},
      {"zeros inside the last generation", header + m1 + r1 + zeros(4096) + r2 + r3, kind::torn,
       1, h + m1.size() + r1.size(), 2},
      {"a cut record inside the last generation", header + m1 + r1 + m1 + r2.substr(0, 40) + r3,
       kind::torn, 1, h + 2 * m1.size() + r1.size(), 1},
      {"the last mark torn", header + m1 + r1 + mark(4242, "nodeA", true) + r2, kind::torn, 1,
       h + m1.size() + r1.size(), 1},
      {"a mark cut short at the end", header + m1 + r1 + m1.substr(0, 20), kind::cut_short, 1,
       h + m1.size() + r1.size()},
      {"zeros before the last mark", header + m1 + r1 + zeros(64) + r2 + m1, kind::damaged, 1,
       h + m1.size() + r1.size()},
      {"zeros, then a mark alone", header + m1 + r1 + zeros(64) + m1, kind::damaged, 1,
       h + m1.size() + r1.size()},
      {"zeros before any mark (a journal without marks)", header + r1 + zeros(64) + r2 + m1,
       kind::damaged, 1, h + r1.size()},
  };
  for (std::size_t k = 1; k < h; ++k) {
    c.push_back({"header cut at " + std::to_string(k), header.substr(0, k), kind::cut_short, 0, 0});
    c.push_back({"header cut at " + std::to_string(k) + ", then zeros",
                 header.substr(0, k) + zeros(4096 - k), kind::cut_short, 0, 0});
  }
  for (const std::size_t n : {1, 7, 11, 12, 13, 512, 4096, 65536})
    c.push_back({std::to_string(n) + " zero bytes after the last record", whole + zeros(n),
                 kind::cut_short, 3, w});
  for (std::size_t k = 1; k < r3.size(); ++k) {
    c.push_back({"the last record cut at " + std::to_string(k), whole.substr(0, before3 + k),
                 kind::cut_short, 2, before3});
    c.push_back({"the last record cut at " + std::to_string(k) + ", then 4096 zeros",
                 whole.substr(0, before3 + k) + zeros(4096), kind::cut_short, 2, before3});
  }
  // Garbage of many lengths before a whole record: its checksum is found
  // from any offset.
  for (const std::size_t n : {1, 2, 255, 256, 257, 300, 511, 513, 5000})
    c.push_back({std::to_string(n) + " bytes of garbage, then a whole record",
                 header + r1 + std::string(n, 'J') + r2, kind::damaged, 1, h + r1.size()});
  return c;
}

TEST(JournalFormat, ScanTellsWholeCutShortAndDamaged) {
  for (const byte_case& c : byte_cases()) {
    SCOPED_TRACE(c.name);
    std::size_t seen = 0;
    const journal::scan_outcome s = journal::scan(c.bytes, [&](const journal::entry&) { ++seen; });
    EXPECT_EQ(s.how, c.how);
    EXPECT_EQ(s.records, c.records);
    EXPECT_EQ(s.dropped, c.dropped);
    EXPECT_EQ(seen, c.records);
    if (c.how != kind::not_journal) {
      EXPECT_EQ(s.good_end, c.good_end);
    }
    EXPECT_EQ(s.why.empty(), c.how != kind::damaged && c.how != kind::not_journal) << s.why;
  }
}

TEST(JournalFormat, ScanReadsTheFieldsAsWritten) {
  std::vector<journal::entry> got;
  std::vector<std::vector<double>> params, results;  // the spans last for the call only
  const journal::scan_outcome s = journal::scan(whole, [&](const journal::entry& e) {
    got.push_back(e);
    params.emplace_back(e.params.begin(), e.params.end());
    results.emplace_back(e.result.begin(), e.result.end());
  });
  ASSERT_EQ(s.how, kind::journal);
  ASSERT_EQ(got.size(), 3u);
  const fields f[] = {f1(), f2(), f3()};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].generation, f[i].generation);
    EXPECT_EQ(got[i].job, f[i].job);
    EXPECT_EQ(got[i].when_ms, f[i].when_ms);
    EXPECT_EQ(got[i].program, f[i].program);
    EXPECT_EQ(got[i].host, f[i].host);
    EXPECT_EQ(params[i], f[i].params);
    EXPECT_EQ(results[i], f[i].result);
  }
  // The last mark read names its writer; a file without marks names none.
  EXPECT_EQ(s.holder_pid, 0);
  const journal::scan_outcome marked =
      journal::scan(header + mark(7, "a") + r1 + mark(31337, "node7") + r2, [](const journal::entry&) {});
  EXPECT_EQ(marked.records, 2u);
  EXPECT_EQ(marked.holder_pid, 31337);
  EXPECT_EQ(marked.holder_host, "node7");
}

// Salvage finds every whole record, whatever lies between, with its bytes.
TEST(JournalFormat, SalvageKeepsEveryWholeRecord) {
  struct salvage_case {
    const char* name;
    std::string bytes;
    std::vector<std::string> records;
    std::size_t skipped_spans;
  };
  const std::vector<salvage_case> cases = {
      {"whole", whole, {r1, r2, r3}, 0},
      {"garbage between", header + r1 + "xyz" + r2 + r3, {r1, r2, r3}, 1},
      {"a middle checksum torn", header + r1 + record(body_of(f2()), 1) + r3, {r1, r3}, 1},
      {"a bad first record, zeros, a tail", header + "JREC" + r1 + zeros(700) + r2 + "JR",
       {r1, r2}, 3},
      {"plausible heads", header + plausible_head(1027) + plausible_head(427) + r2 + r3,
       {r2, r3}, 1},
      {"not a journal", "x" + whole, {}, 0},
      {"marks passed over", header + m1 + r1 + m1 + r2 + m1, {r1, r2}, 0},
  };
  for (const salvage_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    const journal::salvage_outcome s =
        journal::salvage(c.bytes, [&](const journal::entry&, std::span<const char> r) {
          got.emplace_back(r.data(), r.size());
        });
    EXPECT_EQ(got, c.records);
    EXPECT_EQ(s.records, c.records.size());
    EXPECT_EQ(s.skipped_spans, c.skipped_spans);
  }
}

class JournalListing : public ::testing::Test {
 protected:
  run_result list(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {PLASMA_JOURNAL_LISTER};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, dir_.path(), 30);
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_.path() / name;
    write_file(p, bytes);
    return p;
  }
  static std::size_t columns(const std::string& row) {
    std::size_t n = 1;
    for (const char c : row) n += c == '\t';
    return n;
  }
  scratch_dir dir_{"journal-format"};
};

// Odd but whole records: each is one row of its columns, times before 1970
// and past 9999 are right, control bytes escaped, generations counted from 0.
TEST_F(JournalListing, EveryRecordIsOneRowWhateverItsBytes) {
  struct odd {
    const char* name;
    fields f;
    std::string row;  // the row expected
  };
  auto with = [](auto change) {
    fields f;
    change(f);
    return f;
  };
  const std::string rest = "\tkelp\t0\t1\t0.25\t3\t1.5\t2.5";
  const std::string when = "2023-11-14T22:13:20.000Z";
  const std::vector<odd> cases = {
      {"plain", {}, when + "\tnode1" + rest},
      {"1 ms before 1970", with([](fields& f) { f.when_ms = -1; }),
       "1969-12-31T23:59:59.999Z\tnode1" + rest},
      {"1 s before 1970", with([](fields& f) { f.when_ms = -1000; }),
       "1969-12-31T23:59:59.000Z\tnode1" + rest},
      {"1001 ms before 1970", with([](fields& f) { f.when_ms = -1001; }),
       "1969-12-31T23:59:58.999Z\tnode1" + rest},
      {"the year 1", with([](fields& f) { f.when_ms = -62135596800000; }),
       "0001-01-01T00:00:00.000Z\tnode1" + rest},
      {"the year 10000", with([](fields& f) { f.when_ms = 253402300800000; }),
       "+10000-01-01T00:00:00.000Z\tnode1" + rest},
      {"a NUL in the host", with([](fields& f) { f.host = std::string("a\0b", 3); }),
       when + "\ta\\0b" + rest},
      {"a tab, a line feed, a carriage return", with([](fields& f) { f.host = "t\tl\nc\r"; }),
       when + "\tt\\tl\\nc\\r" + rest},
      {"a backslash and other control bytes", with([](fields& f) { f.host = "b\\\x01\x1f\x7f"; }),
       when + "\tb\\\\\\x01\\x1f\\x7f" + rest},
      {"bytes past ASCII stay", with([](fields& f) { f.host = "h\xc3\xa9"; }),
       when + "\th\xc3\xa9" + rest},
      {"a tab in the program", with([](fields& f) { f.program = "k\telp"; }),
       when + "\tnode1\tk\\telp\t0\t1\t0.25\t3\t1.5\t2.5"},
      {"the fifth generation", with([](fields& f) { f.generation = 5; }),
       when + "\tnode1\tkelp\t4\t1\t0.25\t3\t1.5\t2.5"},
      {"the lowest generation", with([](fields& f) { f.generation = INT32_MIN; }),
       when + "\tnode1\tkelp\t-2147483649\t1\t0.25\t3\t1.5\t2.5"},
  };
  std::string bytes = header;
  for (const odd& c : cases) bytes += record(c.f);
  const run_result r = list({file("odd", bytes).string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), cases.size() + 1) << r.out;
  EXPECT_EQ(lines[0], "when\thost\tprogram\tgeneration\tjob\tfitness\tfigure\tx1\tx2");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(lines[i + 1], cases[i].row);
    EXPECT_EQ(columns(lines[i + 1]), 9u);
  }
}

// What the listing does with files that are not whole, and the two ways of
// getting the whole records out of a damaged one; the file stays as it was.
TEST_F(JournalListing, DamagedCutShortAndSalvaged) {
  const std::string damaged = header + r1 + "xyz" + r2 + r3;
  const fs::path bad = file("bad", damaged);
  const std::string damage = "is damaged: record 2 at byte " + std::to_string(16 + r1.size()) +
                             " is not whole, and whole records follow it (the first at byte " +
                             std::to_string(16 + r1.size() + 3) + ")";

  run_result r = list({bad.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "plasma_journal: " + bad.string() + ": " + damage +
                       " (plasma_journal --salvage lists its whole records)\n");

  r = list({"--salvage", bad.string()});
  EXPECT_EQ(r.status, 3);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(columns(lines[2]), 7u + 500u);
  EXPECT_EQ(r.err, "plasma_journal: " + bad.string() + ": " + damage +
                       "; 3 whole records listed, 3 bytes in 1 place skipped\n");

  const fs::path copy = dir_.path() / "copy";
  r = list({"--copy-to", copy.string(), bad.string()});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("; 3 whole records copied, 3 bytes in 1 place skipped"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(copy), whole);
  EXPECT_EQ(read_file(bad), damaged);

  r = list({"--copy-to", copy.string(), bad.string()});
  EXPECT_EQ(r.status, 1) << "an existing file is never overwritten";
  EXPECT_NE(r.err.find("File exists"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(copy), whole);

  // A tail cut short is noted, listed without it, and copied without it.
  const fs::path cut = file("cut", whole + r1.substr(0, 20) + zeros(4096));
  r = list({cut.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines_of(r.out).size(), 4u);
  EXPECT_EQ(r.err, "plasma_journal: " + cut.string() + ": its last record, cut short at byte " +
                       std::to_string(whole.size()) + ", is not listed\n");
  r = list({"--copy-to", (dir_.path() / "copy2").string(), cut.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_.path() / "copy2"), whole);

  // A tail that had not been synced is noted and not listed, as a master drops it.
  const fs::path torn = file("torn", header + m1 + r1 + zeros(100) + r2 + r3);
  r = list({torn.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines_of(r.out).size(), 2u);
  EXPECT_EQ(r.err, "plasma_journal: " + torn.string() + ": what follows byte " +
                       std::to_string(16 + m1.size() + r1.size()) +
                       " had not been synced to disk and is not whole; its 2 whole records are "
                       "not listed (a master drops them)\n");

  const fs::path head = file("head", header.substr(0, 9));
  r = list({head.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "when\thost\tprogram\tgeneration\tjob\tfitness\tfigure\n");
  EXPECT_EQ(r.err, "plasma_journal: " + head.string() +
                       ": its header is cut short (9 bytes); it holds no record\n");

  const fs::path foreign = file("foreign", "x" + whole);
  for (const char* option : {"--salvage", ""}) {
    r = list(*option ? std::vector<std::string>{option, foreign.string()}
                     : std::vector<std::string>{foreign.string()});
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_NE(r.err.find("is not a journal"), std::string::npos) << r.err;
  }

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--bogus", bad.string()}, {"--salvage"}, {bad.string(), bad.string()},
           {"--salvage", "--copy-to", copy.string(), bad.string()}, {"--copy-to", copy.string()}}) {
    r = list(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.err.rfind("usage: plasma_journal", 0), 0u) << r.err;
  }
}

// The master's opening of the file: a tail cut short (or not synced) is
// dropped with a note and cut off the file, then the master's sync mark
// goes after what stays; damage, foreign files, links and a file locked by
// another master are refused with the file left as it was.
TEST(JournalOpen, KeepsCutsBackOrRefuses) {
  scratch_dir dir("journal-open");
  const fs::path path = dir.path() / "j";
  const fs::path target = dir.path() / "target";
  const std::string w = std::to_string(whole.size());
  const std::string note = "plasma journal " + path.string() + ": ";
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  enum class setup { file, missing, link, locked };
  struct open_case {
    const char* name;
    std::string bytes;
    int status;
    std::string err;    // standard error, whole
    std::string after;  // the file after, before the opening master's mark (none when refused)
    setup how = setup::file;
  };
  const std::string damaged = header + r1 + zeros(64) + r2;
  const std::string torn = header + m1 + r1 + zeros(4096) + r2 + r3;
  const std::string held = header + r1 + mark(31337, "node7");
  const std::string refused_zeros = note + "is not a journal (it holds zero bytes only); left as it is\n";
  const std::vector<open_case> cases = {
      {"whole", whole, 0, "", whole},
      {"missing", "", 0, "", header, setup::missing},
      {"4096 zeros after the last record", whole + zeros(4096), 0,
       note + "its last record, cut short at byte " + w +
           " (4096 bytes), is dropped; the 3 records before it count\n",
       whole},
      {"a cut record padded with zeros", whole + r1.substr(0, 20) + zeros(7), 0,
       note + "its last record, cut short at byte " + w +
           " (27 bytes), is dropped; the 3 records before it count\n",
       whole},
      {"the header cut", header.substr(0, 5), 0,
       note + "its header, cut short (5 bytes), is dropped; it starts again as a new journal\n",
       header},
      {"torn after its last sync mark", torn, 0,
       note + "what follows byte " + std::to_string(16 + m1.size() + r1.size()) + " (" +
           std::to_string(torn.size() - 16 - m1.size() - r1.size()) +
           " bytes, 2 whole records among them) had not been synced to disk and is not whole: it "
           "is dropped; the 1 records before it count\n",
       header + m1 + r1},
      {"zeros only", zeros(4096), 1, refused_zeros, ""},
      {"damaged", damaged, 1,
       note + "is damaged: record 2 at byte " + std::to_string(16 + r1.size()) +
           " is not whole, and whole records follow it (the first at byte " +
           std::to_string(16 + r1.size() + 64) + "); left as it is (plasma_journal --copy-to NEW " +
           path.string() + " copies its whole records to a new journal NEW to go on with)\n",
       ""},
      {"not a journal", "x" + whole, 1,
       note + "is not a journal (it does not begin with \"PLASMA-JOURNAL1\"); left as it is\n", ""},
      {"a link to a file of zero bytes", zeros(4096), 1,
       note + "is a symbolic link; a journal is never opened through one (name the file itself); "
              "left as it is\n",
       "", setup::link},
      {"a link to nowhere", "", 1,
       note + "is a symbolic link; a journal is never opened through one (name the file itself); "
              "left as it is\n",
       "", setup::link},
      {"locked by another master", held, 1,
       note + "is in use by another master (it is locked by process 31337 on host node7); left as "
              "it is\n",
       "", setup::locked},
  };
  for (const open_case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    fs::remove(target);
    int lock_fd = -1;
    switch (c.how) {
      case setup::file: write_file(path, c.bytes); break;
      case setup::missing: break;
      case setup::link:
        if (!c.bytes.empty()) write_file(target, c.bytes);
        fs::create_symlink(target, path);
        break;
      case setup::locked:
        write_file(path, c.bytes);
        lock_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
        break;
    }
    const run_result r = run({JOURNAL_OPEN}, dir.path(), 30, {"PLASMA_JOURNAL=" + path.string()});
    if (lock_fd >= 0) ::close(lock_fd);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    if (c.how == setup::link) {
      EXPECT_TRUE(fs::is_symlink(path));
      EXPECT_EQ(fs::exists(target), !c.bytes.empty()) << "nothing made where the link points";
      if (!c.bytes.empty()) {
        EXPECT_EQ(read_file(target), c.bytes);
      }
      continue;
    }
    const std::string now = read_file(path);
    if (c.status != 0) {
      EXPECT_EQ(now, c.bytes) << "a refused file is left as it is";
      continue;
    }
    // What stays, then one sync mark naming the opening master's host.
    const std::string m = mark(0, host);
    ASSERT_EQ(now.size(), c.after.size() + m.size());
    EXPECT_EQ(now.substr(0, c.after.size()), c.after);
    EXPECT_EQ(now.substr(c.after.size(), 4), "JSYN");
    const journal::scan_outcome s = journal::scan(now, [](const journal::entry&) {});
    EXPECT_EQ(s.how, kind::journal);
    EXPECT_GT(s.holder_pid, 0);
    EXPECT_EQ(s.holder_host, host);
    if (c.how == setup::missing) {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new journal is the user's alone";
    }
  }
}

}  // namespace
