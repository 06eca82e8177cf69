/*
 * Checks the configuration record against its file image, byte by byte, and then the functions
 * that derive or edit values in it. The layout tests share one table of hand-written offsets and
 * bytes, which is run once from bytes to fields and once from fields to bytes. Further tests use
 * random, all-0xFF and all-backslash images to show that bytes outside an edit survive. FromImage
 * and ToImage carry the data between the two forms, and small helpers turn addresses and group
 * sets into text for comparison.
 */
#include "config/records/config.h"

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tvx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The record is nearly 18 KB, so it is kept on the heap. DecodeRecord is given no length here, so
// image must hold all 17,884 bytes of the record.
std::unique_ptr<TORVEXcfg> FromImage(const Bytes& image) {
  auto cfg = std::make_unique<TORVEXcfg>();
  DecodeRecord(image.data(), *cfg);
  return cfg;
}

// The buffer gets its full size before encoding, because EncodeRecord is handed only a pointer to
// write through.
Bytes ToImage(const TORVEXcfg& cfg) {
  Bytes image(sizeof(TORVEXcfg));
  EncodeRecord(cfg, image.data());
  return image;
}

// Formats as zone:net/node and adds the point only when it is not 0, so {2, 280, 5, 1} gives
// "2:280/5.1" and {2, 280, 100, 0} gives "2:280/100".
std::string Addr(const netaddress& a) {
  std::string s = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (a.point != 0) s += "." + std::to_string(a.point);
  return s;
}

// Lists the members in ascending order, separated by commas, so the text does not depend on the
// order of the include calls. An empty set gives an empty string.
std::string Groups(const GroupArray& g) {
  std::string s;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int n = 0; n < 256; ++n)
    if (g.has(static_cast<std::uint8_t>(n))) s += (s.empty() ? "" : ",") + std::to_string(n);
  return s;
}

