#include "common/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tvx {

namespace {

// Signals a child gets in their default handling whatever this program does with them.
constexpr std::array kDefaultSignals = {SIGINT,  SIGQUIT, SIGPIPE, SIGTERM, SIGHUP,  SIGCHLD,
                                        SIGALRM, SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU};

// Closes a descriptor once, however the run ends.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A descriptor above the standard three, so that the child's dup2 onto 0, 1 or 2
// always makes a fresh, inheritable copy.
int AboveStandard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return high;
}

bool IsExecutableFile(const std::string& path, int& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::access(path.c_str(), X_OK) != 0) {
    error = EACCES;
    return false;
  }
  return true;
}

// Drains what is waiting on a non-blocking pipe; false at end of file.
bool ReadPipe(int fd, std::string* into) {
  std::array<char, 65536> buf{};
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      if (into) into->append(buf.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;  // other errors end the pipe
  }
}

// A descriptor that becomes readable when the child ends; -1 where the kernel has none.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

// Reads the output pipes until both are at end of file or the child has ended;
// returns true with `status` when the child was reaped here.
bool PumpPipes(pid_t pid, Fd& out, std::string* outText, Fd& err, std::string* errText, int& status,
               const std::function<bool()>& watch, int watchMillis) {
  Fd pidFd(OpenPidFd(pid));
  for (Fd* f : {&out, &err})
    if (f->get() >= 0) ::fcntl(f->get(), F_SETFL, ::fcntl(f->get(), F_GETFL) | O_NONBLOCK);
  bool reaped = false;
  while (out.get() >= 0 || err.get() >= 0) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    for (Fd* f : {&out, &err, &pidFd})
      if (f->get() >= 0) fds[n++] = pollfd{f->get(), POLLIN, 0};
    // Without a process descriptor the child's end is looked at every 100 ms, for a
    // grandchild that keeps the pipes open after the child has gone.
    const int timeout = watch ? watchMillis : pidFd.get() >= 0 ? -1 : 100;
    int ready = ::poll(fds.data(), n, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (watch) watch();
    bool ended = false;
    if (pidFd.get() >= 0) {
      for (nfds_t i = 0; i < n; ++i)
        if (fds[i].fd == pidFd.get() && fds[i].revents) ended = true;
    } else if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = reaped = true;
    }
    if (out.get() >= 0 && !ReadPipe(out.get(), outText)) out.Close();
    if (err.get() >= 0 && !ReadPipe(err.get(), errText)) err.Close();
    if (ended) break;
  }
  out.Close();
  err.Close();
  return reaped;
}

// Opens the file of a redirected stream; -1 with errno on failure.
int OpenStreamFile(const ChildStream& s, bool input) {
  int flags = input ? O_RDONLY : (O_WRONLY | O_CREAT | (s.append ? O_APPEND : O_TRUNC));
  return AboveStandard(::open(s.path.c_str(), flags | O_CLOEXEC, 0666));
}

// Ignores SIGINT and SIGQUIT for its lifetime when asked to.
class InterruptGuard {
 public:
  explicit InterruptGuard(bool active) : active_(active) {
    if (!active_) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &oldInt_);
    ::sigaction(SIGQUIT, &ignore, &oldQuit_);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  ~InterruptGuard() {
    if (!active_) return;
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGQUIT, &oldQuit_, nullptr);
  }

 private:
  bool active_;
  struct sigaction oldInt_ {}, oldQuit_ {};
};

ProcessResult NotStarted(int error, const std::string& what = {}) {
  ProcessResult r;
  r.error = error;
  r.reason = (what.empty() ? "" : what + ": ") + std::strerror(error);
  return r;
}

}  // namespace

std::string FindProgram(std::string_view name, int& error) {
  error = ENOENT;
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    error = 0;
    return path;  // the start reports what keeps it from running
  }
  const char* env = std::getenv("PATH");
  std::string list = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t from = 0;
  while (from <= list.size()) {
    std::size_t colon = list.find(':', from);
    std::string dir = list.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    from = colon == std::string::npos ? list.size() + 1 : colon + 1;
    if (dir.empty() || dir.front() != '/') continue;  // never the current directory
    std::string candidate = dir + (dir.back() == '/' ? "" : "/") + std::string(name);
    if (IsExecutableFile(candidate, error)) {
      error = 0;
      return candidate;
    }
  }
  return {};
}

