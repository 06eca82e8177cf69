/*
 * Exercises the ways a file request is answered, using real files in a temporary directory. The
 * first two tests feed single lines to the list parsers. The other tests write lists, area records
 * or a REQUEST.IDX and then mostly run a whole request, judging it by the files sent, the flags
 * left on each entry and the log. Sources adds a files/ directory and list helpers to the common
 * fixture, and Index adds builders for index lines on top of that.
 */
#include "requests/freqsources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/strings.h"
#include "config/datafiles_testing.h"
#include "requests/freq_testing.h"
#include "requests/freqindex.h"

namespace tvx {
namespace {

using testing::Count;
using testing::FreqFixture;
using testing::ReadText;
using testing::WriteAll;

TEST(RequestLists, DirectoryLines) {
  struct Case {
    std::string line;
    bool ok;
    std::string path, password;
  };
  // A path without a closing separator gains "/", while one ending in "/" or a backslash stays as
  // written. The password is cut to 20 characters, so 30 letters come back as 20.
  const Case cases[] = {
      {"/srv/files /Secret ; the good ones", true, "/srv/files/", "Secret"},
      {"  /srv/Mixed/   ", true, "/srv/Mixed/", ""},
      {"\\srv\\dos\\ /pw", true, "\\srv\\dos\\", "pw"},
      {"/srv/x /" + std::string(30, 'p'), true, "/srv/x/", std::string(20, 'p')},
      {"; only a comment", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    RequestDir d;
    ASSERT_EQ(ParseRequestDirLine(c.line, d), c.ok) << c.line;
    // A refused line promises nothing about the contents of d, so only the result is checked for
    // it.
    if (!c.ok) continue;
    EXPECT_EQ(d.path, c.path) << c.line;
    EXPECT_EQ(d.password, c.password) << c.line;
  }
}

TEST(RequestLists, AliasLines) {
  struct Case {
    std::string line;
    bool ok;
    std::string alias, password;
    std::vector<std::string> specs;
  };
  // In the first case a tab parts two specifications just as a blank does, and "//srv//a.zip"
  // comes out as "/srv/a.zip". An alias followed by a password alone is refused like a bare alias.
  const Case cases[] = {
      {"Docs //srv//docs//*.txt\t//srv//a.zip /Pw ; comment", true, "Docs", "Pw", {"/srv/docs/*.txt", "/srv/a.zip"}},
      // A single "/" starts the password: a path needs "//".
      {"NODELIST /srv/nl/NODELIST.*", false, "", "", {}},
      {"LONELY", false, "", "", {}},
      {"LONELY /pw", false, "", "", {}},
  };
  for (const auto& c : cases) {
    RequestAlias a;
    ASSERT_EQ(ParseAliasLine(c.line, a), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(a.alias, c.alias);
    EXPECT_EQ(a.password, c.password);
    EXPECT_EQ(a.specs, c.specs);
  }
}

class Sources : public FreqFixture {
 protected:
  void SetUp() override {
    FreqFixture::SetUp();
    files = dir.dir() + "files/";
    std::filesystem::create_directories(files);
    // Only group 'A' is added here. FileEchoAreas puts one area in group 'B' and expects nothing
    // to be sent from it.
    Cfg->FileRequest.UnknownGroups.include('A');
  }
  void DirList(const std::string& text) {
    WriteAll(dir.file("dirs.lst"), text);
    Cfg->FileRequest.DirList = dir.file("dirs.lst");
  }
  // Sorted, so a test does not depend on the order in which the sources are searched. Expected
  // lists must stand in byte order, capitals first: "X1.TXT" comes before "x2.txt".
  std::vector<std::string> Sent() const {
    auto v = SentFiles();
    std::sort(v.begin(), v.end());
    return v;
  }
  std::string files;
};

TEST_F(Sources, DirectoriesListedTwiceAreSearchedOnce) {
  MakeFile(files + "a.txt", 3);
  DirList(files + "\n" + files + " ; again\n");
  // The directory now stands three times in two different lists, so the check for repeats has to
  // span both.
  WriteAll(dir.file("listed.lst"), files + "\n");
  Cfg->FileRequest.ListedDirList = dir.file("listed.lst");
  Answer("*.TXT", Listed());
  EXPECT_EQ(Sent(), std::vector<std::string>{files + "a.txt"});
  EXPECT_EQ(Count(LogText(), "  Send: "), 1u);
}

TEST_F(Sources, ProtectedDirectory) {
  MakeFile(files + "a.txt", 3);
  MakeFile(files + "b.txt", 3);
  // The password is given once as "wrong" and once as "sesame", which must fit "Sesame".
  DirList(files + " /Sesame\n");
  auto entries = Answer("*.txt !wrong", Listed());
  EXPECT_TRUE(entries[0].PasswordError);
  EXPECT_TRUE(Sent().empty());
  // The marker of a request directory's refusal is "!", one line for the name.
  EXPECT_EQ(LogLines('!', "  Perr: " + files), 1u);
  entries = Answer("*.txt !sesame", Listed());
  EXPECT_EQ(Sent(), (std::vector<std::string>{files + "a.txt", files + "b.txt"}));
  // Searching for "esame" catches both the configured "Sesame" and the requested "sesame".
  EXPECT_EQ(LogText().find("esame"), std::string::npos);
  EXPECT_EQ(LogText().find("wrong"), std::string::npos);
}

TEST_F(Sources, Aliases) {
  MakeFile(files + "one.zip", 10);
  MakeFile(dir.dir() + "b/two.zip", 10);
  MakeFile(dir.dir() + "c/Three.ZIP", 10);
  MakeFile(dir.dir() + "big/huge.bin", 5000);
  // Paths are written with "//" for each "/".
  auto p = [](std::string path) {
    std::string out;
    for (char ch : path) out += ch == '/' ? std::string("//") : std::string(1, ch);
    return out;
  };
  // ALL mixes a full name, a pattern and a name in another case: "three.zip" has to find
  // "Three.ZIP", which is then sent under its name on disk.
  WriteAll(dir.file("alias.txt"), "; the aliases\n"
                                  "ALL " + p(files + "one.zip") + " " + p(dir.dir() + "b/*.zip") + "\t" +
                                      p(dir.dir() + "c/three.zip") + "\n"
                                  "BIG " + p(dir.dir() + "big/huge.bin") + "\n"
                                  "LOCKED " + p(files + "one.zip") + " /Key\n");
  Cfg->AliasFile = dir.file("alias.txt");
  // The limit is not counted in bytes: the 10-byte files pass a limit of 4, and the 5,000-byte
  // file is refused.
  Cfg->FileRequest.ListedMaxSize = 4;
  const auto entries = Answer("all big locked !nokey", Listed());
  EXPECT_EQ(Sent(), (std::vector<std::string>{dir.dir() + "b/two.zip", dir.dir() + "c/Three.ZIP", files + "one.zip"}));
  EXPECT_TRUE(entries[0].Answered);
  // An answered alias loses its name, so the sources searched afterwards have nothing left to look
  // for.
  EXPECT_TRUE(entries[0].Name.empty());
  EXPECT_FALSE(entries[0].Satisfied);
  // Refused by the size limit, the alias keeps its name for a later source.
  EXPECT_TRUE(entries[1].OverSize);
  EXPECT_EQ(entries[1].Name.str(), "big");
  EXPECT_TRUE(entries[2].PasswordError);
  // The same file was already sent through ALL, yet the refusal under LOCKED is still logged.
  EXPECT_EQ(LogLines('#', "  Perr: " + files + "one.zip"), 1u);
}

TEST_F(Sources, FileEchoAreas) {
  const std::string a = dir.dir() + "areaa/", p = dir.dir() + "pass/", z = dir.dir() + "other/";
  MakeFile(a + "X1.TXT", 5);
  MakeFile(a + "x2.txt", 5);
  MakeFile(p + "X3.TXT", 5);
  MakeFile(z + "X4.TXT", 5);
  // PASS lies in the allowed group, so its pass-through flag alone keeps X3.TXT back.
  FileMGRrec pass = Area("PASS", p, 'A');
  pass.AreaFlags = kAreaPassThrough;
  WriteAreas({Area("AREAA", a, 'A'), pass, Area("OTHER", z, 'B')});
  // The area's password comes from a request-directory list, whatever the case.
  DirList(UpStr(a) + " /Pw\n");
  auto entries = Answer("x*.txt", Listed());
  EXPECT_TRUE(entries[0].PasswordError);
  // An area logs its refusal for each file, here X1.TXT and x2.txt, while a protected request
  // directory logs one line for the whole name.
  EXPECT_EQ(LogLines('#', "  Perr: " + a), 2u);
  entries = Answer("x*.txt !PW", Listed());
  EXPECT_EQ(Sent(), (std::vector<std::string>{a + "X1.TXT", a + "x2.txt"}));
}

TEST_F(Sources, OutsideNamesFindNothing) {
  // The file lies one level above files/, so "../secret" would reach it if the name were simply
  // appended to the listed directory. The index below names it the same way.
  MakeFile(dir.file("secret"), 5);
  MakeFile(files + "ok.txt", 5);
  DirList(files + "\n");
  WriteAll(dir.file("REQUEST.IDX"), "\x0c" + files + " 0\r\n\x06../secret 5 0\r\n\x06ok.txt\r\n");
  RequestEntryList entries;
  // The entries are built by hand so that each name reaches the processor exactly as written here.
  for (const char* n : {"../secret", "x/../../etc/passwd", "/etc/passwd", "..\\secret", "..", "ok\x1b.txt"}) {
    RequestEntry e{};
    e.Name = n;
    entries.push_back(e);
  }
  ProcessFileRequest(entries, 0, "", Listed());
  EXPECT_TRUE(SentFiles().empty());
  for (const auto& e : entries) EXPECT_FALSE(e.Answered) << e.Name.str();
  // Control characters of a requested name never reach the log.
  EXPECT_EQ(LogText().find('\x1b'), std::string::npos);
  // The escape character is shown as "?", and "ok.txt" is not taken for the name although it
  // exists.
  EXPECT_EQ(LogLines('?', "  Not found: ok?.txt"), 1u);
}

// Builds REQUEST.IDX from lines marked by their first byte: 0x0c opens a directory, 4 or 5 an
// area, and 6 names a file below the header before it.
class Index : public Sources {
 protected:
  void Idx(const std::string& text) { WriteAll(dir.file("REQUEST.IDX"), text); }
  static std::string Dir(const std::string& path, char level) { return "\x0c" + path + " " + level + "\r\n"; }
  // The group is written as a decimal number, so 'A' becomes 65.
  static std::string Area5(const std::string& path, const std::string& tag, int group, char kind = 5) {
    return std::string(1, kind) + path + " " + tag + " " + std::to_string(group) + "\r\n";
  }
  static std::string File(const std::string& line) { return "\x06" + line + "\r\n"; }
};

TEST_F(Index, DirectoryLevels) {
  for (char level : {'0', '1', '2', '3'}) MakeFile(dir.dir() + "l" + level + "/F" + level + ".TXT", 4);
  MakeFile(dir.dir() + "F5.TXT", 4);
  std::string text = File(dir.dir() + "F5.TXT");  // before every header: never offered
  for (char level : {'0', '1', '2', '3'}) text += Dir(dir.dir() + "l" + level + "/", level) + File(std::string("f") + level + ".txt");
  Idx(text);
  struct Case {
    bool listed, secure;
    std::vector<std::string> sent;
  };
  // Level 0 is open to everyone, level 1 needs a listed system and level 2 a listed and secure
  // one. Level 3 is sent in none of the cases.
  const Case cases[] = {
      {false, false, {dir.dir() + "l0/F0.TXT"}},
      {true, false, {dir.dir() + "l0/F0.TXT", dir.dir() + "l1/F1.TXT"}},
      {true, true, {dir.dir() + "l0/F0.TXT", dir.dir() + "l1/F1.TXT", dir.dir() + "l2/F2.TXT"}},
  };
  for (const auto& c : cases) {
    RequestInfo info = Listed();
    info.Listed = c.listed;
    info.Secure = c.secure;
    Answer("F?.TXT", info);
    EXPECT_EQ(Sent(), c.sent) << c.listed << c.secure;
  }
}

TEST_F(Index, AreaHeadersAndFileLines) {
  const std::string a = dir.dir() + "areaa/";
  MakeFile(a + "ONE.ZIP", 2000);
  MakeFile(a + "two.zip", 10);
  MakeFile(a + "dup.zip", 10);
  WriteAreas({Area("AREAA", a, 'A')});
  // The kind-5 headers repeat the path of the kind-4 ones and are still searched, since dup.zip is
  // sent from there.
  Idx(Area5(a, "AREAA", 'A', 4) + File("ONE.ZIP") + Area5(a, "AREAA", 'A', 4) + File("TWO.ZIP") +
      Area5(a, "AREAA", 'A') + File("dup.zip 10 0") + Area5(a, "AREAA", 'A') + File("DUP.ZIP") +
      Area5(a, "AREAA", 'A') + File("gone.zip 10 0"));
  const auto entries = Answer("one.zip two.zip dup.zip d*.zip gone.zip", Listed());
  // The second kind-4 header of a path is not searched; an exact name is sent
  // once; the pattern after it finds the file sent already; a file gone from its
  // directory is not sent.
  EXPECT_EQ(Sent(), (std::vector<std::string>{a + "ONE.ZIP", a + "dup.zip"}));
  EXPECT_TRUE(entries[3].Answered);
  EXPECT_FALSE(entries[1].Answered);
  EXPECT_FALSE(entries[4].Answered);
  // The record carries the area.
  EXPECT_EQ(Count(LogText(), "  Send: "), 2u);
}

TEST_F(Index, RealSizeMeetsTheLimits) {
  const std::string a = dir.dir() + "areaa/";
  MakeFile(a + "BIG.ZIP", 3000);
  WriteAreas({Area("AREAA", a, 'A')});
  // The line carries no size (as the processor appends them), the file has one.
  Idx(Area5(a, "AREAA", 'A') + File("BIG.ZIP"));
  Cfg->FileRequest.ListedMaxSize = 2;
  const auto entries = Answer("BIG.ZIP", Listed());
  EXPECT_TRUE(entries[0].OverSize);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Index, UnknownTagPasswordsAndTheNumberLimit) {
  const std::string a = dir.dir() + "areaa/";
  for (const char* n : {"P1.ZIP", "P2.ZIP", "Q1.ZIP", "Q2.ZIP"}) MakeFile(a + n, 10);
  WriteAreas({Area("AREAA", a, 'A')});
  DirList(a + " /Pw\n");
  // Q1.ZIP exists and its password fits, but it stands below a tag that no area has, so it is not
  // sent.
  Idx(Area5(a, "NOSUCH", 'A') + File("Q1.ZIP") + Area5(a, "AREAA", 'A') + File("P1.ZIP") + File("P2.ZIP") +
      File("Q2.ZIP"));
  // Each "!" word belongs to the name just before it, so only the pattern P*.ZIP carries the wrong
  // password.
  auto entries = Answer("Q1.ZIP !pw P*.ZIP !bad Q2.ZIP !pw", Listed());
  EXPECT_NE(LogText().find("Unknown fileecho in REQUEST.IDX"), std::string::npos);
  EXPECT_TRUE(entries[1].PasswordError);
  EXPECT_EQ(Sent(), std::vector<std::string>{a + "Q2.ZIP"});
  // P*.ZIP fits two files. With a limit of one, the first in the index is sent.
  Cfg->FileRequest.ListedMaxFiles = 1;
  entries = Answer("P*.ZIP !pw", Listed());
  EXPECT_EQ(Sent(), std::vector<std::string>{a + "P1.ZIP"});
}

TEST_F(Index, AddRequestIdxAppendsBothLines) {
  FAreaCache.Cur = Area("AREAA", "/srv/a/", 'A');
  // Without a REQUEST.IDX nothing is created. An empty file is enough to have lines appended.
  AddRequestIdx("NEW.ZIP");
  EXPECT_FALSE(std::filesystem::exists(dir.file("REQUEST.IDX")));
  Idx("");
  AddRequestIdx("NEW.ZIP");
  AddRequestIdx("new2.zip");
  // Each call writes the area header again, even for the same area, so a reader of the index must
  // accept repeated headers.
  EXPECT_EQ(ReadText(dir.file("REQUEST.IDX")),
            "\x05/srv/a/ AREAA 65\r\n\x06NEW.ZIP\r\n\x05/srv/a/ AREAA 65\r\n\x06new2.zip\r\n");
}

}  // namespace
}  // namespace tvx
