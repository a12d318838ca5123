// A block of instruction words and its prepared handlers: one pre-resolved handler per
// instruction, so the loop decodes each opcode once per code block rather than once per run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/vm/verifier.h"

struct VMExec;

// An instruction handler: (instruction word, VM stack pointer, address of the word after the
// instruction word, context) -> new stack pointer.
using TVMHandler = std::uint8_t* (*)(std::uint32_t word, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);

// Handler array and pc map shared by every buffer that runs the same instruction words (the
// functions declared in one script share their script's block). Counted, so the last buffer
// to go frees it.
struct SPreparedCode {
    const std::uint32_t* words;
    std::int32_t size;
    std::int32_t refs;
    std::int32_t count;       // instructions
    TVMHandler* handlers;      // count + 1 entries, the last the end marker VM_EndOfBlock
    std::int32_t* indexOfPc;  // size / 4 + 1 entries; -1 for operand words
    std::int32_t* pcOfIndex;  // count + 1 entries: where each instruction starts, then where the
                              // last one ends (so the loop never decodes an instruction's length)
    std::int32_t* nextIndex;  // count + 1 entries: the entry the loop runs after each one (past
                              // the sequence a fused handler covers, else the next)
    const std::uint32_t** wordAt;  // count + 1 entries: each instruction's word in `words` (the
                                   // loop's view of pcOfIndex; the end marker's reads zeros)
    // count + 1 entries, set once an entry run straight from a call or return (VM_ChainInto) has
    // ended without moving the run: running it that way saves no turn of the loop, so from then
    // on the loop runs it.
    std::uint8_t* stays;
    // Start offsets the block has been verified from, together (each buffer sharing the block
    // brings its own); a start that fails with them is not added.
    std::vector<std::int32_t> verifiedStarts;
    // Where a run from those starts can end and what it leaves on the stack there: the end of a
    // run lets go of what is left (VM_Exec).
    std::vector<SVerifiedEnd> ends;
    // What the stack still holds where an instruction raises an error that ends the run
    // (SVerifyResult::errorEnds): that end lets go of it too.
    std::vector<SVerifiedEnd> errorEnds;
    // count + 1 entries that all raise the refusal: handed to buffers whose start was refused,
    // made on the first refusal.
    TVMHandler* refusedHandlers;
    // Local variables the block names, numbered densely: a running frame keeps their values in
    // an array of localCount cells while nothing needs them as an object.
    std::int32_t* localOffsetOfWord;  // size / 4 + 1 entries: by a local instruction's operand
                                      // word, its variable's cell's byte offset among the
                                      // frame's cells (cell number * value size); at the
                                      // branch word of a loop's step fused with its test, the
                                      // test's handler index; -1 elsewhere
    std::int32_t* localIds;     // localCount entries: the variable id of each cell
    std::int32_t localCount;
};

class VMBuffer {
public:
    VMBuffer() = default;
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;
    virtual ~VMBuffer();

    std::int32_t size = 0;
    std::int32_t locals = 0;
    std::int32_t argsWord = 0;
    std::uint32_t* words = nullptr;
    TVMHandler* handlers = nullptr;
    std::int32_t* indexOfPc = nullptr;
    std::int32_t* pcOfIndex = nullptr;
    // Bytes from an operand word in `words` to its entry in the prepared block's
    // localOffsetOfWord, so a handler finds a local's cell from its operand pointer with one
    // load; 0 before preparation.
    std::intptr_t localOffsetsFromWords = 0;
    std::int32_t* nextIndex = nullptr;
    const std::uint32_t** wordAt = nullptr;
    std::uint8_t* stays = nullptr;

    SPreparedCode* prepared = nullptr;
    // Words this buffer allocated itself (MemoryManager) and frees; words inside the game-data
    // file, or owned by whoever built the buffer, are never freed here.
    bool ownsWords = false;
    // Why the block was refused for this buffer's start offset ("offset N: reason"); empty when
    // it verified. A refused buffer's handlers all raise it.
    std::string refusal;
    // Runs without verification: only for a maker that drives the handlers' own run-time checks
    // with shapes the verifier refuses (the tests of those checks). Never set for loaded code.
    bool unverified = false;

    // Prepares (and verifies from `start`, the byte offset the buffer's code enters at) on first
    // use; later calls return at once.
    void PrepareHandlers(std::int32_t start = 0);
    void ReleaseHandlers();
};

// The 32-entry dispatch table (by handler slot), and how the preparation step picks a
// specialised handler for one instruction. VM_Init fills both from the instruction table
// (instruction_table.cpp); a chooser returns null to take the slot's dispatch entry.
using TVMHandlerChooser = TVMHandler (*)(std::uint32_t word, const std::uint32_t* operand);
void VM_SetSlotHandler(int slot, TVMHandler handler);
TVMHandler VM_GetSlotHandler(int slot);
void VM_SetSlotChooser(int slot, TVMHandlerChooser chooser);
TVMHandler VM_ChooseHandler(std::uint32_t word, const std::uint32_t* operand);

// Number of code blocks currently prepared (for tests of the sharing).
int VM_PreparedBlockCount();
