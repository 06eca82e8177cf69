/*
 * Builds the table that leads from a BBS type number to the function that makes its adder.
 */
#include "bbs/autoadder.h"
#include "bbs/recordadders.h"
#include "bbs/sidefileadders.h"
#include "bbs/textadders.h"

namespace tvx {

void RegisterAutoAdders() {
  // Emptying the table first means that a repeated call starts afresh and does not add to earlier
  // entries.
  AutoAdders.Reset();
  struct Row {
    TBBSAutoAdderClass adderClass;
    std::initializer_list<std::uint8_t> types;
  };
  // Types that share a file format share a row: 6, 15 and 34 all lead to the RemoteAccess adder.
  const Row rows[] = {
      {MakeAutoAdder<TAutoAdder_RA>, {6, 15, 34}},
      {MakeAutoAdder<TAutoAdder_Maximus>, {22}},
      {MakeAutoAdder<TAutoAdder_Concord>, {23}},
      {MakeAutoAdder<TAutoAdder_PCBoard>, {8}},
      {MakeAutoAdder<TAutoAdder_Renegade>, {7, 14}},
      {MakeAutoAdder<TAutoAdder_ProBoard>, {5}},
      {MakeAutoAdder<TAutoAdder_TriBBS>, {20}},
      {MakeAutoAdder<TAutoAdder_SpitFire>, {9}},
      {MakeAutoAdder<TAutoAdder_TAG>, {13}},
      {MakeAutoAdder<TAutoAdder_ShotGun>, {25}},
      {MakeAutoAdder<TAutoAdder_QuickBBS>, {24}},
  };
  for (const Row& row : rows)
    for (std::uint8_t type : row.types) RegisterAutoAdder(type, row.adderClass);
}

}  // namespace tvx