ProcessResult RunProcess(const ProcessSpec& spec) {
  int findError = 0;
  std::string path = FindProgram(spec.program, findError);
  if (path.empty()) return NotStarted(findError);
  if (!spec.workDir.empty()) {
    // The child changes directory before it starts the program: a relative path
    // would be looked up from there.
    if (path.front() != '/') {
      char cwd[4096];
      if (!::getcwd(cwd, sizeof cwd)) return NotStarted(errno, "getcwd");
      path = std::string(cwd) + "/" + path;
    }
    struct stat st {};
    if (::stat(spec.workDir.c_str(), &st) != 0) return NotStarted(errno, spec.workDir);
    if (!S_ISDIR(st.st_mode)) return NotStarted(ENOTDIR, spec.workDir);
  }

  // The child's ends of its streams, and this program's ends of the pipes.
  Fd childIn, childOut, childErr, pipeIn, pipeOut, pipeErr;
  const struct {
    const ChildStream& s;
    bool input;
    Fd& child;
    Fd& ours;
  } streams[] = {{spec.in, true, childIn, pipeIn}, {spec.out, false, childOut, pipeOut}, {spec.err, false, childErr, pipeErr}};
  for (const auto& st : streams) {
    if (st.s.kind == StreamKind::File) {
      st.child.Reset(OpenStreamFile(st.s, st.input));
      if (st.child.get() < 0) return NotStarted(errno, st.s.path);
    } else if (st.s.kind == StreamKind::Pipe) {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) return NotStarted(errno, "pipe");
      Fd readEnd(AboveStandard(p[0])), writeEnd(AboveStandard(p[1]));
      if (readEnd.get() < 0 || writeEnd.get() < 0) return NotStarted(errno, "pipe");
      st.child.Reset(st.input ? readEnd.Release() : writeEnd.Release());
      st.ours.Reset(st.input ? writeEnd.Release() : readEnd.Release());
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  int target = STDIN_FILENO;
  for (Fd* f : {&childIn, &childOut, &childErr}) {
    if (f->get() >= 0) posix_spawn_file_actions_adddup2(&actions, f->get(), target);
    ++target;
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  if (!spec.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.workDir.c_str());
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  for (int sig : kDefaultSignals) sigaddset(&defaults, sig);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  InterruptGuard guard(spec.ignoreInterrupts);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  childIn.Close();
  childOut.Close();
  childErr.Close();
  pipeIn.Close();  // the child's input is at end of file from the start
  if (rc != 0) return NotStarted(rc);

  ProcessResult r;
  r.started = true;
  // The watch: asked while the child runs; once it says stop the child is ended.
  std::function<bool()> watch;
  if (spec.stopWhen) {
    watch = [&]() {
      if (!r.stopped && spec.stopWhen()) {
        r.stopped = true;
        ::kill(pid, SIGKILL);
      }
      return r.stopped;
    };
  }
  const int watchMillis = std::max(1, spec.watchMillis);
  int status = 0;
  bool reaped = false;
  if (pipeOut.get() >= 0 || pipeErr.get() >= 0)
    reaped = PumpPipes(pid, pipeOut, spec.outText, pipeErr, spec.errText, status, watch, watchMillis);
  if (watch && !reaped) {
    Fd pidFd(OpenPidFd(pid));
    for (;;) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        reaped = true;
        break;
      }
      if (w < 0 && errno != EINTR) break;
      if (watch()) break;  // killed: the blocking wait below reaps it
      if (pidFd.get() >= 0) {
        pollfd p{pidFd.get(), POLLIN, 0};
        ::poll(&p, 1, watchMillis);
      } else {
        ::usleep(static_cast<useconds_t>(watchMillis) * 1000U);
      }
    }
  }
  while (!reaped) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) {
      r.signal = 0;
      r.exitCode = 255;
      return r;
    }
  }
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  else r.exitCode = WEXITSTATUS(status);
  return r;
}

}  // namespace tvx
