#include "zarnith/files/value_codec/value_buffer.h"

#include <unordered_set>
#include <vector>

#include "zarnith/files/buffer.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/ref_string.h"

namespace {

bool Write(IBuffer* buffer, int type, const SBufferValue& v) { return buffer->Write(type, v) == 0; }

// One value's kind word and payload; an array's count, its elements left to the caller.
bool WriteOne(const RValue* value, IBuffer* buffer) {
    const std::uint32_t kind = RValue_Kind(*value);
    if (!Write(buffer, buffer_u32, SBufferValue::Int64(value->kind))) return false;
    switch (kind) {
        case eRValueKind_number:
        case eRValueKind_bool:
            return Write(buffer, buffer_f64, SBufferValue::Real(value->val));
        case eRValueKind_string:
            return buffer->WriteString(RValue_GetString(value)) == 0;
        case eRValueKind_array:
            return Write(buffer, buffer_s32, SBufferValue::Int32(value->pArray ? value->pArray->m_length : 0));
        case eRValueKind_ptr:
        case eRValueKind_int64:
        case eRValueKind_ref:
            return Write(buffer, buffer_u64, SBufferValue::Int64(value->v64));
        case eRValueKind_int32:
            return Write(buffer, buffer_s32, SBufferValue::Int32(value->v32));
        default:
            return true;
    }
}

// Arrays are walked with a stack of their own. One nested deeper than the reader takes, or one
// that holds itself (it would never end), cannot be written.
bool WriteValue(const RValue* root, IBuffer* buffer) {
    struct SFrame {
        const RefDynamicArrayOfRValue* array;   // the array whose elements are written
        std::int32_t count;                     // the count written for it
        std::int32_t next;                      // its next element
    };
    std::vector<SFrame> frames;
    std::unordered_set<const void*> onPath;
    auto put = [&](const RValue* value) {
        const RefDynamicArrayOfRValue* array = RValue_Kind(*value) == eRValueKind_array ? value->pArray : nullptr;
        const std::int32_t count = array ? array->m_length : 0;
        if (count > 0) {
            if (frames.size() >= static_cast<std::size_t>(VALUE_BUFFER_MAX_DEPTH)) return false;
            if (!onPath.insert(array).second) return false;
        }
        if (!WriteOne(value, buffer)) return false;
        if (count > 0) frames.push_back({array, count, 0});
        return true;
    };
    if (!put(root)) return false;
    while (!frames.empty()) {
        SFrame& f = frames.back();
        if (f.next >= f.count) {
            onPath.erase(f.array);
            frames.pop_back();
            continue;
        }
        if (!put(&f.array->m_elements[f.next++])) return false;
    }
    return true;
}

bool ReadInteger(IBuffer* buffer, int type, std::int64_t* out) {
    SBufferValue v;
    if (buffer->Read(type, &v) != 0) return false;
    *out = v.kind == eBufferValueKind::kReal ? static_cast<std::int64_t>(v.real) : v.integer;
    return true;
}

std::int64_t BytesLeft(IBuffer* buffer) {
    const std::int64_t left = static_cast<std::int64_t>(buffer->Size()) - buffer->Position();
    return left > 0 ? left : 0;
}

// Fills a value known to hold nothing with its kind and payload; a new array's elements (all
// the number 0) are left to the caller through *opened. depth counts the arrays around it.
bool ReadOne(RValue* value, IBuffer* buffer, std::size_t depth, RefDynamicArrayOfRValue** opened) {
    *opened = nullptr;
    value->v64 = 0;
    std::int64_t kindWord = 0;
    if (!ReadInteger(buffer, buffer_s32, &kindWord)) return false;
    const std::int32_t kind = static_cast<std::int32_t>(kindWord);
    if ((kind < 0 || kind > static_cast<std::int32_t>(eRValueKind_ref)) && kind != static_cast<std::int32_t>(eRValueKind_unset))
        return false;
    value->kind = static_cast<std::uint32_t>(kind);
    value->flags &= ~static_cast<std::uint32_t>(eRValueFlag_OwnsPtr);

    switch (kind) {
        case eRValueKind_number:
        case eRValueKind_bool: {
            SBufferValue v;
            if (buffer->Read(buffer_f64, &v) != 0) return false;
            value->val = v.real;
            return true;
        }
        case eRValueKind_string: {
            char* text = buffer->ReadString();
            // A string without its terminating zero runs to the end: the data was cut short.
            if (!text || buffer->Position() > buffer->Size()) {
                MEM_FREE(text);
                return false;
            }
            value->pString = RefCountedString::Create(text);
            MEM_FREE(text);
            return true;
        }
        case eRValueKind_array: {
            std::int64_t count = 0;
            if (!ReadInteger(buffer, buffer_s32, &count)) return false;
            if (count < 0 || count > BytesLeft(buffer)) return false;
            if (count > 0 && depth >= static_cast<std::size_t>(VALUE_BUFFER_MAX_DEPTH)) return false;
            RefDynamicArrayOfRValue* array = Array_Create();
            value->pArray = array;
            array->SetLength(static_cast<std::int32_t>(count));
            *opened = array;
            return true;
        }
        case eRValueKind_ptr: {
            std::int64_t ignored = 0;
            if (!ReadInteger(buffer, buffer_u64, &ignored)) return false;
            value->ptr = nullptr;  // an address from another run means nothing here
            value->flags = 0;
            return true;
        }
        case eRValueKind_int64:
        case eRValueKind_ref: {
            std::int64_t payload = 0;
            if (!ReadInteger(buffer, buffer_u64, &payload)) return false;
            value->v64 = payload;
            return true;
        }
        case eRValueKind_int32: {
            std::int64_t payload = 0;
            if (!ReadInteger(buffer, buffer_s32, &payload)) return false;
            value->v32 = static_cast<std::int32_t>(payload);
            return true;
        }
        default:
            return true;
    }
}

// Arrays are read with a stack of their own, as deep as the writer writes them. On failure
// the element being read is the number 0 again, so that nothing half-made stays reachable.
bool ReadValue(RValue* root, IBuffer* buffer) {
    struct SFrame {
        RefDynamicArrayOfRValue* array;   // the array whose elements are read
        std::int32_t next;                // its next element
    };
    std::vector<SFrame> frames;
    RefDynamicArrayOfRValue* opened = nullptr;
    if (!ReadOne(root, buffer, 0, &opened)) return false;
    if (opened && opened->m_length > 0) frames.push_back({opened, 0});
    while (!frames.empty()) {
        SFrame& f = frames.back();
        RefDynamicArrayOfRValue* array = f.array;
        if (f.next >= array->m_length) {
            frames.pop_back();
            continue;
        }
        RValue* element = &array->m_elements[f.next++];
        if (!ReadOne(element, buffer, frames.size(), &opened)) {
            element->kind = eRValueKind_number;
            element->v64 = 0;
            return false;
        }
        if (opened) {
            GC_WriteBarrier(array, opened);
            if (opened->m_length > 0) frames.push_back({opened, 0});
        }
    }
    return true;
}

}  // namespace

bool RValue_WriteToBuffer(const RValue* value, IBuffer* buffer) { return WriteValue(value, buffer); }

bool RValue_ReadFromBuffer(RValue* value, IBuffer* buffer) {
    RValue_Free(value);
    if (ReadValue(value, buffer)) return true;
    RValue_Free(value);
    value->v64 = 0;
    value->kind = eRValueKind_undefined;
    return false;
}
