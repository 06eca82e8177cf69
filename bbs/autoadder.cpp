/*
 * Keeps the table of adder classes by BBS type number and runs the fixed sequence that puts a new
 * area first into the BBS and then into FILEAREA.TVX.
 */
#include "bbs/autoadder.h"

#include "common/logger.h"
#include "common/strings.h"
#include "config/filearea.h"

namespace tvx {

AutoAdderRegistry AutoAdders;

void RegisterAutoAdder(std::uint8_t bbsType, TBBSAutoAdderClass adderClass) {
  AutoAdders.slots[bbsType] = adderClass;
}

std::unique_ptr<TBBSAutoAdder> CreateAutoAdder(std::uint8_t bbsType) {
  const TBBSAutoAdderClass adderClass = AutoAdders.slots[bbsType];
  return adderClass ? adderClass() : nullptr;
}

namespace {

void AdderLog(const std::string& text) { Log(1, Main, '?', text); }

}  // namespace

void TBBSAutoAdderBase::AddArea(const FileMGRrec& area) {
  Area = area;
  if (!OpenConfig()) {
    AdderLog("Msg  Unable to open " + ConfigFileNames());
    // CloseConfig is not called on this path, so an OpenConfig that fails half way has to close
    // what it opened.
    return;
  }
  InitRecord();
  if (PathExists()) {
    AdderLog("Msg  Not adding new area to BBS, area with same path already exists");
    CloseConfig();
    return;
  }
  if (!WriteArea()) {
    AdderLog("Msg  Unable to add new area to BBS");
    CloseConfig();
    return;
  }
  AfterWrite();
  CloseConfig();
  // The configuration is closed by now, so these four must answer from values the adder kept. They
  // are asked before RegisterBBSArea raises the count: with 41 areas the defaults give 42 and
  // "42".
  const std::int32_t extra2 = Extra2();
  const std::int32_t extra1 = Extra1();
  const std::uint16_t number = AreaNumber();
  const std::string reference = AreaReference();
  if (!RegisterBBSArea(Area, reference, number, extra1, extra2)) {
    AdderLog("Msg  Unable to record new area in " + FileAreaFileName());
    return;
  }
  AdderLog("Msg  New area added to BBS");
}

std::string TBBSAutoAdderBase::AreaReference() { return IntToStr(FileAreaList.FileAreaCount + 1); }
std::uint16_t TBBSAutoAdderBase::AreaNumber() {
  return static_cast<std::uint16_t>(FileAreaList.FileAreaCount + 1);
}
std::int32_t TBBSAutoAdderBase::Extra1() { return 0; }
std::int32_t TBBSAutoAdderBase::Extra2() { return 0; }
void TBBSAutoAdderBase::AfterWrite() {}

}  // namespace tvx
