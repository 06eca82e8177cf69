#include "common/serialfile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base/record_fields.h"
#include "common/fileio.h"

namespace tvx {

namespace {

// The counter file stays open between serials: it is opened again only when the
// name, the file under it or the process (after a fork) changes.
struct OpenCounter {
  std::string name;
  int fd = -1;
  pid_t owner = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};
OpenCounter counter;

void CloseCounter() {
  if (counter.fd >= 0) ::close(counter.fd);
  counter = OpenCounter{};
}

// The open handle of name, or -1 with errno set.
int CounterHandle(const std::string& name) {
  struct stat now {};
  if (counter.fd >= 0 && counter.name == name && counter.owner == ::getpid() &&
      ::stat(name.c_str(), &now) == 0 && now.st_dev == counter.dev && now.st_ino == counter.ino)
    return counter.fd;
  CloseCounter();
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  counter = {name, fd, ::getpid(), st.st_dev, st.st_ino};
  return fd;
}

}  // namespace

IoResult TakeSavedSerial(const std::string& name, std::uint32_t candidate, std::uint32_t& serial) {
  serial = candidate;
  const int fd = CounterHandle(name);
  if (fd < 0) return IoResultFromErrno(errno, name);
  IoResult code = kIoOk;
  bool locked = true;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    locked = false;
    if (errno != ENOLCK && errno != EOPNOTSUPP) code = IoResultFromErrno(errno, name);
    break;
  }
  // The counter is read and written at offset 0 in one call each (a serial is
  // taken for every message a program posts).
  Word32 stored{0};
  std::size_t done = 0;
  if (code == kIoOk && ReadAllBytesAt(fd, RecordBytes(stored).data(), sizeof stored, 0, done) != 0)
    code = kIoDiskRead;
  if (code == kIoOk) {
    const std::uint32_t saved = done == sizeof stored ? stored.get() : 0;
    const std::uint32_t next = saved + 1 > candidate ? saved + 1 : candidate;
    stored = next;
    if (WriteAllBytesAt(fd, RecordBytes(stored).data(), sizeof stored, 0, done) != 0)
      code = kIoDiskWrite;
    else
      serial = next;
  }
  if (locked) ::flock(fd, LOCK_UN);
  if (code != kIoOk) CloseCounter();
  return code;
}

}  // namespace tvx
