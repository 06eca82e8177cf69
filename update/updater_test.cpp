#include "update/updater.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/test_support.h"
#include "screen/console_testing.h"
#include "update/demodata.h"

namespace tvx {
namespace {



TEST(HomeDirFromEnv, KeepsTheCaseAndAddsASlash) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* home;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"/home/Fido/torvex", "/home/Fido/torvex/"},
      {"/home/fido/", "/home/fido/"},
      {"C:\\TORVEX\\", "C:\\TORVEX\\"},
  };
  for (const auto& c : cases) {
    if (c.value) ::setenv("TORVEX", c.value, 1);
    else ::unsetenv("TORVEX");
    EXPECT_EQ(HomeDirFromEnv(), c.home) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("TORVEX");
}

TEST(DrawTitleScreen, FramesTheTitleRows) {
  auto& con = testing::UseMemoryConsole();
  DrawTitleScreen();
  const std::string row1 = con.RowText(1);
  EXPECT_EQ(row1.front(), static_cast<char>(213));
  EXPECT_EQ(row1.back(), static_cast<char>(184));
  EXPECT_EQ(row1.substr(1, 78), std::string(78, static_cast<char>(205)));
  EXPECT_EQ(con.RowText(2).substr(2, 43), " UPDATE TORVEX version 4.33 to version 6.01");
  EXPECT_EQ(con.RowAttrs(2)[0], static_cast<char>(113));
  EXPECT_EQ(con.RowAttrs(2)[2], static_cast<char>(112));
  EXPECT_EQ(con.RowText(4).front(), static_cast<char>(212));
  EXPECT_EQ(con.RowText(24), std::string(80, static_cast<char>(205)));
  EXPECT_EQ(con.RowAttrs(25), std::string(80, '\x01'));
}

}  // namespace
}  // namespace tvx
