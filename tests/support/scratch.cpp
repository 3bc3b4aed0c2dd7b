/*
 * Makes uniquely named folders under /tmp, and ties one to the lifetime of an object that can also
 * work inside it.
 */
#include "support/scratch.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

namespace test_support {

std::filesystem::path make_temp_dir(const std::string& tag) {
  std::string templ = "/tmp/" + tag + "-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  return templ;
}

scratch_dir::scratch_dir(const std::string& tag, bool enter) : dir_(make_temp_dir(tag)) {
  if (!enter) return;
  old_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  // Goes back before the folder is removed; the error code keeps the destructor from throwing.
  if (!old_.empty()) std::filesystem::current_path(old_, ec);
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace test_support
