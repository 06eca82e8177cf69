// tvmail: the mail-transport exchange on its own, for tests and for sysops.
//   tvmail SETUPDIR post EMAIL ADDRESS SUBJECT [FILE...]
//     posts a netmail to ADDRESS through the exchange to EMAIL, the text read from
//     standard input; the files follow as one file-attach message.
//   tvmail SETUPDIR log
//     runs the send log: resends and drops acknowledged records.
// Nothing here runs another program; the configured log is the main log.
#include <iostream>
#include <iterator>
#include <string>

#include "common/address.h"
#include "common/logger.h"
#include "common/platform.h"
#include "common/program.h"
#include "common/strings.h"
#include "config/loadsetup.h"
#include "config/records/config.h"
#include "mailtransport/exchange.h"
#include "mailtransport/sendlog.h"
#include "msgbase/posting.h"

namespace {

int Usage() {
  tvx::LogConsoleWrite(
      "Usage: tvmail SETUPDIR post EMAIL ADDRESS SUBJECT [FILE...]\n"
      "       tvmail SETUPDIR log\n");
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
  if (word != "POST" && word != "LOG") return Usage();
  if (word == "POST" && ParamCount() < 5) return Usage();
  LoadSetup();
  if (!Cfg->LogFile.empty()) OpenLog(MainLog, MainLogOpen, Cfg->LogFile.str(), "TVMAIL", false);
  InstallMailTransport();
  if (word == "LOG") {
    ProcessInternetLog();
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
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return tvx::RunProgram(argc, argv, Body); }
