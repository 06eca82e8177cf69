/*
 * Checks what a new run context contains and pins the numeric values of the link status bits.
 */
#include "fileecho/ticstate.h"

#include <gtest/gtest.h>

#include "common/crc32.h"

namespace tvx {
namespace {

TEST(TicRunContext, StartsWithTheFileListNamesAndZeroLinks) {
  TicRunContext ctx;
  for (const char* name : {"FILES.BBS", ")(.ID", "FILES.TMP", "FILES.DAT", "FILES.IDX", "FILES.INX",
                           "FILES.DMP", "FILES.BAK", "FILES.TVX", "DIR.BBS"})
    EXPECT_TRUE(ctx.SkipList->Find(StrCRC32(name))) << name;
  // Must come before the FOO.ZIP lookups, which add an entry; 10 also shows that finding the
  // listed names added none.
  EXPECT_EQ(ctx.SkipList->Count(), 10);
  EXPECT_FALSE(ctx.SkipList->Find(StrCRC32("FOO.ZIP")));  // entered on the way
  EXPECT_TRUE(ctx.SkipList->Find(StrCRC32("FOO.ZIP")));
  for (const ForwardLink& l : ctx.Links->Links) EXPECT_EQ(l.Address.zone, 0);
  EXPECT_EQ(ctx.LinkCount, 0);
  EXPECT_TRUE(ctx.ReadRefusal.empty());
}

// The bits are compared with a stored status byte, so their values must not shift.
TEST(TicRunContext, LinkStatusBits) {
  EXPECT_EQ(kLinkSendFiles, 1);
  EXPECT_EQ(kLinkPreRelease, 4);
  EXPECT_EQ(kLinkPassive, 8);
  EXPECT_EQ(kLinkFlavourNormal, 16);
  EXPECT_EQ(kLinkFlavourHold, 32);
  EXPECT_EQ(kLinkFlavourCrash, 64);
}

}  // namespace
}  // namespace tvx
