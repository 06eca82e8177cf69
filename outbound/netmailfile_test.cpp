#include "outbound/netmailfile.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "config/nodecache.h"
#include "outbound/outbound_test_support.h"

namespace tvx {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class AttachTest : public OutboundTest {
 protected:
  void SetUp() override {
    OutboundTest::SetUp();
    for (const char* d : {"in", "in2", "hold", "files", "outside"}) fs::create_directories(dir.file(d));
    cfg_->InboundPath = dir.dir() + "in/";
    cfg_->SecondInboundPath = dir.dir() + "in2/";
    NodeCache.CurNode = NodeMGRrec{};
    NodeCache.CurNode.HoldDir = dir.dir() + "hold/";
  }
  std::string F(const std::string& rel) const { return dir.file(rel); }
};

TEST_F(AttachTest, EachActionOnRealFiles) {
  const struct {
    std::uint8_t action;
    bool inHold;        // the file lies in the holding directory afterwards
    const char* left;   // what stays at the old path: "whole", "empty", "gone"
  } cases[] = {
      {kAttachHoldTruncate, true, "empty"}, {kAttachHoldKill, true, "gone"},   {kAttachHold, true, "whole"},
      {kAttachInternet, false, "whole"},    {kAttachInternetTruncate, false, "empty"},
      {kAttachInternetKill, false, "gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.action});
    fs::remove_all(F("hold"));
    fs::create_directories(F("hold"));
    WriteAll(F("files/a.zip"), std::string("data"));
    ASSERT_TRUE(HandleAttachedFile(F("files/a.zip"), c.action, true));
    EXPECT_EQ(fs::exists(F("hold/a.zip")), c.inHold);
    if (c.inHold) {
      EXPECT_EQ(ReadText(F("hold/a.zip")), "data");
    }
    const std::string left = c.left;
    EXPECT_EQ(fs::exists(F("files/a.zip")), left != "gone");
    if (left != "gone") {
      EXPECT_EQ(fs::file_size(F("files/a.zip")), left == "empty" ? 0u : 4u);
    }
  }
}

TEST_F(AttachTest, DosPathTakenFromTheInboundAndHoldingTargetNeverReplaced) {
  WriteAll(F("in2/A.ZIP"), std::string("inbound"));
  ASSERT_TRUE(HandleAttachedFile("C:\\FILES\\A.ZIP", kAttachHold, true));
  EXPECT_EQ(ReadText(F("hold/A.ZIP")), "inbound");

  // The holding directory holds the name already: nothing moved, nothing emptied.
  WriteAll(F("files/b.zip"), std::string("new"));
  WriteAll(F("hold/b.zip"), std::string("old"));
  EXPECT_FALSE(HandleAttachedFile(F("files/b.zip"), kAttachHoldTruncate, true));
  EXPECT_EQ(ReadText(F("files/b.zip")), "new");
  EXPECT_EQ(ReadText(F("hold/b.zip")), "old");

  NodeCache.CurNode.HoldDir = "";  // no holding directory: not the current directory
  EXPECT_FALSE(HandleAttachedFile(F("files/b.zip"), kAttachHoldKill, true));
  EXPECT_EQ(ReadText(F("files/b.zip")), "new");
}

TEST_F(AttachTest, ForeignMessagesTouchOnlyTheInbound) {
  WriteAll(F("outside/x"), std::string("outside"));
  WriteAll(F("outside/-x"), std::string("outside"));
  WriteAll(F("in/b"), std::string("inbound b"));
  const struct {
    std::string path;
    bool done;
  } cases[] = {
      {"/etc/passwd", false},          {F("outside/x"), false}, {"..\\..\\x", false}, {"-x", false},
      {std::string("a\x1b" "b"), false}, {"..", false},         {"*.*", false},       {"a/b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(HandleAttachedFile(c.path, kAttachInternetKill, false), c.done);
  }
  EXPECT_EQ(ReadText(F("outside/x")), "outside");
  EXPECT_EQ(ReadText(F("outside/-x")), "outside");
  EXPECT_FALSE(fs::exists(F("in/b")));  // only the inbound's own file went
  EXPECT_TRUE(fs::exists("/etc/passwd"));
  EXPECT_NE(log().find("Refused attached file name"), std::string::npos);
}

TEST_F(AttachTest, KnownInboundFilesAndTheSentStamp) {
  for (int i = 0; i < 600; ++i) AddKnownInboundFile("LONG-NAME-NUMBER-" + std::to_string(i) + ".ZIP");
  EXPECT_FALSE(IsUnknownInboundFile("long-name-number-599.zip"));
  EXPECT_TRUE(IsUnknownInboundFile("LONG-NAME-NUMBER-600.ZIP"));
  FreeKnownInboundFiles();
  EXPECT_TRUE(IsUnknownInboundFile("LONG-NAME-NUMBER-1.ZIP"));

  NetMail h{};
  h.DestPoint = 7;
  h.OrigPoint = 3;
  cfg_->MsgHeaderStyle = 0;
  MarkHeaderSent(h);
  EXPECT_EQ(h.Attribute, kMsgAttrSent);
  EXPECT_EQ(h.DestPoint, 7);
  EXPECT_EQ(h.OrigPoint, 3);
  cfg_->MsgHeaderStyle = 1;
  MarkHeaderSent(h);
  // 2026-12-20 12:00:00: date (46 << 9) | (12 << 5) | 20, time 12 << 11.
  EXPECT_EQ(h.DestPoint, (46 << 9) | (12 << 5) | 20);
  EXPECT_EQ(h.OrigPoint, 12 << 11);
  const auto bytes = RecordBytes(h);
  EXPECT_EQ(bytes[180], ((46 << 9) | (12 << 5) | 20) & 0xFF);
  EXPECT_EQ(bytes[183], (12 << 11) >> 8);
}

}  // namespace
}  // namespace tvx
