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

}  // namespace tvx
