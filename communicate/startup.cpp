// Task start-up of a worker: its own and its parent's task ids, the parent
// registered as a group of one, and unit 1 connected to a per-task output
// file "<exec>_std<task id>" in the directory named by an environment
// variable (created, owner-only, when missing).
//
// Others must not be able to make that file anything but the task's own: an
// existing folder is used only when this user owns it and no one else may
// write in it, or when it is sticky (as /tmp), where no one may remove or
// rename another's file and the task's file is made new (O_EXCL). The file
// is never opened through a symbolic link (O_NOFOLLOW).
#include <dirent.h>
#include <fcntl.h>
#include <pvm3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "communicate/communicate.h"
#include "layer_state.h"
#include "records/records.h"

extern char** environ;

namespace communicate {

using namespace detail;

namespace {

const fixed_text<4> strng = fixed_text<4>::from("_std");
fixed_text<30> fname;
fixed_text<30> mycomp;
fixed_text<70> workdir;
fixed_text<100> errorstr;
fixed_text<100> cffoo;
// The last folder envarc accepted is sticky and others may write in it: the
// file in it must be made new.
bool shared_folder = false;

// Status records of openf; their trailing blanks are part of the text.
constexpr std::string_view too_long = "ERROR - sub. openf: incompatible string length ";
constexpr std::string_view not_set = "ERROR - sub. openf: env. var does not exist ";
constexpr std::string_view open_error = "ERROR - sub. openf: envarc mkdir error  ";
constexpr std::string_view mkdir_error = "ERROR - sub. openf:Problem mkdir ";
constexpr std::string_view trap = "ERROR - sub. openf:TRAP -99 ";
constexpr std::string_view file_error = "ERROR - sub. openf opening file ";
static_assert(too_long.size() == 47 && not_set.size() == 44 && open_error.size() == 40 &&
              mkdir_error.size() == 33 && trap.size() == 28 && file_error.size() == 32);

// Leading blanks moved to the end.
template <int N>
void left_adjust(fixed_text<N>& t) {
  const auto first = std::find_if(t.c, t.c + N, [](char ch) { return ch != ' '; });
  std::rotate(t.c, first, t.c + N);
}

std::string_view strip_leading(std::string_view s) {
  const auto k = s.find_first_not_of(' ');
  return k == std::string_view::npos ? std::string_view{} : s.substr(k);
}

std::string_view strip_trailing(std::string_view s) {
  const auto k = s.find_last_not_of(' ');
  return k == std::string_view::npos ? std::string_view{} : s.substr(0, k + 1);
}

// The value of the environment variable whose name is the first len
// characters of name, or nullptr when it is not set.
const char* lookup(const char* name, std::int32_t len) {
  if (len <= 0 || std::memchr(name, '=', static_cast<std::size_t>(len)) != nullptr)
    return nullptr;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, name, static_cast<std::size_t>(len)) == 0 && (*e)[len] == '=')
      return *e + len + 1;
  }
  return nullptr;
}

void copy_into(char* field, std::int32_t width, std::string_view s) {
  std::copy_n(s.data(), std::min<std::size_t>(s.size(), static_cast<std::size_t>(width)), field);
}

// Why an existing folder is not safe to make files in (nullptr: it is),
// and whether it is shared (sticky, others may write).
const char* unsafe_folder(const char* path, bool& shared) {
  struct stat st {};
  shared = false;
  if (stat(path, &st) != 0) return nullptr;  // the open that follows says why
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (st.st_uid == geteuid() && !others_write) return nullptr;
  if ((st.st_mode & S_ISVTX) != 0) {
    shared = others_write || st.st_uid != geteuid();
    return nullptr;
  }
  return others_write ? "folder writable by others, not sticky: use one of your own, mode 700"
                      : "folder owned by another user, not sticky: use one of your own";
}

}  // namespace

void myinit(const name30& exec, const name30& parent, const fixed_text<70>& envstring) {
  mytid = pvm_mytid();
  mptid = pvm_parent();
  tid_list parent_tid{};
  parent_tid(0) = mptid;
  add2p_info(parent, 1, parent_tid);

  records::write_fixed_to(std::span<char>(cmytid.c, 10), "(i10)", {mytid});
  left_adjust(cmytid);

  fname = fixed_text<30>::blank();
  char* out = fname.c;
  char* const end = fname.c + 30;
  for (std::string_view part : {strip_trailing(strip_leading(exec.view())), strng.view(),
                                cmytid.view()}) {
    const auto n = std::min<std::ptrdiff_t>(std::ssize(part), end - out);
    out = std::copy_n(part.data(), n, out);
  }

  openf(1, fname, envstring);
  records::write_free(1, {"hey"});
  getcompname(mycomp);
  left_adjust(mycomp);
  records::write_free(1, {"This computer =", mycomp});
  records::write_free(1, {"mptid=", mptid});
  records::fbuff();
}

