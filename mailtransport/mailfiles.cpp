/*
 * Mails files as attach messages and answers file requests that came in by mail. Both public
 * senders end in PostFile, which checks path and address before it builds a message. MailRequest
 * drives a request: it looks up the sender's node, makes a work file, has WriteTvrqRequest fill
 * it, runs ProcessMailRequest on it and lets SendRequestedFiles mail what the file then lists. The
 * steps share that file's path and NodeCache.CurNode, so the node lookup has to come first.
 */
#include "mailtransport/mailfiles.h"

#include <vector>

#include "common/backupfile.h"
#include "common/exitproc.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "msgbase/posting.h"
#include "requests/freqentry.h"

namespace tvx {

namespace {

constexpr std::size_t kSubjectMax = 71;

// Posts one file-attach message to the transport.
bool PostFile(const netaddress& dest, const std::string& toName, const std::string& address, const std::string& path,
              bool exchange) {
  // Refused before a header exists, so nothing is posted; 71 characters pass, 72 do not.
  if (path.empty() || path.size() > kSubjectMax || path.find(' ') != std::string::npos) {
    Log(0, Main, '!', "Cannot send " + path + " by mail: the subject cannot hold its path");
    return false;
  }
  if (!PlainMailAddress(address)) {
    Log(0, Main, '!', "Cannot send " + path + " by mail to \"" + address + "\"");
    return false;
  }
  PacketRecord h;
  InitMessageHeader(h, Cfg->Akas[0], dest, "", toName, "");
  h.EmailAddress = address.substr(0, 60);
  h.ExchangeFormat = exchange;
  h.Flavours.include(Attach);
  h.FromName = Cfg->SysopName.view();
  // With Attach set, the subject carries the file's path and the message text stays empty.
  h.Subject = path;
  MessageText t;
  OpenMessageText(t);
  return PostMessage(h, t, false, _Internet, false, -2, true, Cfg->PostOption ? 1 : 0);
}

// A request line: "FREQ" then a blank, ":" or "="; the name after them.
std::string RequestedName(std::string line) {
  TrimBlanks(line);
  // The length test comes first so that line[4] exists. "freq: A.ZIP" gives "A.ZIP"; "FREQUENT
  // A.ZIP" fails on its fifth character.
  if (line.size() < 5 || UpStr(line.substr(0, 4)) != "FREQ" || (line[4] != ' ' && line[4] != ':' && line[4] != '='))
    return {};
  line.erase(0, 4);
  const std::size_t start = line.find_first_not_of(" :=");
  return start == std::string::npos ? std::string() : line.substr(start);
}

}  // namespace

bool MailFileToAddress(const std::string& path, const std::string& address, bool /*flag*/) {
  // There is no node here, so the first own address fills the destination and the name stays
  // empty.
  return PostFile(Cfg->Akas[0], "", address, path, false);
}

bool MailFileToNode(const NodeMGRrec& node, const std::string& path, bool exchange) {
  return PostFile(node.Address, node.Sysop.str(), node.EmailAddress.str(), path, exchange);
}

bool WriteTvrqRequest(tvSMTPobj& mail, const std::string& workFile) {
  std::string text = mail.FromAddr.str() + "\n";
  if (mail.Body) {
    // Taking lines uses the body up, which is what ends the loop; the mail has no body text left
    // afterwards.
    while (!TextView(*mail.Body).empty()) {
      const std::string name = RequestedName(TextNextLine(*mail.Body, 255));
      if (!name.empty()) text += name + "\n";
    }
  }
  if (WriteIntoPlace(workFile, text.data(), text.size()) == kIoOk) return true;
  Log(0, Main, '!', "Cannot write the request file " + workFile);
  return false;
}

void SendRequestedFiles(const tvSMTPobj& mail, const std::string& workFile, bool known) {
  RecordFile f(workFile);
  if (f.Open(1, kModeReadShared) != kIoOk) return;
  std::int64_t size = 0;
  std::string bytes;
  if (f.Size(size) == kIoOk) {
    bytes.resize(static_cast<std::size_t>(size));
    std::uint32_t done = 0;
    // A failed read leaves nothing to send, a short one just the bytes that arrived.
    if (f.Read(bytes.data(), static_cast<std::uint32_t>(size), done) != kIoOk) done = 0;
    bytes.resize(done);
  }
  IgnoreResult(f.Close());  // read only
  // A copy, so the loop keeps one node even if a call below moves the cache.
  const NodeMGRrec node = NodeCache.CurNode;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const char mark = line[0];
    // "^/out/A.ZIP" is mailed as "/out/A.ZIP" and then erased; "+" is stripped without erasing,
    // and a line with no mark is the path itself.
    const bool erase = mark == '-' || mark == '^';
    if (erase || mark == '+') line.erase(0, 1);
    Log(0, Main, '#', "  Encoding file: " + line);
    const bool sent = known && node.EncodeFreqs ? MailFileToNode(node, line, true)
                                                : MailFileToAddress(line, known ? node.EmailAddress.str() : mail.FromAddr.str(), false);
    if (erase && sent && EraseFile(line) != kIoOk) Log(0, Main, '?', "Cannot erase " + line);
  }
}

void MailRequest(tvSMTPobj& mail) {
  if (!PlainMailAddress(mail.FromAddr.view())) {
    Log(0, Main, '?', "File request from \"" + mail.FromAddr.str() + "\" is not answered: not one plain mail address");
    return;
  }
  FindNodeByEmail(mail.FromAddr.str());
  // A node without an address counts as unknown, so the answer falls back to the sender's own.
  const bool known = NodeCache.NodeFound && !NodeCache.CurNode.EmailAddress.empty();
  std::string work;
  const int fd = CreateTempFile(SetupDir + "TVRQ", work, TempFileOptions{0600, 0, nullptr});
  if (fd < 0) {
    Log(0, Main, '!', "Cannot create a request file in " + SetupDir);
    return;
  }
  // The later steps open the file by its path, so the descriptor is not needed any more.
  IgnoreResult(RecordFile::Adopt(fd, work, 1).Close());  // empty; written whole below
  if (WriteTvrqRequest(mail, work)) {
    ProcessMailRequest(work);
    SendRequestedFiles(mail, work, known);
  }
  IgnoreResult(EraseFile(work));  // our own work file
}

}  // namespace tvx
