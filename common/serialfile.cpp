#include "common/serialfile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/base/fields.h"
#include "common/fileio.h"

namespace tvx {

std::uint8_t TakeSavedSerial(const std::string& name, std::uint32_t candidate, std::uint32_t& serial) {
  serial = candidate;
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return IoResultFromErrno(errno, name);
  std::uint8_t code = kIoOk;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (errno != ENOLCK && errno != EOPNOTSUPP) code = IoResultFromErrno(errno, name);
    break;
  }
  Word32 stored{0};
  std::size_t done = 0;
  if (code == kIoOk && ReadAllBytes(fd, RecordBytes(stored).data(), sizeof stored, done) != 0)
    code = kIoDiskRead;
  if (code == kIoOk) {
    const std::uint32_t saved = done == sizeof stored ? stored.get() : 0;
    const std::uint32_t next = saved + 1 > candidate ? saved + 1 : candidate;
    stored = next;
    if (::lseek(fd, 0, SEEK_SET) != 0 ||
        WriteAllBytes(fd, RecordBytes(stored).data(), sizeof stored, done) != 0)
      code = kIoDiskWrite;
    else
      serial = next;
  }
  if (::close(fd) != 0 && code == kIoOk) code = IoResultFromErrno(errno, name);
  return code;
}

}  // namespace tvx
