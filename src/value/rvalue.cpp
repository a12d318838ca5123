/*
 * Handles the payload of script values by kind: sharing, releasing and assigning it, building
 * strings, naming kinds and hashing. Strings and arrays are counted, while objects rely on the
 * collector, so sharing an object or array runs a write barrier against the current owner.
 * RValue_Assign is the path that respects property cells; the other writers store straight into
 * the cell.
 */
#include "zarnith/value/rvalue.h"

#include "zarnith/foundation/crc32.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/ref_string.h"

// Fills in the payload alone; kind and flags are left to the caller. What dst held before is not
// released.
void RValue_CopyShared(RValue* dst, const RValue* src) {
    switch (src->kind & RVALUE_KIND_MASK) {
        case eRValueKind_string:
            dst->pString = src->pString;
            if (dst->pString) dst->pString->AddRef();
            break;
        case eRValueKind_array:
            dst->pArray = src->pArray;
            if (RefDynamicArrayOfRValue* array = dst->pArray) {
                array->AddRef();
                array->ClaimOwner();
                GC_WriteBarrier(GC_GetCurrentOwner(), array);
            }
            break;
        case eRValueKind_object:
            dst->pObj = src->pObj;
            if (dst->pObj) GC_WriteBarrier(GC_GetCurrentOwner(), dst->pObj);
            break;
        default:
            dst->v64 = src->v64;
            break;
    }
}

void RValue_Free(RValue* v) {
    switch (v->kind & RVALUE_KIND_MASK) {
        case eRValueKind_string:
            if (v->pString) v->pString->Release();
            v->pString = nullptr;
            break;
        case eRValueKind_array:
            if (RefDynamicArrayOfRValue* array = v->pArray) {
                // Only the count drops here; the array is not deleted and pArray stays set, so the
                // cell must be overwritten before it is freed again.
                --array->m_refCount;
                array->ClaimOwner();
            }
            break;
        case eRValueKind_ptr:
            // Without the owning flag the pointer is borrowed and left alone.
            if ((v->flags & eRValueFlag_OwnsPtr) && v->ptr) {
                delete static_cast<IRValueOwned*>(v->ptr);
                v->ptr = nullptr;
            }
            break;
        default:
            break;
    }
}

void RValue_Assign(RValue* slot, const RValue* value, QVObjectBase* self, std::int32_t index) {
    if (RValue_IsProperty(slot)) {
        Property_Set(slot->pObj, value, self, index);
        return;
    }
    // Assigning a cell to itself must stop here, since the next step would wipe the value before
    // it is copied.
    if (slot == value) return;
    RValue_MakeUndefined(slot);
    RValue_Copy(slot, value);
}

void RValue_CreateStringTaking(RValue* v, char* text) {
    v->pString = RefCountedString::Take(text);
    v->flags = 0;
    v->kind = eRValueKind_string;
}

// Overwrites the cell without releasing it, so it suits fresh cells; RValue_SetString frees the
// old payload first.
void RValue_CreateString(RValue* v, const char* text) {
    v->pString = RefCountedString::Create(text);
    v->flags = 0;
    v->kind = eRValueKind_string;
}

void RValue_SetString(RValue* v, const char* text) {
    RValue_Free(v);
    RValue_CreateString(v, text);
}

// The pointer belongs to the shared string and is valid only while a reference to that string
// remains.
const char* RValue_GetString(const RValue* v) {
    if ((v->kind & RVALUE_KIND_MASK) != eRValueKind_string || !v->pString) return nullptr;
    return v->pString->m_text;
}

const char* RValue_GetKindName(const RValue* v) {
    switch (v->kind & RVALUE_KIND_MASK) {
        case eRValueKind_number: return "number";
        case eRValueKind_string: return "string";
        case eRValueKind_array: return "array";
        case eRValueKind_ptr: return "ptr";
        case eRValueKind_vec3: return "vec3";
        case eRValueKind_undefined: return "undefined";
        case eRValueKind_object:
            return (v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF) ? "method" : "struct";
        case eRValueKind_int32: return "int32";
        case eRValueKind_vec4: return "vec4";
        case eRValueKind_vec44: return "vec44";
        case eRValueKind_int64: return "int64";
        case eRValueKind_accessor: return "accessor";
        case eRValueKind_null: return "null";
        case eRValueKind_bool: return "bool";
        case eRValueKind_iterator: return "iterator";
        case eRValueKind_ref: return "ref";
        default: return "unknown";
    }
}

std::uint32_t RValue_Hash(const RValue* v) {
    switch (v->kind & RVALUE_KIND_MASK) {
        case eRValueKind_number: {
            // Truncation as the processor does it: out of range gives the integer indefinite.
            double d = v->val;
            // Both 3.9 and 3 hash to 3; NaN fails both comparisons and gives INT32_MIN, as 1e10
            // does.
            std::int32_t i = (d > -2147483649.0 && d < 2147483648.0) ? static_cast<std::int32_t>(d) : INT32_MIN;
            return static_cast<std::uint32_t>(i);
        }
        case eRValueKind_string: return v->pString ? CRC32_String(v->pString->m_text) : 0;
        case eRValueKind_array:
            // Arrays hash by the address of their element storage, so equal contents in two arrays
            // do not make equal hashes.
            return v->pArray ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(v->pArray->m_elements)) : 0;
        case eRValueKind_undefined: return 1;
        case eRValueKind_unset: Error_Raise("HASH argument is unset"); return 0;
        default: return static_cast<std::uint32_t>(v->v64);
    }
}
