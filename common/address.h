// FidoNet 4D addresses (zone:net/node.point) and address patterns.
//
// Text forms: an address prints as zone:net/node, followed by "." and the point when
// the point is not 0; zone 0 means no address and prints as the empty text. A pattern
// holds per field a value >= 0 (that value), -1 ("*", any), -2 (left out: the caller
// fills it from a default address) or -n ("n*", values whose leading digits are n).
// The short forms write an address relative to the one before it, as SEEN-BY and
// PATH lines do. Reading never throws: patterns report a result code, and
// ParseAddress takes every unreadable part from a default address.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/base/address_types.h"

namespace tvx {

// True when a equals one of the first count entries of list (never reads past its end).
bool AddressInList(const netaddress& a, std::span<const netaddress> list, std::uint8_t count);
// -1 no match; 0 matched by an all-"*" spec; 1 matched by a spec with some "*";
// 2 matched by a spec without "*" (prefix fields count as exact here).
std::int8_t MatchAddrSpec(const netaddressspec& spec, const netaddress& address);
// The test of one field against a pattern field other than -1: equality for a value
// >= 0, a leading-digits test for a negative one.
bool MatchAddrField(std::uint16_t value, std::int16_t field);
// Reads a pattern: 0 when text does not begin with a digit, "*" or "." (spec left
// untouched); 2 when a part is not a number in -32768..32767; 1 otherwise.
std::uint8_t StrToAddrSpec(std::string_view text, netaddressspec& spec);
// zone:net/node[.point]; empty when the zone is 0.
std::string AddrToStr(const netaddress& address);
// The text of a pattern, left-out parts taken from def; empty when the zone is 0 or
// every field is "*". StrToAddrSpec reads it back to the same pattern, with its
// left-out parts filled from def.
std::string AddrSpecToStr(const netaddressspec& spec, const netaddress& def);
// address relative to previous: zone:net/node, net/node, node or nothing, then .point.
std::string AddrToShortStr(const netaddress& address, const netaddress& previous);
// The same relative form for patterns.
std::string AddrSpecToShortStr(const netaddressspec& spec, const netaddressspec& previous);
// Reads zone:net/node.point; every part missing or not a number comes from def.
void ParseAddress(netaddress& address, std::string_view text, const netaddress& def);
// The number (0..40) of the own address to use towards address: preferred (255 for
// none) when that AKA is set, else by the AKA-match table, else the first AKA in the
// same zone, else 0. REQUIRES: the configuration is loaded (Cfg set).
std::uint8_t AkaForAddress(const netaddress& address, std::uint8_t preferred);
// The per-node key of address relative to AKA 0, the stem (as 8 hex digits) of the
// node's bill, queue and bundle file names. REQUIRES: the configuration is loaded.
std::uint32_t AddressDistance(const netaddress& address);
// The per-node file name stem that no two addresses share: zone, net, node and point
// as four groups of four hexadecimal digits (16 characters).
std::string NodeFileStem(const netaddress& address);

}  // namespace tvx
