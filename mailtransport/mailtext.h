// Small text helpers the mail-client modules share.
#pragma once

#include <string>
#include <string_view>

namespace tvx {

// A header value or side-file field as written: control characters become blanks.
inline std::string MailFieldText(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return out;
}

// A file name up to and including its last "." ("NAME." when it has none).
inline std::string BaseWithDot(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name + "." : name.substr(0, dot + 1);
}

// An Outlook Express folder named by a setting "dir/Folder": its directory (with
// the separator) and its two files "Folder.MBX" and "Folder.IDX".
inline void SplitOutlookFolder(const std::string& setting, std::string& dir, std::string& mailbox, std::string& index) {
  const std::size_t cut = setting.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? setting : setting.substr(cut + 1);
  dir = cut == std::string::npos ? std::string() : setting.substr(0, cut + 1);
  mailbox = folder + ".MBX";
  index = folder + ".IDX";
}

}  // namespace tvx
