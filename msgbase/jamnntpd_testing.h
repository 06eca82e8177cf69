// Running jamnntpd, an NNTP server of JAM bases, from the tests: a plain NNTP client
// on loopback and the server on one base, every file in the test's scratch directory.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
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

#include "common/testing/peer_support.h"
#include "common/testing/test_support.h"

namespace tvx::testing {

// Starts a program in `cwd` with TZ pinned to UTC; its pid.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // The programs' own chatter goes to a file beside the test's others.
    int out = open("peers.out", O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    setenv("TZ", "UTC", 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Runs a program to its end; its exit status (-1 when it did not exit).
inline int Run(const std::vector<std::string>& argv, const std::string& cwd) {
  pid_t pid = Spawn(argv, cwd);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// One NNTP article: its header lines by name and its body.
struct Article {
  std::map<std::string, std::string> headers;  // the last line of each name
  std::vector<std::string> headerLines;        // every header line, in order
  std::string body;
};

// A plain NNTP client on loopback.
class Nntp {
 public:
  explicit Nntp(int port) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fd_ = s;
        break;
      }
      close(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fd_ >= 0) greeting_ = Line();
  }
  ~Nntp() {
    if (fd_ >= 0) {
      Send("QUIT");
      close(fd_);
    }
  }
  bool connected() const { return fd_ >= 0 && greeting_.rfind("20", 0) == 0; }
  const std::string& greeting() const { return greeting_; }

  // "GROUP name": the count, first and last article numbers; false when refused.
  bool Group(const std::string& name, long& count, long& first, long& last) {
    Send("GROUP " + name);
    const std::string reply = Line();
    return std::sscanf(reply.c_str(), "211 %ld %ld %ld", &count, &first, &last) == 3;
  }

  bool GetArticle(long number, Article& art) {
    Send("ARTICLE " + std::to_string(number));
    if (Line().rfind("220", 0) != 0) return false;
    art = Article{};
    bool inBody = false;
    for (;;) {
      std::string l = Line();
      if (l == ".") break;
      if (l.rfind("..", 0) == 0) l.erase(0, 1);
      if (inBody) {
        art.body += l + "\n";
      } else if (l.empty()) {
        inBody = true;
      } else if (auto colon = l.find(':'); colon != std::string::npos) {
        std::string value = l.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        art.headers[l.substr(0, colon)] = value;
        art.headerLines.push_back(l);
      }
      if (fd_ < 0) return false;
    }
    return true;
  }

 private:
  void Send(const std::string& s) {
    const std::string line = s + "\r\n";
    if (fd_ >= 0) (void)!write(fd_, line.data(), line.size());
  }
  std::string Line() {
    std::string l;
    char c;
    while (fd_ >= 0) {
      ssize_t n = read(fd_, &c, 1);
      if (n <= 0) {
        close(fd_);
        fd_ = -1;
        break;
      }
      if (c == '\n') break;
      if (c != '\r') l += c;
    }
    return l;
  }

  int fd_ = -1;
  std::string greeting_;
};

// jamnntpd serving one base as group TVX.TEST from the test's directory.
class JamnntpdServer {
 public:
  JamnntpdServer(const TempDir& dir, const std::string& base) : port_(FreePort()) {
    WriteAll(dir.file("groups"), "TVX.TEST A 2:280/1 " + base + "\n");
    WriteAll(dir.file("allow"), "127.0.0.1 * -\n");
    WriteAll(dir.file("users"), std::string());
    WriteAll(dir.file("xlat"), "defaultread LATIN-1\nread LATIN-1 iso-8859-1\n"
                               "defaultpost iso-8859-1\npost iso-8859-1 LATIN-1\n");
    pid_ = Spawn({"/usr/sbin/jamnntpd", "-p", std::to_string(port_), "-g", dir.file("groups"), "-a",
                  dir.file("allow"), "-u", dir.file("users"), "-x", dir.file("xlat"), "-l",
                  dir.file("jamnntpd.log"), "-noecholog"},
                 dir.dir());
  }
  ~JamnntpdServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  int port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
};

}  // namespace tvx::testing