void openf(const std::int32_t& unitnum, const name30& ctemp, const fixed_text<70>& envstring) {
  const std::int32_t envlen = envstring.len_trim();
  records::fbuff();
  std::int32_t flg = 0;
  envarc(envstring.c, envlen, workdir.c, 70, flg, errorstr.c, 100);
  switch (flg) {
    case -1: records::end_with(99, {too_long, flg});
    case -2: records::end_with(99, {not_set, flg});
    case -3: records::end_with(99, {open_error, errorstr, " ", flg});
    case -4: records::end_with(99, {mkdir_error, errorstr, " ", flg});
    case -99: records::end_with(1, {trap});
    default: break;
  }

  // envarc accepts only values that leave room for the final "/" and have at
  // least one character that is not a blank (an empty value fails there).
  const std::int32_t wlen = workdir.len_trim();
  if (wlen >= 1 && wlen < 70 && workdir(wlen) != '/') workdir(wlen + 1) = '/';
  cffoo = dir(workdir.view(), ctemp.view());

  records::close(unitnum);
  // The file is made (or found) here first, never through a link planted at
  // its name; in a shared folder it must not exist yet.
  const std::string path(cffoo.trimmed());
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC |
                            (shared_folder ? O_EXCL : 0),
                        0666);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    const bool link = (e == ELOOP || e == EEXIST) && lstat(path.c_str(), &st) == 0 &&
                      S_ISLNK(st.st_mode);
    std::fprintf(stderr, "openf: %s: %s%s\n", path.c_str(),
                 link ? "a symbolic link, not followed" : std::strerror(e),
                 !link && e == EEXIST ? " (a shared folder: the file must be new)" : "");
    std::fflush(stderr);
    records::end_with(1, {file_error, cffoo});
  }
  ::close(fd);
  std::int32_t ios = 0;
  records::open(unitnum, cffoo.trimmed(), ios);
  if (ios != 0) records::end_with(1, {file_error, cffoo});
  records::write_free(1, {"FILE OPENED:", cffoo});
  records::fbuff();
}

fixed_text<100> dir(std::string_view string1, std::string_view string2) {
  fixed_text<100> path = fixed_text<100>::blank();
  const std::string_view head = strip_trailing(strip_leading(string1));
  const std::string_view tail = strip_leading(string2);
  const std::size_t n1 = std::min<std::size_t>(head.size(), 100);
  std::copy_n(head.data(), n1, path.c);
  std::copy_n(tail.data(), std::min<std::size_t>(tail.size(), 100 - n1), path.c + n1);
  return path;
}

void envarc(const char* varname, const std::int32_t& varlen, char* dirtext,
            const std::int32_t& dirlen, std::int32_t& stat, char* errtext,
            const std::int32_t& errlen) {
  stat = -99;
  std::fill_n(dirtext, std::max(dirlen, 0), ' ');
  std::fill_n(errtext, std::max(errlen, 0), ' ');

  const char* raw = lookup(varname, varlen);
  if (raw == nullptr) {
    stat = -2;
    return;
  }
  // Trailing blanks cannot be carried in a blank-padded directory text, so
  // they do not count; a value of blanks alone names no directory. An empty
  // value goes on to the open and the creation, which fail.
  const std::string_view value = strip_trailing(raw);
  if (value.empty() && *raw != '\0') {
    stat = -2;
    return;
  }
  // The directory text must also hold the "/" that ends it.
  const bool room = std::ssize(value) < dirlen ||
                    (std::ssize(value) == dirlen && (value.empty() || value.back() == '/'));
  if (!room || std::ssize(value) >= PATH_MAX) {
    stat = -1;
    return;
  }
  char path[PATH_MAX];
  std::copy_n(value.data(), value.size(), path);
  path[value.size()] = '\0';

  shared_folder = false;
  errno = 0;
  DIR* d = opendir(path);
  const int e = errno;
  if (d != nullptr) {
    closedir(d);
    if (const char* why = unsafe_folder(path, shared_folder)) {
      copy_into(errtext, errlen, why);
      stat = -3;
      return;
    }
    copy_into(dirtext, dirlen, value);
    stat = 0;
    return;
  }
  std::printf("dperrno = %d \n", e);
  if (e != ENOENT) {
    copy_into(errtext, errlen, std::strerror(e));
    stat = -3;
    return;
  }
  if (mkdir(path, 0700) != 0) {
    const int made = errno;
    // The tasks of a run start together and share the folder: another task
    // may have created it since it was found missing. That is success.
    if (made == EEXIST) {
      if (DIR* again = opendir(path)) {
        closedir(again);
        if (const char* why = unsafe_folder(path, shared_folder)) {
          copy_into(errtext, errlen, why);
          stat = -3;
          return;
        }
        copy_into(dirtext, dirlen, value);
        stat = 0;
        return;
      }
    }
    copy_into(errtext, errlen, std::strerror(made));
    stat = -4;
    return;
  }
  // A umask that takes owner bits away must not leave the folder unusable.
  chmod(path, 0700);
  stat = 0;
  copy_into(dirtext, dirlen, value);
}

}  // namespace communicate
