// The node manager: the record editor over NODEFILE.TVX (one NodeMGRrec per linked
// system, keyed by its address) with the entry form, its own field procedures, the
// blank record of new nodes, the record check, F7 for the node's file echoes, the
// option pages (nodepages.h), the global edit (nodeglobal.h) and the carrying of an
// address change or a deletion into the other data files (nodewalkers.h).
//
// An address change is carried into the other files only once the entry has passed
// the record check and the duplicate test: from the manager's accepted-entry hook.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/records/datarecords.h"

namespace tvx {

// Start mode 0: the entry view; 1: a new entry at once, the manager ends with it;
// 2: the node of the defaults text's address opened. defaults: "KEY;VALUE;..." pairs,
// "AKA" the address of a new node.
void NodeManager(std::uint8_t startMode, std::string_view defaults);
// BlankNode from the configuration's new-node defaults and the defaults text (which
// is consumed).
void BuildBlankNode();
// The record check's finding: 0 and no text when the entry may be saved, else the
// field to open again and the message.
std::uint8_t NodeFieldsProblem(const NodeMGRrec& rec, std::string& text);
// The record check of the manager: the message shown, cur the field to reopen.
void CheckNodeFields(std::uint8_t* entry, std::uint8_t& cur);
// Route via (field 4) enabled only for Advanced TIC files; the entry redrawn.
void UpdateRouteViaField(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a);
// F7: the file echoes of the record's address.
void ShowConnectedEchoes(std::uint8_t* curentry);
// The shown texts of the status, TIC and packing values (empty outside).
std::string NodeStatusText(std::uint8_t value);
std::string TicModeText(std::uint8_t value);
std::string PackModeText(std::uint8_t value);
// What the internet options field shows.
std::string InternetFieldText(const NodeMGRrec& rec);

}  // namespace tvx