// Builds the stored form of a text: a length byte, then the characters, without padding to the
// field's capacity. "zip" becomes 3, 'z', 'i', 'p'. The length must fit in one byte.
Bytes Text(const std::string& s) {
  // With braces this is a vector of one element, the length; parentheses would ask for that many
  // zero bytes instead.
  Bytes b{static_cast<std::uint8_t>(s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

// One field: where it lies in the file, its bytes there (written by hand), how the
// code reads it as text, and how the code sets the same value.
struct FieldCase {
  const char* name;
  // Counted from the start of the file, also for nested fields. Arc entries are 240 bytes apart,
  // so Arc[9].Extension lies at 1730 + 9 * 240 = 3890.
  std::size_t offset;
  // Holds only the bytes that matter; the tests take the rest of the image as zero.
  Bytes bytes;
  std::string value;
  // Returns text for every kind of field, so that one table can hold numbers, strings, addresses
  // and group sets.
  std::function<std::string(const TORVEXcfg&)> get;
  // Must give the field the same value that bytes and value describe, as the second layout test
  // compares its result with bytes.
  std::function<void(TORVEXcfg&)> set;
};

// std::to_string promotes a one-byte field to int, so a stored 18 reads as "18" and not as a
// character.
#define NUM(expr) [](const TORVEXcfg& c) { return std::to_string(expr); }
#define STR(expr) [](const TORVEXcfg& c) { return std::string(expr); }
// The preprocessor splits arguments at commas outside parentheses, and braces do not protect them.
// That is why the address values in the table are written as (netaddress{...}) in an extra pair of
// parentheses.
#define SET(stmt) [](TORVEXcfg& c) { stmt; }

// Samples fields across the whole record, with first and last array elements among them, so a
// wrong element size shows up as a shifted offset: OriginLines[19] must lie at 9645 + 19 * 61 =
// 10804. Numbers are written low byte first, as 12345 = 0x3039 is {0x39, 0x30}. Group n is bit n %
// 8 of byte n / 8, so {0x02, 0x00, 0x80} holds groups 1 and 23. A new row needs an offset worked
// out by hand, not taken from the struct, or the check would prove nothing.
const std::vector<FieldCase>& Fields() {
  // Built on the first call and shared by both layout tests, which only read it.
  static const std::vector<FieldCase> cases = {
      {"Version", 0, {18}, "18", NUM(c.Version), SET(c.Version = 18)},
      {"NetmailPath", 62, Text("/nm/"), "/nm/", STR(c.NetmailPath), SET(c.NetmailPath = "/nm/")},
      {"InboundPath", 184, Text("/in/"), "/in/", STR(c.InboundPath), SET(c.InboundPath = "/in/")},
      {"LogFile", 245, Text("tvx.log"), "tvx.log", STR(c.LogFile), SET(c.LogFile = "tvx.log")},
      {"UtilLogFile", 733, Text("u.log"), "u.log", STR(c.UtilLogFile), SET(c.UtilLogFile = "u.log")},
      {"AreaMgrLogFile", 855, Text("am.log"), "am.log", STR(c.AreaMgrLogFile),
       SET(c.AreaMgrLogFile = "am.log")},
      {"SecondInboundPath", 1038, Text("/i2/"), "/i2/", STR(c.SecondInboundPath),
       SET(c.SecondInboundPath = "/i2/")},
      {"SysopName", 1099, Text("Ann Lee"), "Ann Lee", STR(c.SysopName), SET(c.SysopName = "Ann Lee")},
      {"Baud", 1247, Text("33600"), "33600", STR(c.Baud), SET(c.Baud = "33600")},
      {"Phone3", 1438, Text("555"), "555", STR(c.Phone3), SET(c.Phone3 = "555")},
      {"Extra33", 1520, {0xFE, 0xFF, 0xFF, 0xFF}, "-2", NUM(c.Extra33.get()), SET(c.Extra33 = -2)},
      {"Arc[0].AddProgram", 1524, Text("zip"), "zip", STR(c.ExtPrograms.Arc[0].AddProgram),
       SET(c.ExtPrograms.Arc[0].AddProgram = "zip")},
      {"Arc[0].Extension", 1730, Text("ZIP"), "ZIP", STR(c.ExtPrograms.Arc[0].Extension),
       SET(c.ExtPrograms.Arc[0].Extension = "ZIP")},
      {"Arc[0].Signature", 1734, Text("50 4B"), "50 4B", STR(c.ExtPrograms.Arc[0].Signature),
       SET(c.ExtPrograms.Arc[0].Signature = "50 4B")},
      {"Arc[1].SigOffset", 1949, {0x02, 0x01}, "258", NUM(c.ExtPrograms.Arc[1].SigOffset.get()),
       SET(c.ExtPrograms.Arc[1].SigOffset = 258)},
      {"Arc[9].Extension", 3890, Text("LZH"), "LZH", STR(c.ExtPrograms.Arc[9].Extension),
       SET(c.ExtPrograms.Arc[9].Extension = "LZH")},
      {"Unpacker.Program", 3924, Text("unp"), "unp", STR(c.ExtPrograms.Unpacker.Program),
       SET(c.ExtPrograms.Unpacker.Program = "unp")},
      {"Unpacker.Parameters", 3985, Text("@1 @2"), "@1 @2", STR(c.ExtPrograms.Unpacker.Parameters),
       SET(c.ExtPrograms.Unpacker.Parameters = "@1 @2")},
      {"VirusScanner.Program", 4114, Text("scan"), "scan", STR(c.ExtPrograms.VirusScanner.Program),
       SET(c.ExtPrograms.VirusScanner.Program = "scan")},
      {"Converter.Program", 4304, Text("eac"), "eac", STR(c.ExtPrograms.Converter.Program),
       SET(c.ExtPrograms.Converter.Program = "eac")},
      {"EditorCommand", 4494, Text("vi"), "vi", STR(c.ExtPrograms.EditorCommand),
       SET(c.ExtPrograms.EditorCommand = "vi")},
      {"AltExtPrograms.Arc[0].AddProgram", 4660, Text("pk"), "pk",
       STR(c.AltExtPrograms.Arc[0].AddProgram), SET(c.AltExtPrograms.Arc[0].AddProgram = "pk")},
      {"MailTransport.EmailAddress", 7796, Text("a@b.c"), "a@b.c", STR(c.MailTransport.EmailAddress),
       SET(c.MailTransport.EmailAddress = "a@b.c")},
      {"MailTransport.OutPath", 7918, Text("/out/"), "/out/", STR(c.MailTransport.OutPath),
       SET(c.MailTransport.OutPath = "/out/")},
      {"MailTransport.ClientStyle", 8040, {4}, "4", NUM(c.MailTransport.ClientStyle.raw()),
       SET(c.MailTransport.ClientStyle = pop_uucp)},
      {"MailTransport.ExchangeSeq", 8045, {0x78, 0x56, 0x34, 0x12}, "305419896",
       NUM(c.MailTransport.ExchangeSeq.get()), SET(c.MailTransport.ExchangeSeq = 0x12345678)},
      {"MailTransport.MaxMailKb", 8049, {16}, "16", NUM(c.MailTransport.MaxMailKb),
       SET(c.MailTransport.MaxMailKb = 16)},
      {"MailTransport.ClientName2", 8083, Text("uu"), "uu", STR(c.MailTransport.ClientName2),
       SET(c.MailTransport.ClientName2 = "uu")},
      {"MailTransport.SpoolKeepDays", 8114, {14}, "14", NUM(c.MailTransport.SpoolKeepDays),
       SET(c.MailTransport.SpoolKeepDays = 14)},
      {"MailTransport.OutExt", 8115, Text("OUT"), "OUT", STR(c.MailTransport.OutExt),
       SET(c.MailTransport.OutExt = "OUT")},
      {"MailTransport.AtSignRouting", 8119, {1}, "1", NUM(bool(c.MailTransport.AtSignRouting)),
       SET(c.MailTransport.AtSignRouting = true)},
      {"MailTransport.ClientAccount", 8120, Text("acct"), "acct", STR(c.MailTransport.ClientAccount),
       SET(c.MailTransport.ClientAccount = "acct")},
      {"Extra38", 9229, {0x34, 0x12}, "4660", NUM(c.Extra38.get()), SET(c.Extra38 = 0x1234)},
      {"SentMailBase.Kind", 9231, {5}, "5", NUM(c.SentMailBase.Kind.raw()),
       SET(c.SentMailBase.Kind = Jam)},
      {"SentMailBase.Board", 9232, {0x2C, 0x01}, "300", NUM(c.SentMailBase.Board.get()),
       SET(c.SentMailBase.Board = 300)},
      {"SentMailBase.Path", 9234, Text("/j/s"), "/j/s", STR(c.SentMailBase.Path),
       SET(c.SentMailBase.Path = "/j/s")},
      {"RcvdMailBase.EchoTag", 9400, Text("TAG"), "TAG", STR(c.RcvdMailBase.EchoTag),
       SET(c.RcvdMailBase.EchoTag = "TAG")},
      {"ProgVersion", 9441, {0x06, 0x01}, "262", NUM(c.ProgVersion.get()), SET(c.ProgVersion = 0x0106)},
      {"FormatLevel", 9443, {7}, "7", NUM(c.FormatLevel), SET(c.FormatLevel = 7)},
      {"PointNetAddress", 9469, {2, 0, 0x18, 0x01, 5, 0, 1, 0}, "2:280/5.1", STR(Addr(c.PointNetAddress)),
       SET(c.PointNetAddress = (netaddress{2, 280, 5, 1}))},
      {"BadTicLog", 9477, Text("bad.log"), "bad.log", STR(c.BadTicLog), SET(c.BadTicLog = "bad.log")},
      {"PointNet", 9641, {0x39, 0x30}, "12345", NUM(c.PointNet.get()), SET(c.PointNet = 12345)},
      {"FlagPgm", 9644, {1}, "1", NUM(bool(c.FlagPgm)), SET(c.FlagPgm = true)},
      {"OriginLines[19]", 10804, Text("o20"), "o20", STR(c.OriginLines[19]), SET(c.OriginLines[19] = "o20")},
      {"DayNames[0]", 10865, Text("Sun"), "Sun", STR(c.DayNames[0]), SET(c.DayNames[0] = "Sun")},
      {"MonthNames[11]", 11243, Text("Dec"), "Dec", STR(c.MonthNames[11]), SET(c.MonthNames[11] = "Dec")},
      {"ZoneDomains[0].Zone", 11264, {2, 0}, "2", NUM(c.ZoneDomains[0].Zone.get()),
       SET(c.ZoneDomains[0].Zone = 2)},
      {"ZoneDomains[39].Domain", 12358, Text("fidonet"), "fidonet", STR(c.ZoneDomains[39].Domain),
       SET(c.ZoneDomains[39].Domain = "fidonet")},
      {"UplinkOptions.AutoAddBlockDays", 12967, {7}, "7", NUM(c.UplinkOptions.AutoAddBlockDays),
       SET(c.UplinkOptions.AutoAddBlockDays = 7)},
      {"Uplinks[0].Address", 12968, {1, 0, 2, 0, 3, 0, 0, 0}, "1:2/3", STR(Addr(c.Uplinks[0].Address)),
       SET(c.Uplinks[0].Address = (netaddress{1, 2, 3, 0}))},
      {"Uplinks[0].Password", 12985, Text("pw"), "pw", STR(c.Uplinks[0].Password),
       SET(c.Uplinks[0].Password = "pw")},
      {"Uplinks[1].Options", 13084, {0x11, 0x00}, "17", NUM(c.Uplinks[1].Options.get()),
       SET(c.Uplinks[1].Options = 17)},
      {"Uplinks[19].Aka", 14607, {40}, "40", NUM(c.Uplinks[19].Aka), SET(c.Uplinks[19].Aka = 40)},
      {"KeepDateOnRepack", 14608, {1}, "1", NUM(bool(c.KeepDateOnRepack)), SET(c.KeepDateOnRepack = true)},
      {"ExecMode", 14612, {3}, "3", NUM(c.ExecMode), SET(c.ExecMode = 3)},
      {"ReportExcludes[19]", 14860, Text("*.BAK"), "*.BAK", STR(c.ReportExcludes[19]),
       SET(c.ReportExcludes[19] = "*.BAK")},
      {"Extra66", 14882, {0xFF}, "-1", NUM(c.Extra66), SET(c.Extra66 = -1)},
      {"NodeDefaults.AttachFlavour", 14885, {2}, "2", NUM(c.NodeDefaults.AttachFlavour),
       SET(c.NodeDefaults.AttachFlavour = 2)},
      {"NodeDefaults.Archiver", 14890, {3}, "3", NUM(c.NodeDefaults.Archiver),
       SET(c.NodeDefaults.Archiver = 3)},
      {"NodeDefaults.Groups", 14895, {0x02, 0x00, 0x80}, "1,23", STR(Groups(c.NodeDefaults.Groups)),
       SET(c.NodeDefaults.Groups.include(1); c.NodeDefaults.Groups.include(23))},
      {"LogStyle", 14971, {6}, "6", NUM(c.LogStyle), SET(c.LogStyle = 6)},
      {"LogLevelMask", 14973, {0xFF, 0x1F, 0x00, 0x00}, "8191", NUM(c.LogLevelMask.get()),
       SET(c.LogLevelMask = 8191)},
      {"AkaMatch[0].ZoneNet", 14977, {2, 0, 0x18, 0x01}, "2:280",
       STR(std::to_string(c.AkaMatch[0].ZoneNet.zone) + ":" + std::to_string(c.AkaMatch[0].ZoneNet.net)),
       SET(c.AkaMatch[0].ZoneNet = (zonenet{2, 280}))},
      {"AkaMatch[19].Aka", 15076, {9}, "9", NUM(c.AkaMatch[19].Aka), SET(c.AkaMatch[19].Aka = 9)},
      {"AreaMgrCommands", 15079, {0x7F, 0x08}, "2175", NUM(c.AreaMgrCommands.get()),
       SET(c.AreaMgrCommands = kDefaultAreaMgrCommands | kCmdPktPassword)},
      {"PublicGroups", 15082, {0x00, 0x00, 0x00, 0x00, 0x01}, "32", STR(Groups(c.PublicGroups)),
       SET(c.PublicGroups.include(32))},
      {"MailerMode", 15115, {7}, "7", NUM(c.MailerMode.raw()), SET(c.MailerMode = FrontDoorSTQ)},
      {"MaxExports", 15118, {10}, "10", NUM(c.MaxExports), SET(c.MaxExports = 10)},
      {"ContinuationChar", 15119, {'+'}, "+", STR(std::string(1, c.ContinuationChar)), SET(c.ContinuationChar = '+')},
      {"DateFormat", 15124, {2}, "2", NUM(c.DateFormat.raw()), SET(c.DateFormat = Scandinavian)},
      {"AreaMgrNames[4]", 15212, Text("FileFix"), "FileFix", STR(c.AreaMgrNames[4]),
       SET(c.AreaMgrNames[4] = "FileFix")},
      {"BadMailBase.Path", 15236, Text("/bad/"), "/bad/", STR(c.BadMailBase.Path),
       SET(c.BadMailBase.Path = "/bad/")},
      {"BadMailBase.EchoTag", 15297, Text("BAD"), "BAD", STR(c.BadMailBase.EchoTag),
       SET(c.BadMailBase.EchoTag = "BAD")},
      {"ExecHidden", 15451, {1}, "1", NUM(bool(c.ExecHidden)), SET(c.ExecHidden = true)},
      {"InstallDate", 15456, {0x00, 0x60, 0x95, 0x5A}, "1519738880", NUM(c.InstallDate.get()),
       SET(c.InstallDate = 0x5A956000)},
      {"WorkPath", 15524, Text("/tmp/"), "/tmp/", STR(c.WorkPath), SET(c.WorkPath = "/tmp/")},
      {"TemplatePath", 15728, Text("/tpl/"), "/tpl/", STR(c.TemplatePath), SET(c.TemplatePath = "/tpl/")},
      {"TimeZone", 15789, {0xFE, 0xFF}, "-2", NUM(c.TimeZone.get()), SET(c.TimeZone = -2)},
      {"MinFreeKb", 15793, {100, 0}, "100", NUM(c.MinFreeKb.get()), SET(c.MinFreeKb = 100)},
      {"ExtraFlowExt", 16083, Text("XLO"), "XLO", STR(c.ExtraFlowExt), SET(c.ExtraFlowExt = "XLO")},
      {"MsgHeaderStyle", 16095, {1}, "1", NUM(c.MsgHeaderStyle), SET(c.MsgHeaderStyle = 1)},
      {"MaxMsgKb", 16771, {12}, "12", NUM(c.MaxMsgKb), SET(c.MaxMsgKb = 12)},
      {"InvoiceNumber", 16833, {0xFF, 0xE0, 0xF5, 0x05}, "99999999", NUM(c.InvoiceNumber.get()),
       SET(c.InvoiceNumber = 99999999)},
      {"DescWrapWidth", 16959, {60}, "60", NUM(c.DescWrapWidth), SET(c.DescWrapWidth = 60)},
      {"Akas[0]", 17104, {2, 0, 0x18, 0x01, 0x64, 0, 0, 0}, "2:280/100", STR(Addr(c.Akas[0])),
       SET(c.Akas[0] = (netaddress{2, 280, 100, 0}))},
      {"Akas[40]", 17424, {1, 0, 0xE8, 0x03, 1, 0, 2, 0}, "1:1000/1.2", STR(Addr(c.Akas[40])),
       SET(c.Akas[40] = (netaddress{1, 1000, 1, 2}))},
      {"FileRequest.ListedGroups", 17432, {0x01}, "0", STR(Groups(c.FileRequest.ListedGroups)),
       SET(c.FileRequest.ListedGroups.include(0))},
      {"FileRequest.ReportTemplate", 17505, Text("frqrep"), "frqrep", STR(c.FileRequest.ReportTemplate),
       SET(c.FileRequest.ReportTemplate = "frqrep")},
      {"FileRequest.UnknownGroups", 17702, {0x00, 0x04}, "10", STR(Groups(c.FileRequest.UnknownGroups)),
       SET(c.FileRequest.UnknownGroups.include(10))},
      {"FileRequest.ResponseStyle", 17864, {3}, "3", NUM(c.FileRequest.ResponseStyle),
       SET(c.FileRequest.ResponseStyle = 3)},
      {"FileRequest.MailMaxSize", 17871, {0x00, 0x04}, "1024", NUM(c.FileRequest.MailMaxSize.get()),
       SET(c.FileRequest.MailMaxSize = 1024)},
  };
  return cases;
}

#undef NUM
#undef STR
#undef SET

// Covers the reading direction: the bytes are placed without help from the record type, so a field
// at the wrong offset or with the wrong byte order reads a different value.
TEST(ConfigImage, HandPlacedBytesReadThroughTheirFields) {
  for (const FieldCase& f : Fields()) {
    // A fresh zero image for each case keeps the bytes of one field from affecting the next.
    Bytes image(17884, 0);
    std::copy(f.bytes.begin(), f.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(f.offset));
    EXPECT_EQ(f.get(*FromImage(image)), f.value) << f.name << " at " << f.offset;
  }
}

// Covers the writing direction, and compares the whole image, so a setter that spills into a
// neighbouring field fails as well.
TEST(ConfigImage, FieldsSetInCodeLandOnTheirBytesOnly) {
  for (const FieldCase& f : Fields()) {
    // Starting from zeros makes a stray non-zero byte visible anywhere in the image.
    auto cfg = FromImage(Bytes(17884, 0));
    f.set(*cfg);
    Bytes expected(17884, 0);
    std::copy(f.bytes.begin(), f.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(f.offset));
    Bytes got = ToImage(*cfg);
    for (std::size_t i = 0; i < got.size(); ++i)
      if (got[i] != expected[i]) {
        ADD_FAILURE() << f.name << ": byte " << i << " is " << int(got[i]) << ", expected "
                      << int(expected[i]);
        // Stops at the first difference, as one shifted field could otherwise report a long run of
        // bytes.
        break;
      }
  }
}

// The standard fixes the output sequence of std::mt19937, so a seed gives the same image on every
// run and platform. The cast keeps the low eight bits of each number.
Bytes RandomImage(unsigned seed) {
  std::mt19937 gen(seed);
  Bytes image(17884);
  for (auto& b : image) b = static_cast<std::uint8_t>(gen());
  return image;
}

// Random bytes put arbitrary values into lengths, flags and enums, so this fails if decoding or
// encoding tidies up a value that is out of range.
TEST(ConfigImage, RandomImageRoundTripsUnchanged) {
  for (unsigned seed : {1u, 2u, 3u}) {
    Bytes image = RandomImage(seed);
    EXPECT_EQ(ToImage(*FromImage(image)), image) << "seed " << seed;
  }
  // Every byte value in every place: all-0xFF gives lengths above every capacity.
  Bytes full(17884, 0xFF);
  // A text length of 255 has to come back as 255, even though the longest text field holds 60
  // characters.
  EXPECT_EQ(ToImage(*FromImage(full)), full);
}

// Assigning a text may change its length byte and the characters it covers, nothing more. The
// random background makes a cleared or padded tail visible, which a zero image would hide.
TEST(ConfigImage, ShorterTextKeepsTheBytesAfterIt) {
  Bytes image = RandomImage(7);
  auto cfg = FromImage(image);
  cfg->SysopName = "Al";
  Bytes got = ToImage(*cfg);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // SysopName starts at 1099 with its length, so the two new characters are at 1100 and 1101.
    // From 1102 on, the old bytes must remain, including the rest of the field's 30 characters.
    if (i == 1099) EXPECT_EQ(got[i], 2);
    else if (i == 1100) EXPECT_EQ(got[i], 'A');
    else if (i == 1101) EXPECT_EQ(got[i], 'l');
    else if (got[i] != image[i]) ADD_FAILURE() << "byte " << i << " changed";
  }
}

TEST(ConfigDerived, MaxExportsSetsAreaRecordSizes) {
  struct Case { std::uint8_t stored, used; std::uint16_t farea, marea; };
  // The sizes are entries * 9 plus a fixed part of 244 or 472. For 10 entries that gives 90 + 244
  // = 334 and 90 + 472 = 562; for 255 it gives 2295 + 244 = 2539 and 2295 + 472 = 2767. A stored 0
  // must match the row for 255.
  for (const Case& c : {Case{0, 255, 2539, 2767}, Case{255, 255, 2539, 2767},
                        Case{10, 10, 334, 562}, Case{1, 1, 253, 481}}) {
    auto cfg = std::make_unique<TORVEXcfg>();
    cfg->MaxExports = c.stored;
    SetDerivedValues(*cfg);
    // The record itself is changed: a stored 0 has become 255 in cfg, not just in the sizes.
    EXPECT_EQ(cfg->MaxExports, c.used);
    EXPECT_EQ(FAreaRecSize, c.farea) << int(c.stored);
    EXPECT_EQ(MAreaRecSize, c.marea) << int(c.stored);
    EXPECT_EQ(Cfg, cfg.get());
    EXPECT_EQ(Archivers, &cfg->ExtPrograms);
    // cfg is freed at the end of each pass, so the shared pointers are cleared before they would
    // dangle. The two record sizes keep the values of the last case.
    Cfg = nullptr;
    Archivers = nullptr;
  }
}

// Starts from an all-zero image, so each expected value can only come from the stamp.
TEST(ConfigDerived, StampWritesCurrentLayoutBytes) {
  auto cfg = FromImage(Bytes(17884, 0));
  StampCurrentLayout(*cfg);
  Bytes got = ToImage(*cfg);
  EXPECT_EQ(got[0], 18);
  // ProgVersion is 0x0106 and is stored low byte first: 0x06 at 9441, 0x01 at 9442.
  EXPECT_EQ(got[9441], 0x06);
  EXPECT_EQ(got[9442], 0x01);
  EXPECT_EQ(got[9443], 7);
}

// Runs the two functions in the order they are meant for, fill after loading and clear before
// writing, and expects the original image back.
TEST(ConfigAkas, UnsetAkasReadAsMainAddressAndAreZeroAgainForTheFile) {
  Bytes image(17884, 0);
  const Bytes main{2, 0, 0x18, 0x01, 0x64, 0, 0, 0};       // 2:280/100
  const Bytes aka3{1, 0, 0x0A, 0x00, 0x05, 0, 0, 0};       // 1:10/5
  std::copy(main.begin(), main.end(), image.begin() + 17104);
  // An address takes 8 bytes, so AKA 3 lies at 17104 + 24 = 17128.
  std::copy(aka3.begin(), aka3.end(), image.begin() + 17104 + 3 * 8);
  auto cfg = FromImage(image);
  FillUnsetAkas(*cfg);
  // Element 0 is left out because it is the source of the copies. AKA 3 has a zone of its own and
  // must not be overwritten.
  for (std::size_t i = 1; i < kAkaCount; ++i)
    EXPECT_EQ(Addr(cfg->Akas[i]), i == 3 ? "1:10/5" : "2:280/100") << i;
  ClearDefaultAkas(*cfg);
  // The 39 filled AKAs must be zero again, while the main address and AKA 3 keep their bytes,
  // since the whole image is compared.
  EXPECT_EQ(ToImage(*cfg), image);
}

TEST(ConfigPaths, NormaliseTouchesOnlyTheTextOfTheLoadPaths) {
  // Every byte a backslash: lengths of 92 read as the full capacity, so each load
  // path turns all of its text; a length of 3 turns only three bytes.
  Bytes image(17884, '\\');
  // Set in image before decoding, so the later comparison with image does not count this byte as a
  // change.
  image[62] = 3;  // NetmailPath
  auto cfg = FromImage(image);
  NormaliseLoadPaths(*cfg);
  Bytes got = ToImage(*cfg);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != image[i]) {
      EXPECT_EQ(got[i], '/') << i;
      ++changed;
    }
  // 36 paths turn 60 characters each and NetmailPath turns 3, which makes 2163. The length bytes
  // are backslashes by value too, apart from the one at 62, so the count would be higher if a
  // length were converted along with the text.
  EXPECT_EQ(changed, 36u * 60 + 3);
  // NetmailPath has its length at 62 and its three characters at 63 to 65, so 66 is the first byte
  // that must stay.
  EXPECT_EQ(got[63], '/');
  EXPECT_EQ(got[65], '/');
  EXPECT_EQ(got[66], '\\');    // NetmailPath tail
  // The nested paths follow the same pattern: InPath has its length at 7857 and its first
  // character at 7858.
  EXPECT_EQ(got[7858], '/');   // MailTransport.InPath
  EXPECT_EQ(got[7797], '\\');  // MailTransport.EmailAddress
  EXPECT_EQ(got[9235], '/');   // SentMailBase.Path
  // BadTicLog is not among the paths ForEachLoadPath visits, although DupeTicLog, the field after
  // it, is.
  EXPECT_EQ(got[9478], '\\');  // BadTicLog stays
  EXPECT_EQ(got[16899], '/');  // NetmailSemaphore
}

// Each set holds one group number of its own, so the result shows which sets were chosen and in
// what order.
TEST(ConfigFileRequest, GroupSetsByRequesterClass) {
  auto cfg = FromImage(Bytes(17884, 0));
  cfg->PublicGroups.include(1);
  cfg->FileRequest.UnknownGroups.include(2);
  cfg->FileRequest.ListedGroups.include(3);
  cfg->FileRequest.SecureGroups.include(4);
  GroupArray node{};
  node.include(5);
  // The brackets mark where each set ends, so two separate sets cannot be mistaken for one merged
  // set: "[2][3]" differs from "[2,3]".
  auto names = [](const std::vector<GroupArray>& sets) {
    std::string s;
    for (const GroupArray& g : sets) s += "[" + Groups(g) + "]";
    return s;
  };
  // Listed and passworded are both true here, yet only the node's own groups and PublicGroups are
  // returned.
  EXPECT_EQ(names(RequestGroupSets(*cfg, true, node, true, true)), "[5][1]");
  // A password without a listing adds nothing, because SecureGroups is considered only for a
  // listed system.
  EXPECT_EQ(names(RequestGroupSets(*cfg, false, node, false, true)), "[2]");
  EXPECT_EQ(names(RequestGroupSets(*cfg, false, node, true, false)), "[2][3]");
  EXPECT_EQ(names(RequestGroupSets(*cfg, false, node, true, true)), "[2][3][4]");
}

}  // namespace
}  // namespace tvx
