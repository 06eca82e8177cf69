// The auto-adders: when a file echo is auto-added, the BBS the system serves gets a
// file area for it in its own configuration.
//
// A registry of 256 slots maps a BBS type number (the first byte of the
// FILEAREA.TVX header) to the auto-adder class of that BBS package. The slots are
// filled once at start by RegisterAutoAdders, which every program that uses the
// library calls before its main work; nothing registers itself through a static
// initialiser. An adder instance serves one AddArea call.
//
// TBBSAutoAdderBase::AddArea is the one procedure of every package: open the
// BBS's configuration, look for an area with the new path (copying the template
// area on the way), write the new area, close, and record it in FILEAREA.TVX. The
// packages differ only in the operations it calls.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "config/records/datarecords.h"

namespace tvx {

// An auto-adder: adds one new file area to the BBS's configuration.
class TBBSAutoAdder {
 public:
  virtual ~TBBSAutoAdder() = default;
  // Adds the area of the new file echo `area` to the BBS; the outcome is logged.
  virtual void AddArea(const FileMGRrec& area) = 0;
};

// An auto-adder class: makes a new instance with every field in its start state.
using TBBSAutoAdderClass = std::unique_ptr<TBBSAutoAdder> (*)();

// The registry: one class, or none, for each BBS type number.
struct AutoAdderRegistry {
  std::array<TBBSAutoAdderClass, 256> slots{};

  // All slots empty.
  void Reset() { slots.fill(nullptr); }
};
extern AutoAdderRegistry AutoAdders;

// Stores the class in slot bbsType; a later registration under the number replaces it.
void RegisterAutoAdder(std::uint8_t bbsType, TBBSAutoAdderClass adderClass);
// A new instance of the class in slot bbsType; null when the slot is empty.
std::unique_ptr<TBBSAutoAdder> CreateAutoAdder(std::uint8_t bbsType);

// Empties the registry and registers the auto-adders of the BBS packages under
// their type numbers. Called once at start by every program that uses the library.
void RegisterAutoAdders();

// The class of the auto-adder T.
template <typename T>
std::unique_ptr<TBBSAutoAdder> MakeAutoAdder() {
  return std::make_unique<T>();
}

// The base of every package's auto-adder.
class TBBSAutoAdderBase : public TBBSAutoAdder {
 public:
  // Opens the configuration, tests the path, writes the area, closes and records
  // the area in FILEAREA.TVX; each outcome gives one "?" line of the main log.
  void AddArea(const FileMGRrec& area) final;

 protected:
  // Opens the BBS's area configuration; True when the adder can go on.
  virtual bool OpenConfig() = 0;
  // Reads the existing areas; True when one uses the new area's path. Copies the
  // template area into the adder's record on the way.
  virtual bool PathExists() = 0;
  // Fills the adder's record from the new area and writes it; True when written.
  virtual bool WriteArea() = 0;
  // Closes what OpenConfig opened and is still open.
  virtual void CloseConfig() = 0;
  // The name(s) of the file(s) OpenConfig opens, for the failure line.
  virtual std::string ConfigFileNames() = 0;
  // What FILEAREA.TVX records as the area's reference: by default the text of
  // FileAreaCount + 1.
  virtual std::string AreaReference();
  // The BBS's number of the area: by default FileAreaCount + 1.
  virtual std::uint16_t AreaNumber();
  // Two numbers of the BBS kept with the area; 0 by default.
  virtual std::int32_t Extra1();
  virtual std::int32_t Extra2();
  // Work after a successful write; nothing by default.
  virtual void AfterWrite();
  // Clears the adder's record and working values before the path test.
  virtual void InitRecord() = 0;

  // The new area, copied by AddArea.
  FileMGRrec Area{};
};

}  // namespace tvx
