// Helpers of the record layer's tests: a scratch folder to work in, and the
// contents of a file.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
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

// Each test works in a folder of its own, made fresh under the system's
// temporary folder; the process's current folder is moved there and back.
class scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/records_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (old_) {
      [[maybe_unused]] int rc = chdir(old_);
      free(old_);
    }
    std::string cmd = "rm -rf '" + dir_ + "'";
    [[maybe_unused]] int rc = system(cmd.c_str());
  }
  std::string dir_;
  char* old_ = nullptr;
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
