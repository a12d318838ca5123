// The global block of saved games: the game's global slots, then the declared-global flags.
#include <vector>

#include "zarnith/files/buffer.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/object.h"
#include "zarnith/files/value_codec/value_buffer.h"
#include "zarnith/vm/variable_access.h"
#include "variable_slots.h"

namespace {

bool ReadInt(IBuffer* buffer, std::int64_t* out) {
    SBufferValue v;
    // A nonzero status from the buffer means that the read failed, and the output is then left
    // untouched.
    if (buffer->Read(buffer_s32, &v) != 0) return false;
    *out = v.kind == eBufferValueKind::kReal ? static_cast<std::int64_t>(v.real) : v.integer;
    return true;
}

}  // namespace

// Writes the value count, the values, the flag count and one 32-bit integer per flag.
// Variable_Global_Read expects exactly this order, so both must change together.
bool Variable_Global_Serialise(IBuffer* buffer) {
    const std::int32_t count = Variable_GameGlobalCount();
    buffer->Write(buffer_s32, SBufferValue::Int32(count));
    for (std::int32_t id = 0; id < count; ++id) {
        RValue unset = RValue_Unset();
        // Without a global object unset values are written, so the number of values still matches
        // the count.
        const RValue* slot = g_pGlobal ? g_pGlobal->GetOrCreateSlot(id) : &unset;
        if (!RValue_WriteToBuffer(slot, buffer)) return false;
    }
    const std::int32_t flags = Variable_GlobalVarFlagCount();
    const std::uint8_t* data = Variable_GlobalVarFlagData();
    buffer->Write(buffer_s32, SBufferValue::Int32(flags));
    for (std::int32_t i = 0; i < flags; ++i) buffer->Write(buffer_s32, SBufferValue::Int32(data[i] ? 1 : 0));
    return true;
}

SSavedGlobals::~SSavedGlobals() {
    // Also releases what a failed read had already stored, since the entries not reached are
    // undefined.
    for (RValue& v : values) RValue_MakeUndefined(&v);
}

bool Variable_Global_Read(IBuffer* buffer, SSavedGlobals* saved) {
    std::int64_t count = 0;
    // The count must equal that of the running game, because values are matched to globals by
    // position alone.
    if (!ReadInt(buffer, &count) || count != Variable_GameGlobalCount()) {
        Error_Raise("Save game format has changed");
        return false;
    }
    // Everything is read before anything changes, so a cut-off block leaves the globals as they were.
    saved->values.resize(static_cast<std::size_t>(count), RValue_Undefined());
    for (RValue& v : saved->values) {
        if (!RValue_ReadFromBuffer(&v, buffer)) {
            Error_Raise("Save game format has changed");
            return false;
        }
    }
    std::int64_t flagCount = 0;
    // The upper limit keeps the later cast to a 32-bit size from overflowing.
    if (!ReadInt(buffer, &flagCount) || flagCount < 0 || flagCount > 0x7FFFFFFF) {
        Error_Raise("Save game format has changed");
        return false;
    }
    std::vector<std::uint8_t>& flags = saved->flags;
    // The count comes from the file, so at most 1048576 bytes are reserved up front; beyond that
    // the vector grows as flags are really read.
    flags.reserve(static_cast<std::size_t>(flagCount < 1 << 20 ? flagCount : 1 << 20));
    for (std::int64_t i = 0; i < flagCount; ++i) {
        std::int64_t f = 0;
        if (!ReadInt(buffer, &f)) {
            Error_Raise("Save game format has changed");
            return false;
        }
        flags.push_back(static_cast<double>(f) > 0.5 ? 1 : 0);
    }
    return true;
}

// Call this only after Variable_Global_Read returned true, since a failed read leaves the values
// or flags incomplete.
void Variable_Global_Apply(const SSavedGlobals& saved) {
    if (g_pGlobal) {
        CGCOwnerScope owner(g_pGlobal);
        for (std::size_t id = 0; id < saved.values.size(); ++id) {
            RValue* slot = g_pGlobal->GetOrCreateSlot(static_cast<std::int32_t>(id));
            RValue_MakeUndefined(slot);
            RValue_Copy(slot, &saved.values[id]);
        }
    }
    // The array takes its new length first, so each index in the loop below is valid. With no
    // flags it is freed and the loop does not run.
    Variable_ResizeGlobalVarFlags(static_cast<std::int32_t>(saved.flags.size()));
    for (std::size_t i = 0; i < saved.flags.size(); ++i) Variable_GlobalVarFlagData()[i] = saved.flags[i];
}
