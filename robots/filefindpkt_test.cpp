/*
 * These tests put packets, bundles and flow files on disk, run ScanPacketsForFileFind or
 * ReadOwnFlowFiles over them, and check the collected requests, the log lines and which files are
 * left. WritePacket builds the packets from PktPost records through the program's own packet
 * writer, while bundles come from external archivers, and tests needing a tool that is not
 * installed skip that part. The packet fixture loads one area, and the bundle fixture on top of it
 * sets the unpacker and the current directory. The request collection, the log and the unpacker
 * pointer are global, so loops that count results clear or set them on each pass.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/address.h"
#include "common/process.h"
#include "msgbase/base_test_support.h"
#include "msgbase/msg_pkt.h"
#include "outbound/flowfile.h"
#include "robots/filefind_testing.h"

namespace tvx {
namespace {

using testing::FileFindAreaRec;
using testing::FileFindTest;
using testing::WriteAll;

// The defaults describe a message that is accepted as a request for the fixture's area; a test
// changes just the fields it is about.
struct PktPost {
  std::string to = "TORVEX", from = "Joe User", subject = "beta* /modem";
  std::string area = "FILEFIND_REQ";  // empty: netmail
  std::string msgId = "2:5020/99 0badf00d";
  std::string date = "31 Dec 25  10:00:00";
};

void WritePacket(const std::string& name, const std::vector<PktPost>& posts) {
  TPktHeaderInfo info;
  // The packet header names 2:5020/99 as its origin, while the messages below come from node 98.
  // The difference lets a test tell which source an address was taken from.
  TPktFile::MakeHeader2Plus(info, 2, 5020, 99, 0, 2, 5020, 1042, 0, "");
  auto f = TPktFile::Create(name, info);
  for (const PktPost& p : posts) {
    TPktMessage m;
    m.OrigNet = 5020;
    m.OrigNode = 98;
    m.DestNet = 5020;
    m.DestNode = 1042;
    m.DateTime = p.date;
    m.ToName = p.to;
    m.FromName = p.from;
    m.Subject = p.subject;
    // The AREA line has to come first, since only the first line of the text is searched for a
    // tag. Empty fields leave their line out altogether.
    m.Text = (p.area.empty() ? "" : "AREA:" + p.area + "\r") +
             (p.msgId.empty() ? "" : "\x01MSGID: " + p.msgId + "\r") + "Please\r";
    f->WriteMessage(m);
  }
  f->WriteEnd();
  f->Destroy();
}

class FileFindPktTest : public FileFindTest {
 protected:
  // The base class sets up first; then a single area is loaded, so its number is 1.
  void SetUp() override {
    FileFindTest::SetUp();
    AreaMGRRec a = FileFindAreaRec("PKT AREA", Pkt);
    a.EchoTag = "FILEFIND_REQ";
    LoadAreas({a});
  }
  // Counts lines, not occurrences: a line holding the part twice adds one.
  int LinesWith(const std::string& part) const {
    int n = 0;
    for (const auto& l : testing::CapturedLog())
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(FileFindPktTest, PacketsOfAnyCaseAreReadAndErased) {
  for (const char* name : {"a.pkt", "B.PKT", "c.Pkt"}) {
    SCOPED_TRACE(name);
    // Both collections outlive a pass of the loop, and the counts of 1 below hold only if each
    // name starts from empty ones.
    FileFindRequests.clear();
    testing::CapturedLog().clear();
    const std::string path = dir_.file(name);
    PktPost robot;
    robot.from = "TORVEX 2:5020/1042";
    PktPost sysop;
    sysop.to = "Sysop";
    // One genuine request, one message from the robot itself and one to another name: three
    // messages are counted and one request is taken.
    WritePacket(path, {PktPost{}, robot, sysop});
    ScanPacketsForFileFind(path);
    ASSERT_EQ(FileFindRequests.size(), 1u);
    const FileFindRequest& r = *FileFindRequests[0];
    EXPECT_EQ(r.FromName, "Joe User");
    EXPECT_EQ(r.Subject, "BETA* /MODEM");
    EXPECT_EQ(r.MsgId, "2:5020/99 0badf00d");
    // Node 99 comes from the MSGID; the packed message itself says 98.
    EXPECT_EQ(AddrToStr(r.Origin), "2:5020/99");
    EXPECT_EQ(r.AreaIndex, 1);
    // The log shows the file name in its own case and the addresses of the packet header, not
    // those of a message.
    EXPECT_EQ(LinesWith("Unpacking " + std::string(name) + " from (2:5020/99) to (2:5020/1042)"), 1);
    EXPECT_EQ(LinesWith("(3) message(s) whereof (1) FileFind request(s)"), 1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
  }
}

// The same untagged message is tried against an area with a tag, where it must find nothing, and
// then against one without.
TEST_F(FileFindPktTest, NetmailMatchesOnlyAPacketAreaWithoutTag) {
  PktPost netmail;
  netmail.area.clear();
  netmail.msgId.clear();
  WritePacket(dir_.file("n.pkt"), {netmail});
  ScanPacketsForFileFind(dir_.file("n.pkt"));
  EXPECT_TRUE(FileFindRequests.empty());

  LoadAreas({FileFindAreaRec("NO TAG", Pkt)});
  // The first scan erased the packet although it took no request from it, so it is written again.
  WritePacket(dir_.file("n.pkt"), {netmail});
  ScanPacketsForFileFind(dir_.file("n.pkt"));
  ASSERT_EQ(FileFindRequests.size(), 1u);
  EXPECT_EQ(FileFindRequests[0]->Origin.zone, 0) << "no MSGID: the zone is unknown";
  // Without a MSGID the node of the packed message is used, 98 instead of 99.
  EXPECT_EQ(FileFindRequests[0]->Origin.node, 98);
}

TEST_F(FileFindPktTest, OldRequestsAndAFullCollectionAreSkipped) {
  cfg_->FileFindMaxAge = 14;
  PktPost old;
  // This is 30 days before the default date of 31 December, beyond the limit of 14 days set above.
  old.date = "01 Dec 25  10:00:00";
  WritePacket(dir_.file("o.pkt"), {old, PktPost{}});
  // Empty entries fill 99 of the 100 places. The old message is passed over without using a place,
  // and the current one takes the last.
  for (std::size_t i = 0; i < 99; ++i) FileFindRequests.push_back(std::make_unique<FileFindRequest>());
  ScanPacketsForFileFind(dir_.file("o.pkt"));
  EXPECT_EQ(FileFindRequests.size(), 100u);
  WritePacket(dir_.file("p.pkt"), {PktPost{}});
  ScanPacketsForFileFind(dir_.file("p.pkt"));
  // With 100 requests collected, even a valid message adds nothing.
  EXPECT_EQ(FileFindRequests.size(), 100u);
}

TEST_F(FileFindPktTest, AShortPacketIsErasedUnread) {
  // One byte less than the 58 of a packet header, so the scan ends before it logs "Unpacking".
  WriteAll(dir_.file("s.pkt"), std::string(57, '\0'));
  ScanPacketsForFileFind(dir_.file("s.pkt"));
  EXPECT_NE(access(dir_.file("s.pkt").c_str(), F_OK), 0);
  EXPECT_EQ(LinesWith("Unpacking"), 0);
  ScanPacketsForFileFind(dir_.file("missing.pkt"));  // nothing there: nothing happens
}

TEST_F(FileFindPktTest, AType2HeaderShowsNetAndNodeOnly) {
  // Type 2 with everything after the password zero: no capability word.
  testing::Bytes b;
  // Twelve words fill the first 24 bytes: the nodes 1042 and 99 at offsets 0 and 2, the type 2 at
  // 18, and the nets 5020 and 5021 at 20 and 22.
  b.u16(1042).u16(99).u16(2026).u16(0).u16(1).u16(0).u16(0).u16(0).u16(0).u16(2).u16(5020).u16(5021);
  // Pads with 34 zero bytes to the full header of 58.
  b.zeros(58 - b.b.size());
  b.u16(0);  // no messages
  WriteAll(dir_.file("t.pkt"), b.b);
  ScanPacketsForFileFind(dir_.file("t.pkt"));
  EXPECT_EQ(LinesWith("Unpacking t.pkt from (5020/1042) to (5021/99)"), 1);
}

// ---- bundles ----

bool UnzipInto(const std::string& bundle, const std::string& work) {
  ProcessSpec spec;
  spec.program = "unzip";
  // -o overwrites without asking, so the tool cannot stop at a question, and -d names the target
  // directory.
  spec.args = {"-qq", "-o", bundle, "-d", work};
  spec.out.kind = spec.err.kind = StreamKind::Pipe;
  // Status 0 alone counts as unpacked. unzip also uses other codes for mere warnings, and then
  // ScanBundle reads nothing and keeps the bundle.
  return RunProcess(spec).status() == 0;
}

// FindProgram gives an empty path for a program it does not find; the error code is not needed
// here.
bool Have(const char* program) {
  int error = 0;
  return !FindProgram(program, error).empty();
}

// Adds to the packet fixture an unpacker based on unzip and makes the test directory the current
// one, so that relative paths resolve there.
class FileFindBundleTest : public FileFindPktTest {
 protected:
  void SetUp() override {
    FileFindPktTest::SetUp();
    FileFindBundleUnpacker = &UnzipInto;
    // The current directory belongs to the whole process, so it is saved for TearDown to restore.
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    // The process leaves the test directory before the base class does its own teardown.
    std::filesystem::current_path(saved_);
    // Null makes ScanBundle leave bundles alone until another unpacker is set; the built-in one is
    // not put back.
    FileFindBundleUnpacker = nullptr;
    FileFindPktTest::TearDown();
  }
  std::filesystem::path saved_;
};

bool UnarjInto(const std::string& bundle, const std::string& work) {
  ProcessSpec spec;
  spec.program = "arj";
  // "e" extracts without stored paths, and -y answers the tool's questions. The work directory
  // already ends in a slash, as MakeBundleDir returns it.
  spec.args = {"e", "-y", bundle, work};
  spec.out.kind = spec.err.kind = StreamKind::Pipe;
  return RunProcess(spec).status() == 0;
}

// Packs the same packets with each installed archiver and expects every packet to be read, the
// bundle to be erased and its neighbours to be untouched.
TEST_F(FileFindBundleTest, ABundleIsReadInAWorkDirectoryThenErased) {
  struct Packer {
    const char* program;
    const char* unpacker;
    std::vector<std::string> args;  // before the bundle and the files
    FileFindUnpacker unpack;
  } packers[] = {{"zip", "unzip", {"-qj"}, &UnzipInto}, {"arj", "arj", {"a", "-e", "-y"}, &UnarjInto}};
  for (const Packer& p : packers) {
    SCOPED_TRACE(p.program);
    // Packing and unpacking may need two programs, as with zip and unzip. A missing one skips only
    // this entry, not the whole test.
    if (!Have(p.program) || !Have(p.unpacker)) {
      std::printf("%s not installed: its bundle is not tested\n", p.program);
      continue;
    }
    FileFindRequests.clear();
    FileFindBundleUnpacker = p.unpack;
    const std::string pk = dir_.file(std::string("pk-") + p.program) + "/";
    std::filesystem::create_directory(pk);
    WritePacket(pk + "one.pkt", {PktPost{}});
    WritePacket(pk + "TWO.PKT", {PktPost{}, PktPost{}});
    // A member that is no packet must be ignored and must not keep the bundle from being erased.
    WriteAll(pk + "readme.txt", "not a packet");
    std::vector<std::string> members = {pk + "one.pkt", pk + "TWO.PKT", pk + "readme.txt"};
    // A packet of crashwrite's own making as well, when it is there.
    if (Have("crashwrite")) {
      WriteAll(pk + "text.txt", "Please\n");
      const std::string cw = pk + "cw/";
      std::filesystem::create_directory(cw);
      ProcessSpec write;
      write.program = "crashwrite";
      write.args = {"DIR",         cw,
                    "FROMNAME",    "Ann Other",
                    "FROMADDR",    "2:5020/77",
                    "TONAME",      "TORVEX",
                    "TOADDR",      "2:5020/1042",
                    "SUBJECT",     "util*",
                    "AREA",        "FILEFIND_REQ",
                    "TEXT",        pk + "text.txt",
                    "PKTFROMADDR", "2:5020/77",
                    "PKTTOADDR",   "2:5020/1042"};
      write.out.kind = write.err.kind = StreamKind::Pipe;
      ASSERT_EQ(RunProcess(write).status(), 0);
      // These files raise the number of members above three, which the expected result further
      // down uses to tell whether this packet was included.
      for (const auto& e : std::filesystem::directory_iterator(cw)) members.push_back(e.path().string());
    }
    // Neither extension ends in "pkt", so the scan takes the file for a bundle.
    const std::string bundle = dir_.file(std::string("0000abcd.") + (p.unpack == &UnzipInto ? "su0" : "mo1"));
    ProcessSpec pack;
    pack.program = p.program;
    // The options make both archivers store bare names. The packets then lie directly in the work
    // directory, the only level that is searched.
    pack.args = p.args;
    pack.args.push_back(bundle);
    pack.args.insert(pack.args.end(), members.begin(), members.end());
    pack.out.kind = pack.err.kind = StreamKind::Pipe;
    ASSERT_EQ(RunProcess(pack).status(), 0);
    WritePacket(dir_.file("other.pkt"), {PktPost{}});  // a canary beside the bundle
    ScanPacketsForFileFind(bundle);
    std::vector<std::string> from;
    for (const auto& r : FileFindRequests) from.push_back(r->FromName);
    // Packets are read in name order, so the senders are sorted to compare contents only. "Ann
    // Other" sorts before the three "Joe User" entries, hence the insertion at the front.
    std::sort(from.begin(), from.end());
    std::vector<std::string> want = {"Joe User", "Joe User", "Joe User"};
    if (members.size() > 3) want.insert(want.begin(), "Ann Other");
    EXPECT_EQ(from, want);
    EXPECT_NE(access(bundle.c_str(), F_OK), 0);
    EXPECT_EQ(access(dir_.file("other.pkt").c_str(), F_OK), 0);
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_EQ(e.path().filename().string().rfind("ffind.", 0), std::string::npos) << "work dir left";
  }
}

// The archive holds a member with a parent path, one with an absolute path and a symbolic link to
// other.pkt. None of them may write, read or erase anything beyond the work directory.
TEST_F(FileFindBundleTest, AHostileBundleTouchesNothingOutsideItsWorkDirectory) {
  if (!Have("unzip") || !Have("python3")) GTEST_SKIP() << "unzip/python3 not installed";
  WritePacket(dir_.file("good.pkt"), {PktPost{}});
  WritePacket(dir_.file("other.pkt"), {PktPost{}});
  std::filesystem::create_directory(dir_.file("in"));
  // The value 3 for create_system marks Unix attributes, and mode 0120777 in the upper 16 bits
  // makes the member a symbolic link, whose data is its target path.
  const std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "d=open(sys.argv[2],'rb').read()\n"
      "z.writestr('../x.pkt',d)\n"
      "z.writestr('/abs.pkt',d)\n"
      "i=zipfile.ZipInfo('link.pkt'); i.create_system=3; i.external_attr=(0o120777<<16)\n"
      "z.writestr(i,sys.argv[3])\n"
      "z.close()\n";
  WriteAll(dir_.file("make.py"), script);
  ProcessSpec py;
  py.program = "python3";
  py.args = {dir_.file("make.py"), dir_.file("in/bad.zip"), dir_.file("good.pkt"), dir_.file("other.pkt")};
  ASSERT_EQ(RunProcess(py).status(), 0);
  ScanPacketsForFileFind(dir_.file("in/bad.zip"));
  // The link may be unpacked, but RegularFile uses lstat and so does not follow it to this file.
  EXPECT_EQ(access(dir_.file("other.pkt").c_str(), F_OK), 0) << "the canary survives";
  EXPECT_NE(access(dir_.file("x.pkt").c_str(), F_OK), 0);
  EXPECT_NE(access("/abs.pkt", F_OK), 0);
  // Zero is accepted as well, because a warning status from unzip makes UnzipInto fail before any
  // packet is read.
  EXPECT_LE(FileFindRequests.size(), 1u) << "only the plain member abs.pkt can be read";
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().rfind("ffind.", 0), std::string::npos) << "work dir left";
}

TEST_F(FileFindPktTest, WithoutAnUnpackerABundleIsLeftAlone) {
  // Relies on the unpacker being null: ScanBundle then returns before it looks at the content, so
  // these few bytes are enough.
  WriteAll(dir_.file("0000abcd.mo0"), "PK\x03\x04");
  ScanPacketsForFileFind(dir_.file("0000abcd.mo0"));
  EXPECT_EQ(access(dir_.file("0000abcd.mo0").c_str(), F_OK), 0);
}

// ---- own flow files ----

TEST_F(FileFindPktTest, OwnFlowFilesGiveUpTheLinesTheyHandled) {
  const std::string out = dir_.file("outbound/");
  const std::string mailer = dir_.file("binkd/");
  std::filesystem::create_directory(out);
  std::filesystem::create_directory(mailer);
  cfg_->OutboundPath = out;
  cfg_->MailerOutboundPath = mailer;
  cfg_->MailerMode = BinkleyMode;
  // One packet lies in the program's own outbound and is listed by full path; the other lies
  // beside the flow file and is listed by bare name.
  WritePacket(out + "0000abcd.pkt", {PktPost{}});
  WritePacket(mailer + "loose.pkt", {PktPost{}});
  WriteAll(dir_.file("files.zip"), "x");
  const std::string flow = mailer + NodeHexName(5020, 1042) + ".flo";
  // The hand-off writer makes the flow file; the other lines come as a mailer leaves them.
  FlavourTypeSet truncate{};
  truncate.include(Normal);
  truncate.include(Truncate);
  ASSERT_TRUE(AddToFlowFile(testing::Addr(2, 5020, 1042), out + "0000abcd.pkt", truncate));
  ASSERT_EQ(testing::ReadText(flow), "#" + out + "0000abcd.pkt\n");
  // The flow file now has four lines: two packets to read, an ordinary file and a line marked "~".
  // Only the first two may disappear.
  WriteAll(flow, testing::ReadText(flow) + "^loose.pkt\n" + dir_.file("files.zip") + "\n" + "~" + out +
                     "sent.pkt\n");
  ReadOwnFlowFiles();
  EXPECT_EQ(FileFindRequests.size(), 2u);
  EXPECT_NE(access((out + "0000abcd.pkt").c_str(), F_OK), 0);
  EXPECT_EQ(testing::ReadText(flow), dir_.file("files.zip") + "\n~" + out + "sent.pkt\n");
  EXPECT_NE(access((mailer + NodeHexName(5020, 1042) + ".bsy").c_str(), F_OK), 0) << "flag let go";

  // Nothing left but handled lines: the flow file goes.
  WritePacket(out + "0000abce.pkt", {PktPost{}});
  // This line has no marker and ends in CR LF, and it has to be recognised all the same.
  WriteAll(flow, out + "0000abce.pkt\r\n");
  ReadOwnFlowFiles();
  EXPECT_NE(access(flow.c_str(), F_OK), 0);
}

TEST_F(FileFindPktTest, ABusyNodeIsLeftAlone) {
  const std::string mailer = dir_.file("binkd/");
  std::filesystem::create_directory(mailer);
  cfg_->MailerOutboundPath = mailer;
  const std::string base = mailer + NodeHexName(5020, 1042);
  WritePacket(mailer + "loose.pkt", {PktPost{}});
  WriteAll(base + ".flo", "loose.pkt\n");
  // The flag exists before the run, so the node counts as in use: nothing is collected and the
  // flow file stays as it is.
  WriteAll(base + ".bsy", "");
  ReadOwnFlowFiles();
  EXPECT_TRUE(FileFindRequests.empty());
  EXPECT_EQ(testing::ReadText(base + ".flo"), "loose.pkt\n");
  EXPECT_EQ(access((base + ".bsy").c_str(), F_OK), 0) << "not ours to erase";
}

TEST_F(FileFindPktTest, TheFileFindPointsFlowFileLiesInThePointFolder) {
  const std::string mailer = dir_.file("binkd/");
  const std::string points = mailer + NodeHexName(5020, 1042) + ".pnt/";
  std::filesystem::create_directories(points);
  cfg_->MailerOutboundPath = mailer;
  // Point 7 gives the flow file name 00000007 in the folder of the node.
  cfg_->PointNet = 7;
  WritePacket(points + "q.pkt", {PktPost{}});
  WriteAll(points + "00000007.hlo", "^q.pkt\n");
  // Lists the same packet name in the node's own flow file, which has to survive the run.
  WriteAll(mailer + NodeHexName(5020, 1042) + ".flo", "^q.pkt\n");  // not the point's
  ReadOwnFlowFiles();
  // The bare name is resolved in the point folder, where q.pkt lies.
  EXPECT_EQ(FileFindRequests.size(), 1u);
  EXPECT_NE(access((points + "00000007.hlo").c_str(), F_OK), 0);
  EXPECT_EQ(access((mailer + NodeHexName(5020, 1042) + ".flo").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace tvx
