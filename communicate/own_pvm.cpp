// Which PVM a farm works on, and the private daemon it may start (own_pvm.h).
#include "own_pvm.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pvm3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern "C" {
extern char** environ;
// libpvm's own: this process's task id (-1 until it joins a daemon), and
// the folder of the daemons' address files, fixed at its first use.
extern int pvmmytid;
char* pvmgettmp();
}

namespace communicate::detail {

namespace {

// The daemon's task-exit notices while the farm's last tasks end; no message
// between tasks uses it.
constexpr int tasks_end_tag = 0x7fff0004;

// What the keeper runs: $1 the folder, $2 PVM_TMP, $3 PVM_VMID, $4 the uid.
// The daemon and its tasks have the folder for their PVM_TMP, so that every
// file they make (the daemon's socket, address file and log, a task's
// connection file, left when the task is killed while it joins) is in it;
// the master, whose PVM_TMP libpvm has read already, finds the daemon by a
// hard link to the address file that it makes in $2.
// The daemon runs with at most 1024 open files (see the note in
// scripts/pvm-up: each spawn closes every descriptor up to the limit).
// The daemon's pid goes to the master on standard output; then the keeper
// waits for the end of standard input (the master's pipe) and ends the
// daemon and its tasks. Not by a halt or SIGTERM: the daemon would then send
// SIGTERM to every task it still counts, the master too when the master's
// pvm_exit has not reached it yet. The daemon is killed first (it spawns no
// more), then the tasks it had started get SIGTERM (SIGKILL 10 s later, for
// one that stays), and the folder is removed, with the master's link to the
// address file when that is the daemon's own.
constexpr const char* keeper_script = R"sh(
export PVM_TMP="$1" PVM_VMID="$3"
: "${PVM_ROOT:=/usr/lib/pvm3}"
export PVM_ROOT
[ "$(id -u)" -ne 0 ] || export PVM_ALLOW_ROOT=1
pvmd=$(command -v pvmd) || pvmd=$PVM_ROOT/lib/pvmd
nofile=$(ulimit -Sn)
if [ "$nofile" = unlimited ] || [ "$nofile" -gt 1024 ]; then ulimit -Sn 1024; fi
"$pvmd" "$1/hostfile" </dev/null >"$1/pvmd.out" 2>&1 &
pid=$!
echo "$pid"
exec >/dev/null
cat >/dev/null
children() {
  if [ -r "/proc/$1/task/$1/children" ]; then cat "/proc/$1/task/"*/children 2>/dev/null; return; fi
  for s in /proc/[0-9]*/stat; do
    read -r line <"$s" 2>/dev/null || continue
    set -- "$1" ${line##*) }
    [ "$3" = "$1" ] && echo "${s#/proc/}" | sed 's,/stat,,'
  done
}
live() {
  for t in "$@"; do
    s=$(sed 's/.*) //' "/proc/$t/stat" 2>/dev/null) || continue
    [ "${s%% *}" = Z ] || return 0
  done
  return 1
}
tasks=$(children "$pid")
kill -KILL "$pid" 2>/dev/null
wait "$pid"
if [ -n "$tasks" ]; then
  kill -TERM $tasks 2>/dev/null
  n=0
  while live $tasks && [ "$n" -lt 200 ]; do sleep 0.05; n=$((n + 1)); done
  kill -KILL $tasks 2>/dev/null
fi
[ ! "$2/pvmd.$4.$3" -ef "$1/pvmd.$4.$3" ] || rm -f "$2/pvmd.$4.$3"
rm -rf "$1"
)sh";

own_pvm* current = nullptr;   // the daemon of this process's open farm

std::string text_of(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  std::string t = s.str();
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t;
}

bool executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

// The folder the daemon spawns the program from (ep=).
std::string program_folder(const std::string& program) {
  std::error_code ec;
  if (program.find('/') != std::string::npos) {
    const auto p = std::filesystem::absolute(program, ec);
    if (ec || !executable_file(p))
      throw farm_error("the worker program " + program + " is not an executable file");
    return p.parent_path().string();
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto p = std::filesystem::absolute(dir.empty() ? "." : dir, ec) / program;
    if (!ec && executable_file(p)) return p.parent_path().string();
  }
  throw farm_error("the worker program " + program +
                   " is not found on PATH; give its path (./" + program + ", or absolute)");
}

void must_not_hold_blanks(const std::string& folder, const char* what) {
  if (folder.find_first_of(" \t\n") != std::string::npos)
    throw farm_error(std::string("the ") + what + " " + folder +
                     " holds a blank, which a PVM host file cannot name; move it");
}

void set_or_unset(const char* name, bool had, const std::string& value) {
  if (had)
    setenv(name, value.c_str(), 1);
  else
    unsetenv(name);
}

bool ended(pid_t pid) {
  const std::string stat = text_of("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

}  // namespace

void forget_own_pvm_in_child() {
  if (current == nullptr || current->keeper_pipe_ < 0) return;
  close(current->keeper_pipe_);
  current->keeper_pipe_ = -1;
}

bool pvm_daemon_answers() {
  if (pvmmytid > 0) return true;
  std::string file = std::string(pvmgettmp()) + "/pvmd." + std::to_string(getuid());
  if (const char* vmid = std::getenv("PVM_VMID"); vmid != nullptr) file += std::string(".") + vmid;
  std::string address;
  std::getline(std::ifstream(file), address);
  if (address.empty()) return false;

  const int fd = address[0] == '/' ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)
                                   : socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int r = -1;
  if (address[0] == '/') {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (address.size() < sizeof a.sun_path) {
      std::memcpy(a.sun_path, address.c_str(), address.size() + 1);
      r = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
  } else {
    // "hex address:hex port", as the daemon writes it without a socket file.
    unsigned host = 0, port = 0;
    if (std::sscanf(address.c_str(), "%x:%x", &host, &port) == 2) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(host);
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      r = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
  }
  close(fd);
  return r == 0;
}

bool wants_own_pvm(pvm_choice choice) {
  switch (choice) {
    case pvm_choice::running: return false;
    case pvm_choice::private_daemon: return true;
    case pvm_choice::automatic: return !pvm_daemon_answers();
  }
  return false;
}

std::string own_pvm_name(const std::string& program) {
  const auto slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

std::unique_ptr<own_pvm> own_pvm::start(const std::string& program) {
  if (pvmmytid > 0)
    throw farm_error("this process is a task of a running PVM daemon already; a private daemon "
                     "needs a process that has not joined one (pvm=running joins it)");
  const std::string ep = program_folder(program);
  std::error_code ec;
  const std::string wd = std::filesystem::current_path(ec).string();
  if (ec) throw farm_error("the working folder cannot be named: " + ec.message());
  must_not_hold_blanks(ep, "worker program's folder");
  must_not_hold_blanks(wd, "working folder");

  std::unique_ptr<own_pvm> d(new own_pvm);
  const std::string tmp = pvmgettmp();
  std::string folder = tmp + "/plasma-pvm-XXXXXX";
  // The daemon's socket is FOLDER/pvmtmpNNNNNNN.0 (its pid, up to 7 digits):
  // a longer path than a socket address holds makes pvmd abort.
  if (folder.size() + std::strlen("/pvmtmp0000000.0") >= sizeof(sockaddr_un{}.sun_path))
    throw farm_error("PVM_TMP " + tmp + " is too long for a private PVM daemon: its socket, " +
                     folder + "/pvmtmpNNNNNNN.0, must stay under " +
                     std::to_string(sizeof(sockaddr_un{}.sun_path)) +
                     " bytes; point PVM_TMP at a shorter folder");
  if (mkdtemp(folder.data()) == nullptr)
    throw farm_error("a folder for a private PVM daemon cannot be made in " + tmp + ": " +
                     std::strerror(errno));
  d->folder_ = folder;
  d->vmid_ = std::filesystem::path(folder).filename().string();
  // Until the keeper runs, a failure removes the folder here.
  struct folder_guard {
    std::string path;
    ~folder_guard() {
      std::error_code e;
      if (!path.empty()) std::filesystem::remove_all(path, e);
    }
  } guard{folder};

  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string hostfile = "* ep=" + ep + " wd=" + wd + "\n" + host + "\n";
  const int hf = open((folder + "/hostfile").c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (hf < 0 || write(hf, hostfile.data(), hostfile.size()) != ssize_t(hostfile.size()) ||
      close(hf) != 0)
    throw farm_error("the private PVM daemon's host file cannot be written in " + folder);

  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) throw farm_error("no pipe for the private PVM daemon's keeper");
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw farm_error("no pipe for the private PVM daemon's keeper");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string uid = std::to_string(getuid());
  const char* argv[] = {"sh", "-c", keeper_script, "plasma-pvm-keeper", folder.c_str(),
                        tmp.c_str(), d->vmid_.c_str(), uid.c_str(), nullptr};
  const int spawned = posix_spawn(&d->keeper_, "/bin/sh", &actions, &attr,
                                  const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    throw farm_error(std::string("the private PVM daemon's keeper (/bin/sh) cannot start: ") +
                     std::strerror(spawned));
  }
  d->keeper_pipe_ = in[1];
  d->owner_ = getpid();
  guard.path.clear();   // the keeper's now
  static const int registered = pthread_atfork(nullptr, nullptr, forget_own_pvm_in_child);
  (void)registered;
  current = d.get();

  // The daemon's pid, then its address once it is ready.
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t got = read(out[0], &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') break;
    line += c;
  }
  close(out[0]);
  const pid_t pvmd = std::atoi(line.c_str());
  const std::string name = "/pvmd." + uid + "." + d->vmid_;
  const std::string own_address = folder + name;
  // pvmd prints its socket once it listens, then writes its address file.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pvmd > 0 && !ended(pvmd) && std::chrono::steady_clock::now() < until &&
         (text_of(folder + "/pvmd.out").empty() || access(own_address.c_str(), F_OK) != 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (pvmd <= 0 || ended(pvmd) || access(own_address.c_str(), F_OK) != 0) {
    // d's release has the keeper end whatever started and remove the folder.
    const std::string said = text_of(folder + "/pvmd.out");
    throw farm_error("the private PVM daemon did not start" +
                     (said.empty() ? std::string() : ": " + said));
  }
  // Where this process's libpvm looks for it. link() makes a new name or
  // fails: it never replaces nor follows what is there.
  if (link(own_address.c_str(), (tmp + name).c_str()) != 0) {
    const int e = errno;
    throw farm_error("the private PVM daemon's address file cannot be named in " + tmp + ": " +
                     std::strerror(e));
  }

  // This process joins it (its address file is PVM_TMP/pvmd.UID.PVM_VMID).
  const char* v = std::getenv("PVM_VMID");
  d->had_vmid_ = v != nullptr;
  d->old_vmid_ = v != nullptr ? v : "";
  const char* a = std::getenv("PVM_ALLOW_ROOT");
  d->had_allow_root_ = a != nullptr;
  d->old_allow_root_ = a != nullptr ? a : "";
  setenv("PVM_VMID", d->vmid_.c_str(), 1);
  if (geteuid() == 0) setenv("PVM_ALLOW_ROOT", "1", 1);
  return d;
}

own_pvm::~own_pvm() { release(); }

void own_pvm::release() noexcept {
  if (current == this) current = nullptr;
  if (keeper_pipe_ < 0 || getpid() != owner_) return;
  if (pvmmytid > 0) {
    // The process may be ending: what fails here is handled, and libpvm
    // need not say so on the caller's screen.
    pvm_setopt(PvmAutoErr, 0);
    // The members have their stop notices and the watcher its word: they
    // end on their own, unless they are slow to; the daemon then ends them.
    int ntask = 0;
    pvmtaskinfo* tasks = nullptr;
    std::vector<int> others;
    if (pvm_tasks(0, &ntask, &tasks) >= 0)
      for (int i = 0; i < ntask; ++i)
        if (tasks[i].ti_tid != pvmmytid) others.push_back(tasks[i].ti_tid);
    if (!others.empty() &&
        pvm_notify(PvmTaskExit, tasks_end_tag, int(others.size()), others.data()) >= 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      for (std::size_t got = 0; got < others.size(); ++got) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        timeval tv{static_cast<time_t>(left.count() / 1000000),
                   static_cast<suseconds_t>(left.count() % 1000000)};
        if (pvm_trecv(-1, tasks_end_tag, &tv) <= 0) break;
      }
    }
    pvm_exit();
  }
  if (!vmid_.empty() && std::getenv("PVM_VMID") != nullptr && vmid_ == std::getenv("PVM_VMID")) {
    set_or_unset("PVM_VMID", had_vmid_, old_vmid_);
    set_or_unset("PVM_ALLOW_ROOT", had_allow_root_, old_allow_root_);
  }
  close(keeper_pipe_);
  keeper_pipe_ = -1;
  int status = 0;
  while (waitpid(keeper_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace communicate::detail
