// Animation curves as assets: the ACRV chunk, the name lookups of the curve table, and the
// channel records shared with the curves sequences embed.
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/foundation/wad_reader.h"

class CAnimCurve;

// The ACRV chunk reader: curve i of the chunk takes slot i of the curve table (curves made
// before, by the sequence reader, move up above them with their indexes). False with the
// reason ("curve N: ...") for data it cannot read.
bool ACRV_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);

// Reads a channel count and that many channel records at the reader's position into `curve`
// (every channel and point stamped, write-barriered). False with `why` for data that does not
// fit the reader's range.
bool AnimCurve_ReadChannels(CWadReader& r, CAnimCurve* curve, std::string& why);

// The index stored in the first curve (in slot order) named exactly `name`, or -1.
std::int32_t AnimCurve_Find(const char* name);
// The name of the curve in that slot; null for an empty slot, a bad index or no name.
const char* AnimCurve_GetName(std::int32_t index);
