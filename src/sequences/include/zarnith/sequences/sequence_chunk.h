// Reading sequences from the game data: the SEQN chunk, one sequence entry (also the sequence a
// sprite carries), and the preparation that turns stored function names into methods.
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/foundation/wad_reader.h"

class CSequence;

// Sub-tracks nest at most this deep; deeper data is refused.
constexpr std::int32_t kSequenceMaxTrackDepth = 32;

// The SEQN chunk reader: every entry into the sequence table (an entry offset of 0 gives a
// sequence with its defaults). False with the reason for data it cannot read.
bool SEQN_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);

// Reads the sequence each sprite of the table carries (stored in the SPRT chunk at
// [body, body + size)): rooted, attached to its sprite, whose origin becomes the sequence's.
// Run right after the SPRT reader, so these sequences' tracks are the run's first.
bool Sequence_LoadSpriteSequences(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);

// Fills `sequence` from the entry at file offset `entry`, read through `reader` (whose range
// bounds every read). False with `why` set for data it cannot read.
bool Sequence_LoadFromChunk(CSequence* sequence, CWadReader& reader, std::uint64_t entry, std::string& why);

// Binds the event functions of every table sequence as methods in its event members, and the
// function of every moment keyframe as the method in its key's "event" member (once: the stored
// name is dropped). Always true.
bool Sequence_Prepare();
