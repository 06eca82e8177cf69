// Helpers shared by the unit tests: scratch directories, whole-file access, and a
// child process that runs as an ordinary user.
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tvx::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at scope end.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tvx-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Give back write permission first, so read-only test directories go too.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The directory with a trailing "/", as the system stores directories.
  std::string dir() const { return path_.string() + "/"; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole file as text ("" when it cannot be read).
inline std::string ReadText(const std::string& name) {
  const auto bytes = ReadAll(name);
  return std::string(bytes.begin(), bytes.end());
}

inline void WriteAll(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteAll(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

// The unsigned little-endian number of `n` bytes (at most 4) at `at` of a file image,
// decoded by hand so that tests check bytes, not the code's own readers.
inline std::uint32_t LittleEndianAt(const std::vector<std::uint8_t>& bytes, std::size_t at, int n = 4) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes.at(at + static_cast<std::size_t>(i));
  return v;
}

// Seconds since 1970 of a local date and time (the platform's time zone), for pinned clocks.
inline std::int64_t LocalSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// An executable shell script `name` in dir with the lines of body after "#!/bin/sh";
// returns its path.
inline std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.file(name);
  WriteAll(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Sets PATH for one scope and puts it back (or unsets it again) at scope end.
class PathScope {
 public:
  explicit PathScope(const std::string& path) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathScope() {
    if (had_) {
      ::setenv("PATH", old_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// Sets the process's umask for one scope and puts the old one back at scope end.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

// The permission bits of the file `name` (0 when it is missing).
inline unsigned ModeOf(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? st.st_mode & 07777u : 0u;
}

// Runs body() in a child process as an ordinary user, for cases that permission
// bits decide: as the caller when it is not root, else as "nobody" (groups, group
// and user ids dropped for good). Returns body's result as the child's exit code
// (0 for a pass), or -1 with `why` set when the child could not become an
// ordinary user or did not end by itself.
inline int RunAsOrdinaryUser(const std::function<int()>& body, std::string& why) {
  constexpr int kCannotDrop = 213;
  const pid_t pid = ::fork();
  if (pid < 0) {
    why = "fork failed";
    return -1;
  }
  if (pid == 0) {
    if (::geteuid() == 0) {
      const struct passwd* pw = ::getpwnam("nobody");
      const uid_t uid = pw ? pw->pw_uid : 65534;
      const gid_t gid = pw ? pw->pw_gid : 65534;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
          ::geteuid() == 0)
        ::_exit(kCannotDrop);
    }
    ::_exit(body());
  }
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended < 0 || !WIFEXITED(status)) {
    why = "the child did not end by itself";
    return -1;
  }
  if (WEXITSTATUS(status) == kCannotDrop) {
    why = "running as root and unable to become the user nobody";
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace tvx::testing
