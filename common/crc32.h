// CRC-32 of IEEE 802.3: reflected polynomial 0xEDB88320, register started at
// 0xFFFFFFFF and complemented at the end; "123456789" gives 0xCBF43926. It keys
// duplicate checks and name look-ups and is compared with the CRC of TIC files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

// Feeds n bytes into a running CRC register (no start value, no final complement).
std::uint32_t CRC32Update(std::uint32_t reg, const void* data, std::size_t n);
// The complete CRC-32 of a block of bytes.
std::uint32_t BlockCRC32(const void* data, std::size_t n);
// The CRC-32 of the characters of s (not its length); 0 for "".
std::uint32_t StrCRC32(std::string_view s);
// The CRC-32 of the whole file, 0xFFFFFFFF when it cannot be opened or read. A file
// held by another program (share violation) is tried 10 more times, 10 seconds apart.
std::uint32_t FileCRC32(const std::string& name);
// As FileCRC32, telling an unreadable file apart: false when the file could not
// be opened or read to its end (crc is then 0xFFFFFFFF).
bool TryFileCRC32(const std::string& name, std::uint32_t& crc);
// The wait before each share-violation retry of FileCRC32 (WaitSeconds at start).
using ShareRetryWait = void (*)(std::int16_t seconds);
// Sets that wait and returns the one before; a null wait restores WaitSeconds.
ShareRetryWait SetFileCRC32Wait(ShareRetryWait wait);

}  // namespace tvx
