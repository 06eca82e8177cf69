// Running installed peer programs (binkd and the like) and our own programs from the
// tests: free loopback ports, starting a program with its output in a log file,
// waiting for it to end, and the TORVEX setup directory a program run finds.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tvx::testing {

inline constexpr char kBinkdPath[] = "/usr/sbin/binkd";

inline bool HaveProgram(const char* path) { return ::access(path, X_OK) == 0; }

// A free loopback port (the kernel's choice, let go at once).
inline int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// True when something listens on the loopback port.
inline bool PortOpen(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Waits up to `seconds` until the port listens; True when it does.
inline bool WaitPortOpen(int port, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (PortOpen(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return PortOpen(port);
}

// Starts `program` with the arguments, its output appended to `log`; the process id.
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Starts binkd with the arguments; the process id.
inline pid_t StartBinkd(const std::vector<std::string>& args, const std::string& log) {
  return StartProgram(kBinkdPath, args, log);
}

// Waits up to `seconds` for the process to end; kills it when it does not.
inline bool WaitEnd(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

// Sets the TORVEX environment variable (the setup directory our programs find) for
// its lifetime, and puts back what was there before.
class TorvexEnv {
 public:
  explicit TorvexEnv(const std::string& value) {
    if (const char* old = std::getenv("TORVEX")) saved_ = old, had_ = true;
    ::setenv("TORVEX", value.c_str(), 1);
  }
  ~TorvexEnv() {
    if (had_) ::setenv("TORVEX", saved_.c_str(), 1);
    else ::unsetenv("TORVEX");
  }
  TorvexEnv(const TorvexEnv&) = delete;
  TorvexEnv& operator=(const TorvexEnv&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

// Ends a server started by the test: SIGTERM, then SIGKILL when it lingers.
inline void StopProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  WaitEnd(pid, 10);
}

}  // namespace tvx::testing
