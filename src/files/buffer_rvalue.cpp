// The typed buffer operations on dynamic values: sources converted as builtin arguments, results
// made into RValues.
#include <cstdint>
#include <cstring>

#include "buffer_element.h"
#include "zarnith/files/buffer.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/conversions.h"

namespace {

// The source is read as a one-value argument list, so the readers name it argument 1.
SBufferValue ConvertSource(const void* source, int type, bool integerFill) {
    const RValue* v = static_cast<const RValue*>(source);
    switch (type) {
        case buffer_u8:
        case buffer_s8:
        case buffer_s16:
        case buffer_s32: return SBufferValue::Int32(Arg_GetInt32(v, 0));
        case buffer_u16:
        case buffer_u32:
            if (integerFill) return SBufferValue::Int32(Arg_GetInt32(v, 0));
            return SBufferValue::Int64(Arg_GetUInt32(v, 0));
        case buffer_f16:
        case buffer_f64: return SBufferValue::Real(Arg_GetReal(v, 0));
        case buffer_f32: return SBufferValue::Real(Arg_GetFloat(v, 0));
        case buffer_bool: return SBufferValue::Int32(Arg_GetBool(v, 0) ? 1 : 0);
        case buffer_u64: return SBufferValue::Int64(RValue_ToInt64(v));
        case buffer_string:
        case buffer_text: return SBufferValue::Text(Arg_GetString(v, 0));
        default: return SBufferValue();
    }
}

SBufferValue Deferred(const RValue& value) { return SBufferValue::Deferred(&value, &ConvertSource); }

bool LiesWithin(const char* p, const unsigned char* data, std::int64_t size) {
    auto a = reinterpret_cast<std::uintptr_t>(p);
    auto d = reinterpret_cast<std::uintptr_t>(data);
    return data && a >= d && a - d < static_cast<std::uintptr_t>(size);
}

// A read text points into the buffer and stops before its zero byte, which then lies inside
// the buffer too; only a text that runs to the end of the buffer needs a terminated copy.
void StoreText(RValue* out, const SBufferValue& v, const unsigned char* data, std::int64_t size) {
    if (v.length == 0) {
        RValue_CreateString(out, "");
        return;
    }
    if (LiesWithin(v.text + v.length, data, size)) {
        RValue_CreateString(out, v.text);
        return;
    }
    auto* copy = static_cast<char*>(MemoryManager::Alloc(v.length + 1, __FILE__, __LINE__, false));
    std::memcpy(copy, v.text, v.length);
    copy[v.length] = '\0';
    RValue_CreateString(out, copy);
    MemoryManager::Free(copy);
}

void StoreResult(RValue* out, const SBufferValue& v, const unsigned char* data, std::int64_t size) {
    RValue_MakeUndefined(out);
    switch (v.kind) {
        case eBufferValueKind::kReal: *out = RValue_Number(v.real); break;
        case eBufferValueKind::kInt32:
            out->v64 = 0;
            out->v32 = static_cast<std::int32_t>(v.integer);
            out->kind = eRValueKind_int32;
            break;
        case eBufferValueKind::kInt64: *out = RValue_Int64(v.integer); break;
        case eBufferValueKind::kString: StoreText(out, v, data, size); break;
    }
}

}  // namespace

int IBuffer::Write(int type, const RValue& value) { return Write(type, Deferred(value)); }

int IBuffer::Read(int type, RValue* result) {
    SBufferValue v;
    int r = Read(type, &v);
    if (result) StoreResult(result, v, m_pData, m_Size);
    return r;
}

void IBuffer::Peek(std::int64_t offset, int type, RValue* result) {
    if (!result) return;
    // A peek that does nothing leaves this marker: peeked texts are never null.
    SBufferValue v = SBufferValue::Text(nullptr);
    Peek(offset, type, &v);
    if (v.kind == eBufferValueKind::kString && !v.text) return;
    StoreResult(result, v, m_pData, m_Size);
}

void IBuffer::Poke(std::int64_t offset, int type, const RValue& value) { Poke(offset, type, Deferred(value)); }

void IBuffer::Fill(std::int64_t offset, std::int64_t size, int type, const RValue& value, std::int64_t stride,
                   bool zeroGaps) {
    Fill(offset, size, type, Deferred(value), stride, zeroGaps);
}
