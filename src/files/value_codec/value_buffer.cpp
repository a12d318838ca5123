#include "zarnith/files/value_codec/value_buffer.h"

#include "zarnith/files/buffer.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/ref_string.h"

namespace {

bool Write(IBuffer* buffer, int type, const SBufferValue& v) { return buffer->Write(type, v) == 0; }

bool WriteValue(const RValue* value, IBuffer* buffer, int depth) {
    const std::uint32_t kind = RValue_Kind(*value);
    if (!Write(buffer, buffer_u32, SBufferValue::Int64(value->kind))) return false;
    switch (kind) {
        case eRValueKind_number:
        case eRValueKind_bool:
            return Write(buffer, buffer_f64, SBufferValue::Real(value->val));
        case eRValueKind_string:
            return buffer->WriteString(RValue_GetString(value)) == 0;
        case eRValueKind_array: {
            RefDynamicArrayOfRValue* array = value->pArray;
            // A deeper array (or one that contains itself) could not be read back.
            if (array && array->m_length > 0 && depth >= VALUE_BUFFER_MAX_DEPTH) return false;
            const std::int32_t count = array ? array->m_length : 0;
            if (!Write(buffer, buffer_s32, SBufferValue::Int32(count))) return false;
            for (std::int32_t i = 0; i < count; ++i)
                if (!WriteValue(&array->m_elements[i], buffer, depth + 1)) return false;
            return true;
        }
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

// Fills a value known to hold nothing; on failure it holds nothing either.
bool ReadValue(RValue* value, IBuffer* buffer, int depth) {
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
            if (count > 0 && depth >= VALUE_BUFFER_MAX_DEPTH) return false;
            RefDynamicArrayOfRValue* array = Array_Create();
            value->pArray = array;
            array->SetLength(static_cast<std::int32_t>(count));
            for (std::int32_t i = 0; i < count; ++i) {
                RValue* element = &array->m_elements[i];
                if (!ReadValue(element, buffer, depth + 1)) {
                    element->kind = eRValueKind_number;  // nothing half-made stays reachable
                    element->v64 = 0;
                    return false;
                }
                if (RValue_Kind(*element) == eRValueKind_array) GC_WriteBarrier(array, element->pArray);
            }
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

}  // namespace

bool RValue_WriteToBuffer(const RValue* value, IBuffer* buffer) { return WriteValue(value, buffer, 0); }

bool RValue_ReadFromBuffer(RValue* value, IBuffer* buffer) {
    RValue_Free(value);
    if (ReadValue(value, buffer, 0)) return true;
    RValue_Free(value);
    value->v64 = 0;
    value->kind = eRValueKind_undefined;
    return false;
}
