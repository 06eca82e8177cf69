/*
 * Checks that SetDerivedValues replaces the export limit and publishes the record sizes and
 * pointers that belong to it.
 */
#include "config/config.h"

#include <memory>

#include <gtest/gtest.h>

namespace tvx {
namespace {

// Each export adds 9 bytes: 244 + 9 * 10 = 334 and 472 + 9 * 10 = 562.
TEST(ConfigDerived, MaxExportsSetsAreaRecordSizes) {
  struct Case { std::uint8_t stored, used; std::uint16_t farea, marea; };
  for (const Case& c : {Case{0, 255, 2539, 2767}, Case{255, 255, 2539, 2767},
                        Case{10, 10, 334, 562}, Case{1, 1, 253, 481}}) {
    auto cfg = std::make_unique<TORVEXcfg>();
    cfg->MaxExports = c.stored;
    SetDerivedValues(*cfg);
    EXPECT_EQ(cfg->MaxExports, c.used);
    EXPECT_EQ(FAreaRecSize, c.farea) << int(c.stored);
    EXPECT_EQ(MAreaRecSize, c.marea) << int(c.stored);
    EXPECT_EQ(Cfg, cfg.get());
    EXPECT_EQ(Archivers, &cfg->ExtPrograms);
    // The configuration is freed at the end of each pass, so the globals must not keep its
    // address.
    Cfg = nullptr;
    Archivers = nullptr;
  }
}

}  // namespace
}  // namespace tvx
