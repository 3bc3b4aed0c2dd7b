// Helpers of the record layer's tests: a scratch folder to work in, and the
// contents of a file.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <initializer_list>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "records/records.h"

namespace records_test {

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// A folder of its own, made fresh under the system's temporary folder; the
// process's current folder is moved there and back, and the folder removed.
class scratch_dir {
 public:
  scratch_dir() {
    char tmpl[] = "/tmp/records_test_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir_ = tmpl;
    old_ = getcwd(nullptr, 0);
    if (chdir(dir_.c_str()) != 0) std::abort();
  }
  ~scratch_dir() {
    if (old_) {
      [[maybe_unused]] int rc = chdir(old_);
      free(old_);
    }
    std::string cmd = "rm -rf '" + dir_ + "'";
    [[maybe_unused]] int rc = system(cmd.c_str());
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
  char* old_ = nullptr;
};

// Each test of a fixture derived from this works in a scratch folder.
class scratch : public ::testing::Test {
 protected:
  void SetUp() override { dir_.emplace(); }
  void TearDown() override { dir_.reset(); }
  std::optional<scratch_dir> dir_;
};

// The lines one free-form record makes, read back from the file it went to.
inline std::string free_record(std::initializer_list<records::item> items) {
  const std::string path = "/tmp/records_free_record." + std::to_string(getpid());
  records::open(77, path);
  records::write_free(77, items);
  records::close(77);
  std::string s = slurp(path);
  unlink(path.c_str());
  return s;
}

}  // namespace records_test
