// tvmail: the mail-transport exchange on its own, for tests and for sysops.
//   tvmail SETUPDIR post EMAIL ADDRESS SUBJECT [FILE...]
//     posts a netmail to ADDRESS through the exchange to EMAIL, the text read from
//     standard input; the files follow as one file-attach message.
//   tvmail SETUPDIR log
//     runs the send log: resends and drops acknowledged records.
//   tvmail SETUPDIR scan | spool TARGET | purge
//     reads the incoming mailbox; assembles the spool into TARGET; purges the spool.
// Nothing here runs another program; the configured log is the main log.
#include <iostream>
#include <iterator>
#include <string>

#include "common/address.h"
#include "common/fileio.h"
#include "common/resolve.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/program.h"
#include "common/strings.h"
#include "config/loadsetup.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "mailtransport/exchange.h"
#include "mailtransport/receive.h"
#include "mailtransport/sendlog.h"
#include "mailtransport/spool.h"
#include "msgbase/posting.h"

namespace {

int Usage() {
  tvx::LogConsoleWrite(
      "Usage: tvmail SETUPDIR post EMAIL ADDRESS SUBJECT [FILE...]\n"
      "       tvmail SETUPDIR log\n"
      "       tvmail SETUPDIR scan\n"
      "       tvmail SETUPDIR spool TARGET\n"
      "       tvmail SETUPDIR purge\n");
  return 1;
}

bool PostOne(const std::string& email, const tvx::netaddress& to, const std::string& subject, const std::string& text,
             bool attach) {
  using namespace tvx;
  PacketRecord h;
  InitMessageHeader(h, Cfg->Akas[0], to, subject, "Sysop", Cfg->SysopName.str());
  h.EmailAddress = email;
  h.ExchangeFormat = true;
  if (attach) h.Flavours.include(Attach);
  MessageText t;
  OpenMessageText(t);
  if (!text.empty()) AddMessageText(t, text);
  return PostMessage(h, t, false, _Internet, false, -2, true, Cfg->PostOption ? 1 : 0);
}

int Body(int, char**) {
  using namespace tvx;
  if (ParamCount() < 2) return Usage();
  std::string dir = ParamStr(1);
  AddSlash(dir, '/');
  SetupDir = dir;
  const std::string word = UpStr(ParamStr(2));
  if (word != "POST" && word != "LOG" && word != "SCAN" && word != "SPOOL" && word != "PURGE") return Usage();
  if ((word == "POST" && ParamCount() < 5) || (word == "SPOOL" && ParamCount() < 3)) return Usage();
  LoadSetup();
  if (!Cfg->LogFile.empty()) OpenLog(MainLog, MainLogOpen, Cfg->LogFile.str(), "TVMAIL", false);
  InstallMailTransport();
  if (word == "LOG") {
    ProcessInternetLog();
    return 0;
  }
  if (word == "SCAN" || word == "SPOOL") {
    if (IsPlainFile(ResolvedFileName(SetupDir + "NODEFILE.TVX"))) OpenNodeFile();
    if (word == "SCAN") ScanIncomingMail();
    else {
      std::string target = ParamStr(3);
      AddSlash(target, '/');
      ScanInternetSpool(SetupDir, target);
    }
    if (NodeCache.NodesOpen) CloseNodeFile();
    return 0;
  }
  if (word == "PURGE") {
    PurgeInternetSpool(SetupDir);
    return 0;
  }
  const std::string email = ParamStr(3);
  netaddress to{};
  ParseAddress(to, ParamStr(4), Cfg->Akas[0]);
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  for (char& c : text)
    if (c == '\n') c = '\r';
  bool ok = PostOne(email, to, ParamStr(5), text, false);
  std::string files;
  for (int i = 6; i <= ParamCount(); ++i) files += (files.empty() ? "" : " ") + ParamStr(i);
  if (!files.empty()) ok = PostOne(email, to, files, "", true) && ok;
  SaveExchangeSeq(true);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
