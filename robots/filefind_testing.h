// The fixture of the FileFind tests: the message-base fixture (configuration, setup
// directory, pinned clock, captured log) with the own addresses 2:5020/1042 and
// 2:5020/1043, and helpers that write AREAS.TVX.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/state.h"
#include "config/datafiles.h"
#include "msgbase/msgbase_test_support.h"
#include "robots/filefind.h"
#include "robots/filefindcollect.h"

namespace tvx::testing {

// An enabled FileFind area of input kind `kind` reading `path`.
inline AreaMGRRec FileFindAreaRec(const std::string& name, std::uint8_t kind,
                                  const std::string& path = "", std::uint8_t aka = 0) {
  AreaMGRRec r{};
  r.Name = name;
  r.BaseType = kind;
  r.ReplyType = Null;
  r.BasePath = path;
  r.Aka = aka;
  return r;
}

class FileFindTest : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    cfg_->Akas[0] = Addr(2, 5020, 1042);
    cfg_->Akas[1] = Addr(2, 5020, 1043);
    FileFindToday = {2026, 1, 1};
  }
  void TearDown() override {
    FileFindState.Reset();
    MsgBaseTest::TearDown();
  }
  // Writes AREAS.TVX with the records and loads it.
  void LoadAreas(const std::vector<AreaMGRRec>& areas) {
    {
      TAreasFile f;
      ASSERT_TRUE(f.CreateNew(dir_.dir()));
      for (const auto& a : areas) ASSERT_TRUE(f.Add(a));
      ASSERT_TRUE(f.Close());
    }
    LoadFileFindAreas();
  }
};

}  // namespace tvx::testing
