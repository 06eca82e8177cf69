// Helpers of the libFuzzer harnesses (the *_fuzz.cpp files beside the readers they
// drive, built only with clang and TVX_FUZZ). A harness hands its input to a reader
// as a file in a scratch folder of its own, and makes its seed set with our own
// writers when the folder named by TVX_FUZZ_SEEDS holds none yet.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::fuzz {

// The scratch folder of this run, made once, with its trailing "/".
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string t = std::string(::getenv("TMPDIR") ? ::getenv("TMPDIR") : "/tmp") + "/tvx-fuzz-XXXXXX";
    if (::mkdtemp(t.data()) == nullptr) ::abort();
    return t + "/";
  }();
  return dir;
}

// Writes bytes as the whole of file `name`.
inline void Put(const std::string& name, std::string_view bytes) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) ::abort();
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) ::abort();
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The whole of file `name` (empty when it cannot be read).
inline std::string Get(const std::string& name) {
  std::string out;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Removes every file of the scratch folder (the folder stays).
inline void ClearScratch() {
  DIR* d = ::opendir(ScratchDir().c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.emplace_back(e->d_name);
  ::closedir(d);
  for (const std::string& n : names) ::unlink((ScratchDir() + n).c_str());
}

// An input of several files: the parts between the markers.
inline constexpr std::string_view kPartMarker = "\n--TVX-PART--\n";
inline std::vector<std::string_view> Parts(std::string_view input, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const std::size_t at = input.find(kPartMarker);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + kPartMarker.size());
  }
  parts.push_back(input);
  parts.resize(count);
  return parts;
}
inline std::string JoinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(kPartMarker) : std::string()) + parts[i];
  return out;
}

// Writes the input's parts as the files `names` (folder + name each).
inline void PutParts(const std::string& folder, const std::vector<std::string>& names, std::string_view input) {
  const auto parts = Parts(input, names.size());
  for (std::size_t i = 0; i < names.size(); ++i) Put(folder + names[i], parts[i]);
}
// Joins the files `names` of `folder` into the seed file `seed`, then removes them.
inline void SeedFromFiles(const std::string& folder, const std::vector<std::string>& names, const std::string& seed) {
  std::vector<std::string> parts;
  for (const std::string& n : names) parts.push_back(Get(folder + n));
  Put(seed, JoinParts(parts));
  for (const std::string& n : names) ::unlink((folder + n).c_str());
}

// Opens a message base, reads the message of every index entry (at most 1,000) and
// runs `maintain` on it. A std::exception raised on the way is the base's answer to
// its input, not a fault.
template <typename Message, typename Base, typename Maintain>
void DriveBase(Base& base, Maintain maintain) {
  try {
    if (!base.Open()) return;
    for (std::int32_t i = 0; i < base.Count() && i < 1000; ++i) {
      Message m;
      if (!base.ReadMessage(i, m)) continue;
    }
    maintain(base);
  } catch (const std::exception&) {
  }
}

// Makes the seeds with `make` (given the folder, with its "/") when TVX_FUZZ_SEEDS
// names a folder that holds no file yet. For LLVMFuzzerInitialize.
inline int SeedsOnRequest(void (*make)(const std::string& dir)) {
  const char* env = ::getenv("TVX_FUZZ_SEEDS");
  if (env == nullptr || *env == 0) return 0;
  std::string dir = env;
  if (dir.back() != '/') dir += '/';
  ::mkdir(dir.c_str(), 0700);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  bool any = false;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') any = true;
  ::closedir(d);
  if (!any) make(dir);
  return 0;
}

}  // namespace tvx::fuzz
