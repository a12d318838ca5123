// How builtins name sequences and tracks in their arguments.
#pragma once

#include <cstdint>

#include "zarnith/value/rvalue.h"

class CSequence;
class CSequenceBaseTrack;

// Whether the value is read as an index (a number, bool, integer or reference).
bool Sequence_ArgIsIndex(const RValue& arg);
// A sequence object (an object of another kind names none), a sequence name, or a sequence
// table index; null when the argument names none.
CSequence* Sequence_GetFromArg(const RValue& arg);
// A track object (an object of another kind names none) or a track id; null when none.
CSequenceBaseTrack* SequenceTrack_GetFromArg(const RValue& arg);
