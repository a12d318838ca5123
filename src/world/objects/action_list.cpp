/*
 * Follows an action list from its count to the code index in the first action record, checking
 * bounds along the way. A failure returns false with the reason in why.
 */
#include "action_list.h"

#include "zarnith/vm/code.h"

namespace {
constexpr std::uint32_t kActionCodeIndexAt = 32;
}  // namespace

bool ActionList_ReadCode(CWadReader& chunk, CWadReader& list, const char* owner, const char* codeOwner,
                         bool* hasAction, std::int32_t* code, std::string& why) {
    *hasAction = false;
    *code = -1;
    const std::int32_t actions = list.I32();
    if (!list.Ok()) {
        why = list.Error();
        return false;
    }
    // The product is formed in 64 bits, so a huge count cannot wrap and pass the test.
    if (actions < 0 || std::uint64_t(actions) * 4 > list.Left()) {
        why = std::string(owner) + " action count " + std::to_string(actions) + " does not fit the chunk";
        return false;
    }
    // An empty list is a success, with *code still -1.
    if (actions == 0) return true;
    const std::uint32_t actionAt = list.U32();
    // The sub-reader spans exactly one record, 32 + 4 = 36 bytes.
    CWadReader action = chunk.Sub(actionAt, kActionCodeIndexAt + 4);
    if (!action.Ok()) {
        why = std::string(owner) + " action at " + std::to_string(actionAt) + " lies outside the chunk";
        return false;
    }
    action.Skip(kActionCodeIndexAt);
    *code = action.I32();
    // The index can be checked only once a code chunk is present; without one it is accepted as
    // read.
    if (Code_HasChunk() && (*code < 0 || *code >= Code_ChunkCount())) {
        why = std::string(codeOwner) + " code index " + std::to_string(*code) + " names no code entry";
        return false;
    }
    *hasAction = true;
    return true;
}
