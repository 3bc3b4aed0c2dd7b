// Task start-up: myinit run as a process of its own (script_worker start) on a
// private daemon, with the output folder's variable set in many ways; dir
// and envarc on their own.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "communicate/communicate.h"
#include "layer_master.h"

namespace {

namespace fs = std::filesystem;
using namespace communicate;
using layer_test::record;

constexpr const char* var = "EXT_OUTDIR";
const std::string_view too_long = "ERROR - sub. openf: incompatible string length ";
const std::string_view not_set = "ERROR - sub. openf: env. var does not exist ";
const std::string_view open_error = "ERROR - sub. openf: envarc mkdir error  ";
const std::string_view mkdir_error = "ERROR - sub. openf:Problem mkdir ";

class StartUp : public layer_test::master {
 protected:
  void SetUp() override {
    master::SetUp();
    // Short: the folder's path is part of values that must fit 70 characters.
    cwd = layer_test::daemon().dir() + "/t";
    fs::create_directories(cwd);
  }
  void TearDown() override {
    unsetenv(var);
    master::TearDown();
  }

  // script_worker start <exec> EXT_OUTDIR, in cwd, with the variable as given
  // (unset when value is null).
  test_support::run_result start(const std::string& exec, const char* value) {
    if (value) setenv(var, value, 1);
    else unsetenv(var);
    auto r = test_support::run({test_support::bin_dir() + "/script_worker", "start", exec, var},
                               cwd, 30);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }

  // The one file in folder, by name.
  static std::string only_file(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    EXPECT_EQ(names.size(), 1u) << folder;
    return names.empty() ? "" : names[0];
  }

  // What myinit and the program write to a per-task file at path.
  static std::string per_task_records(const std::string& path) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::int32_t no_parent = PvmNoParent;
    return record({"FILE OPENED:", fixed_text<100>::from(path)}) + record({"hey"}) +
           record({"This computer =", name30::from(host)}) + record({"mptid=", no_parent}) +
           record({"after myinit"});
  }

  std::string cwd;
};

