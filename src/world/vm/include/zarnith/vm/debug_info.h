// Source positions of running code: a code object's line table maps instruction positions to
// code-point positions in its source text, and a per-text line table turns those into line
// numbers, "#line" names and line texts.
#pragma once

#include <cstdint>

class VMBuffer;

// One line-table entry: instruction position (byte offset in the code block) and source
// position (code-point index in the source text).
struct SVMDebugEntry {
    std::int32_t position;
    std::int32_t sourcePosition;
};

struct SSourceLine {
    std::int32_t start;  // code-point index of the newline that opens the line (0 for the first)
    std::int32_t line;
    char* name;          // name of the last "#line" directive before the line, or null
};

struct SourceLineTable {
    std::int32_t lineCount;
    std::int32_t textLength;  // bytes
    SSourceLine* lines;       // lineCount + 1 entries (the last is a sentinel)
};

const SVMDebugEntry* VMDebugInfo_FindEntry(const VMBuffer* lineTable, int position);
// -1 for a null entry. When `name` is given and the line has a "#line" name, *name receives a
// copy of it (memory-manager storage) that the caller frees.
int VMDebugInfo_GetLine(const SVMDebugEntry* entry, const char* source, char** name);
// "<unknown source line>" for a null entry; otherwise the line's text in a static buffer that
// the next call overwrites.
const char* VMDebugInfo_GetLineText(const SVMDebugEntry* entry, const char* source);

// The cached table of a source text (built on first use and kept for the run).
const SourceLineTable* VMDebugInfo_GetSourceLines(const char* source);
