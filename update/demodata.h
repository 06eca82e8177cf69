// The demo data: older-layout data files (releases 4.33 to 6.x) of a small
// FidoNet system, made here record by record, for the bundled demo directory,
// the tests and the benchmark.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/convert.h"

namespace tvx {

// The 6-byte real image of v. REQUIRES: v is 0 or its magnitude lies within
// 2^-128 .. 2^126 (the older layouts' range); the fraction is rounded to 39 bits.
std::array<std::uint8_t, 6> EncodeReal48(double v);

// The demo's older-layout file of that kind: a few realistic records.
std::vector<std::uint8_t> DemoOldFile(const DataFileKind& kind);

// `count` records taken in turn from the whole records of `records`.
// REQUIRES: records holds at least one record of recSize bytes.
std::vector<std::uint8_t> RepeatRecords(const std::vector<std::uint8_t>& records,
                                        std::size_t recSize, std::size_t count);

// The first entry of dir (dir used as given) named as one of the five data files in
// any case, as it is named there; empty when there is none.
std::string FirstDataFileIn(const std::string& dir);

// Writes the five demo files into dir (dir used as given), named as they are shown
// (so "HATCH.TVX" is found for "hatch.tvx" without regard to case). A folder that
// holds any of the five data files in any case is left untouched: a sysop's data is
// never replaced by the demo's. False with a message in `error` when dir holds one
// or a file cannot be written.
bool WriteDemoFiles(const std::string& dir, std::string& error);

}  // namespace tvx
