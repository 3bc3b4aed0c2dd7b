// Scratch folders: made fresh under the system's temporary folder (short
// enough for a PVM socket path) and removed with everything in them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

// A fresh, empty folder /tmp/<tag>-XXXXXX that the caller removes.
std::filesystem::path make_temp_dir(const std::string& tag);

// A fresh folder for as long as the object lives. With enter, the process
// works in it meanwhile and returns to its former folder at the end.
class scratch_dir {
 public:
  explicit scratch_dir(const std::string& tag = "scratch", bool enter = false);
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_, old_;
};

// Each test of a fixture derived from this works in a scratch folder.
class in_scratch_dir : public ::testing::Test {
 protected:
  void SetUp() override { dir_.emplace("test", true); }
  void TearDown() override { dir_.reset(); }
  std::optional<scratch_dir> dir_;
};

}  // namespace test_support