TEST_F(StartUp, ExistingFolderWithAndWithoutFinalSlashGetsThePerTaskFile) {
  const std::string out = cwd + "/out";
  fs::create_directories(out);
  for (const std::string& value : {out, out + "/"}) {
    SCOPED_TRACE(value);
    const auto r = start("script_worker", value.c_str());
    EXPECT_EQ(r.out, "");
    const std::string name = only_file(out);
    ASSERT_TRUE(name.starts_with("script_worker_std")) << name;
    const std::string tid = name.substr(std::string("script_worker_std").size());
    ASSERT_FALSE(tid.empty());
    EXPECT_EQ(tid.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_EQ(test_support::read_file(out + "/" + name), per_task_records(out + "/" + name));
    EXPECT_FALSE(fs::exists(cwd + "/fort.99"));
    fs::remove(out + "/" + name);
  }
}

TEST_F(StartUp, MissingFolderIsCreatedOwnerOnly) {
  umask(022);
  const std::string out = cwd + "/new";
  const auto r = start("script_worker", out.c_str());
  EXPECT_EQ(r.out, "dperrno = 2 \n");
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const std::string name = only_file(out);
  EXPECT_EQ(test_support::read_file(out + "/" + name), per_task_records(out + "/" + name));
}

// The cases that end the task before a per-task file exists: one record in
// fort.99 of its working folder, exit status 0.
TEST_F(StartUp, FailuresGoToFort99AndEndTheTask) {
  const std::string file = cwd + "/plain";
  test_support::run({"/usr/bin/touch", file}, cwd, 10);
  const std::string base = cwd + "/x";
  const std::string len71 = base + std::string(71 - base.size(), 'y');
  const std::string len70 = base + std::string(70 - base.size(), 'y');
  const std::string no_parent = cwd + "/none/sub";
  // Missing to opendir, yet there to mkdir: nothing a directory can be made of.
  const std::string dangling = cwd + "/dangling";
  fs::create_symlink(cwd + "/nowhere", dangling);
  const std::int32_t m1 = -1, m2 = -2, m3 = -3, m4 = -4;
  struct row {
    const char* what;
    const char* value;   // null: not set
    std::string stdout_text, fort99;
  };
  const std::vector<row> rows = {
      {"unset", nullptr, "", record({not_set, m2})},
      {"empty", "", "dperrno = 2 \n",
       record({mkdir_error, fixed_text<100>::from(std::strerror(ENOENT)), " ", m4})},
      {"blanks", "   ", "", record({not_set, m2})},
      {"71 characters", len71.c_str(), "", record({too_long, m1})},
      {"70 characters without a final /", len70.c_str(), "", record({too_long, m1})},
      {"a regular file", file.c_str(), "dperrno = " + std::to_string(ENOTDIR) + " \n",
       record({open_error, fixed_text<100>::from(std::strerror(ENOTDIR)), " ", m3})},
      {"missing parent", no_parent.c_str(), "dperrno = 2 \n",
       record({mkdir_error, fixed_text<100>::from(std::strerror(ENOENT)), " ", m4})},
      {"dangling link", dangling.c_str(), "dperrno = 2 \n",
       record({mkdir_error, fixed_text<100>::from(std::strerror(EEXIST)), " ", m4})},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto res = start("script_worker", r.value);
    EXPECT_EQ(res.out, r.stdout_text);
    EXPECT_EQ(test_support::read_file(cwd + "/fort.99"), r.fort99);
    EXPECT_FALSE(fs::exists(cwd + "/fort.1"));
    fs::remove(cwd + "/fort.99");
  }
  // Nothing was created for the refused values.
  EXPECT_FALSE(fs::exists(len70));
  EXPECT_FALSE(fs::exists(len71));
  EXPECT_FALSE(fs::exists(cwd + "/none"));
}

// The tasks of a run start together and find the folder missing together:
// all but the first to create it must take it as created.
TEST_F(StartUp, TasksStartingTogetherShareTheFolderTheyCreate) {
  const std::string out = cwd + "/shared";
  setenv(var, out.c_str(), 1);
  setenv("PVM_EXPORT", var, 1);
  constexpr int n = 12;
  std::vector<int> tids(n, 0);
  char a0[] = "start", a1[] = "script_worker", a2[] = "EXT_OUTDIR";
  char* argv[] = {a0, a1, a2, nullptr};
  const int started = pvm_spawn(const_cast<char*>("script_worker"), argv, PvmTaskDefault,
                                const_cast<char*>(""), n, tids.data());
  unsetenv("PVM_EXPORT");
  ASSERT_EQ(started, n);
  ASSERT_EQ(test_support::pvm_daemon::wait_no_other_tasks(30), 0);
  for (int tid : tids)
    EXPECT_TRUE(fs::exists(out + "/script_worker_std" + std::to_string(tid))) << tid;
  EXPECT_EQ(test_support::read_file(layer_test::daemon().run_dir() + "/fort.99"), "");
}

TEST_F(StartUp, SeventyCharactersEndingInSlashAreAccepted) {
  const std::string base = cwd + "/d";
  const std::string len70 = base + std::string(69 - base.size(), 'y') + "/";
  ASSERT_EQ(len70.size(), 70u);
  const auto r = start("w", len70.c_str());
  EXPECT_EQ(r.out, "dperrno = 2 \n");
  const std::string name = only_file(len70);
  EXPECT_TRUE(name.starts_with("w_std")) << name;
  EXPECT_EQ(test_support::read_file(len70 + name), per_task_records(len70 + name));
}

TEST_F(StartUp, FileNameIsCutAt30AndAnEarlierFileIsReplaced) {
  const std::string out = cwd + "/out";
  fs::create_directories(out);

  // 20 characters, "_std" and a 6-digit task id fill the name exactly.
  const std::string exec20(20, 'e');
  start(exec20, out.c_str());
  std::string name = only_file(out);
  EXPECT_EQ(name.size(), 30u) << name;
  EXPECT_TRUE(name.starts_with(exec20 + "_std")) << name;
  fs::remove(out + "/" + name);

  // 26 characters leave no room for the id: every run of this name writes
  // the same file, and a run replaces what an earlier one left there.
  const std::string exec26 = "abcdefghijklmnopqrstuvwxyz";
  const std::string path = out + "/" + exec26 + "_std";
  {
    std::ofstream old(path);
    for (int k = 0; k < 50; ++k) old << "a record of an earlier run, longer than any of this one\n";
  }
  start(exec26, out.c_str());
  EXPECT_EQ(only_file(out), exec26 + "_std");
  EXPECT_EQ(test_support::read_file(path), per_task_records(path));
}

// Nothing written where others could make it land elsewhere: a folder
// others may write in (unless sticky) or that another user owns is refused;
// the file is never opened through a link planted at its name; in a sticky
// shared folder it must be new. A 26-character name leaves no room for the
// task id, so the file's name is known before the task starts.
TEST_F(StartUp, UnsafeFoldersAndPlantedLinksAreRefused) {
  const std::string exec26 = "abcdefghijklmnopqrstuvwxyz";
  const std::string out = cwd + "/o", target = cwd + "/target", name = exec26 + "_std";
  const std::int32_t m3 = -3;
  auto refused_folder = [&](const char* why) {
    return record({open_error, fixed_text<100>::from(why), " ", m3});
  };
  const std::string opening = record({"ERROR - sub. openf opening file ", fixed_text<100>::from(out + "/" + name)});
  enum class plant { nothing, link, file };
  struct row {
    const char* what;
    mode_t mode;
    bool other_owner;
    plant planted;
    std::string fort99, fort1, err;   // what the task leaves; "" with fort1 "": it starts
  };
  const std::vector<row> rows = {
      {"writable by all", 0777, false, plant::nothing,
       refused_folder("folder writable by others, not sticky: use one of your own, mode 700"), "", ""},
      {"writable by the group", 0770, false, plant::nothing,
       refused_folder("folder writable by others, not sticky: use one of your own, mode 700"), "", ""},
      {"another user's", 0755, true, plant::nothing,
       refused_folder("folder owned by another user, not sticky: use one of your own"), "", ""},
      {"sticky and shared, a link planted", 01777, false, plant::link, "", opening,
       "openf: " + out + "/" + name + ": a symbolic link, not followed\n"},
      {"sticky and shared, a file planted", 01777, false, plant::file, "", opening,
       "openf: " + out + "/" + name + ": File exists (a shared folder: the file must be new)\n"},
      {"own, a link planted", 0700, false, plant::link, "", opening,
       "openf: " + out + "/" + name + ": a symbolic link, not followed\n"},
      {"sticky and shared, nothing planted", 01777, false, plant::nothing, "", "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(out);
    fs::create_directory(out);
    test_support::write_file(target, "not the task's\n");
    if (r.planted == plant::link) fs::create_symlink(target, out + "/" + name);
    if (r.planted == plant::file) test_support::write_file(out + "/" + name, "not the task's\n");
    if (r.other_owner && chown(out.c_str(), 65534, 65534) != 0) {
      // Only root gives a folder away; another user cannot make this case.
      ASSERT_NE(geteuid(), 0u) << std::strerror(errno);
      continue;
    }
    ASSERT_EQ(chmod(out.c_str(), r.mode), 0);
    const auto res = start(exec26, out.c_str());
    EXPECT_EQ(res.err, r.err);
    EXPECT_EQ(test_support::read_file(cwd + "/fort.99"), r.fort99);
    EXPECT_EQ(test_support::read_file(cwd + "/fort.1"), r.fort1);
    EXPECT_EQ(test_support::read_file(target), "not the task's\n");
    if (r.planted == plant::file) {
      EXPECT_EQ(test_support::read_file(out + "/" + name), "not the task's\n");
    }
    if (r.fort99.empty() && r.fort1.empty()) {
      EXPECT_EQ(test_support::read_file(out + "/" + name), per_task_records(out + "/" + name));
    } else if (r.planted == plant::nothing) {
      EXPECT_TRUE(fs::is_empty(out)) << "a refused folder gets no file";
    }
    fs::remove(cwd + "/fort.99");
    fs::remove(cwd + "/fort.1");
  }
  fs::remove_all(out);
}

// ---- dir and envarc on their own -------------------------------------------

TEST(Dir, JoinsTheTrimmedFolderAndTheLeftAdjustedName) {
  struct row {
    std::string a, b, want;
  };
  const std::vector<row> rows = {
      {"/tmp/run/", "kelp_std262146", "/tmp/run/kelp_std262146"},
      {"  /tmp/run/   ", "   kelp  ", "/tmp/run/kelp"},
      {"", "", ""},
      {std::string(90, 'd'), std::string(30, 'n'), std::string(90, 'd') + std::string(10, 'n')},
      {std::string(120, 'd'), "n", std::string(100, 'd')},
  };
  for (const row& r : rows)
    EXPECT_EQ(dir(r.a, r.b).view(), fixed_text<100>::from(r.want).view()) << r.a << "|" << r.b;
}

class Envarc : public layer_test::master {
 protected:
  void TearDown() override {
    unsetenv("EXT_ENVARC");
    master::TearDown();
  }
  // envarc on the variable EXT_ENVARC (value null: unset) with a directory
  // text of dirlen and a message text of errlen characters.
  std::int32_t call(const char* value, int dirlen, int errlen = 20) {
    if (value) setenv("EXT_ENVARC", value, 1);
    else unsetenv("EXT_ENVARC");
    dirtext.assign(dirlen, '#');
    errtext.assign(errlen, '#');
    std::int32_t stat = 12345;
    const char name[] = "EXT_ENVARC and what follows";
    envarc(name, 10, dirtext.data(), dirlen, stat, errtext.data(), errlen);
    return stat;
  }
  static std::string padded(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
  }
  std::string dirtext, errtext;
};

TEST_F(Envarc, StatusesAndTexts) {
  // Relative names are taken in this process's working folder.
  EXPECT_EQ(call(nullptr, 8), -2);
  EXPECT_EQ(dirtext, padded("", 8));
  EXPECT_EQ(errtext, padded("", 20));
  EXPECT_EQ(call("  ", 8), -2);
  // Only an unset variable is not set: an empty value names a folder that
  // cannot be opened or made.
  EXPECT_EQ(call("", 8), -4);
  EXPECT_EQ(dirtext, padded("", 8));
  EXPECT_EQ(errtext, padded(std::strerror(ENOENT), 20).substr(0, 20));

  // The directory text must hold the final "/" too.
  EXPECT_EQ(call("abcdefgh", 8), -1);
  EXPECT_FALSE(fs::exists("abcdefgh"));
  EXPECT_EQ(call("abcdefghi/", 8), -1);
  EXPECT_EQ(call("abcdefg/", 8), 0);
  EXPECT_EQ(dirtext, "abcdefg/");
  EXPECT_TRUE(fs::is_directory("abcdefg"));
  EXPECT_EQ(call("abcdefg", 8), 0);       // exists now; the "/" fits after it
  EXPECT_EQ(dirtext, "abcdefg ");

  // Trailing blanks do not count.
  EXPECT_EQ(call("abcdefg    ", 8), 0);
  EXPECT_EQ(dirtext, "abcdefg ");

  // The message text is cut at its width.
  std::ofstream("plainfile") << "x";
  EXPECT_EQ(call("plainfile", 40, 5), -3);
  EXPECT_EQ(errtext, std::string(std::strerror(ENOTDIR)).substr(0, 5));
  EXPECT_EQ(dirtext, padded("", 40));
  EXPECT_EQ(call("nofolder/sub", 40, 60), -4);
  EXPECT_EQ(errtext, padded(std::strerror(ENOENT), 60));
}

}  // namespace
