// The stored text form of every data structure: the upper-case hexadecimal spelling of a
// little-endian stream that starts with a tag (kind x 100 + version) and holds one value record
// per value. Writers emit version 3; readers accept versions 1 and 2 and the legacy record form.
// The texts come from saved files, so readers check every count they take from them.
#pragma once

#include <cstdint>

#include "zarnith/value/rvalue.h"

class CStream;

enum class eDSReadMode { Legacy, Version1, Version2, Current };

// Counts above this (items of one structure, elements of one array, or records of one whole
// text) are refused: a text cannot make a reader allocate without bound.
constexpr std::int32_t kDSTextMaxRecords = 1 << 24;

// Appends one value record (marks dropped).
void WriteValue(CStream* stream, const RValue* value);

// Record budget of one reading: every record read counts against it.
struct SDSReadBudget {
    std::int64_t m_left = kDSTextMaxRecords;  // records still allowed
    std::int32_t m_depth = 0;                 // arrays open around the record being read
};
// Arrays nested deeper than this are refused (the reader recurses once per level).
constexpr std::int32_t kDSTextMaxDepth = 512;
// Reads one record into value (released first). False for a count that is negative or over
// the budget; value is then undefined.
bool ReadValue(RValue* value, CStream* stream, eDSReadMode mode, SDSReadBudget* budget);

// The tag's version: 1, 2 or 3, or 0 when tag is not one of kind x 100 + 1..3.
int DS_TagVersion(std::int32_t tag, std::int32_t kind);
// Reads a count from the stream: false when it is negative or above the budget.
bool DS_ReadCount(CStream* stream, SDSReadBudget* budget, std::int32_t* count);
// The stream's hexadecimal text in memory-manager memory (an empty text when nothing was
// written); the caller frees it with MEM_FREE.
char* DS_StreamText(CStream* stream);
