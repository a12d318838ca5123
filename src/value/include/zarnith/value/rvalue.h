// The one dynamic value of the script runtime: every variable, array element, object member,
// stack entry, builtin argument and result is an RValue. Copying and releasing must stay a
// single mask test on the kind with the reference work behind a branch, because nearly every
// module copies values inline.
#pragma once

#include <cstdint>

struct RefCountedString;
class RefDynamicArrayOfRValue;
class QVObjectBase;
class CInstance;

enum RValueKind : std::uint32_t {
    eRValueKind_number = 0,
    eRValueKind_string = 1,
    eRValueKind_array = 2,
    eRValueKind_ptr = 3,
    eRValueKind_vec3 = 4,
    eRValueKind_undefined = 5,
    eRValueKind_object = 6,
    eRValueKind_int32 = 7,
    eRValueKind_vec4 = 8,
    eRValueKind_vec44 = 9,
    eRValueKind_int64 = 10,
    eRValueKind_accessor = 11,
    eRValueKind_null = 12,
    eRValueKind_bool = 13,
    eRValueKind_iterator = 14,
    eRValueKind_ref = 15,
    eRValueKind_unset = 0x00FFFFFF,
};

// Readers that switch on the kind mask off the top 8 bits of the kind word.
constexpr std::uint32_t RVALUE_KIND_MASK = 0x00FFFFFF;
// Bits 1, 2 and 6: string, array and object are the kinds whose copy or release does more
// than move eight bytes. The unset kind's low five bits are 31, so it never matches.
constexpr std::uint32_t RVALUE_REFERENCE_KINDS = 0x46;

// Flags word: the property attributes of the member or element holding the value, and on ptr
// values the ownership of the pointed-to native object.
enum eRValueFlags : std::uint32_t {
    eRValueFlag_Enumerable = 1,
    eRValueFlag_Configurable = 2,
    eRValueFlag_Writable = 4,
    eRValueFlag_Default = 7,
    eRValueFlag_OwnsPtr = 8,
};

// Native objects that a ptr value may own (flag 8): releasing the owning value deletes them.
class IRValueOwned {
public:
    virtual ~IRValueOwned() = default;
};

struct RValue {
    union {
        double val;
        std::int32_t v32;
        std::int64_t v64;
        void* ptr;
        RefCountedString* pString;
        RefDynamicArrayOfRValue* pArray;
        QVObjectBase* pObj;
    };
    std::uint32_t flags;
    std::uint32_t kind;
};
static_assert(sizeof(RValue) == 16, "RValue is exchanged with native code as 16 bytes");

// The index value that means "no index was given".
constexpr std::int32_t ARRAY_INDEX_NONE = static_cast<std::int32_t>(0x80000000u);

inline std::uint32_t RValue_Kind(const RValue& v) { return v.kind & RVALUE_KIND_MASK; }
inline bool RValue_KindHoldsReference(std::uint32_t kind) {
    return ((1u << (kind & 31)) & RVALUE_REFERENCE_KINDS) != 0;
}

// Makers for values that hold no reference (the destination's old payload is not released).
inline void RValue_SetRaw(RValue& v, std::uint32_t kind, std::int64_t payload, std::uint32_t flags = 0) {
    v.v64 = payload;
    v.flags = flags;
    v.kind = kind;
}
inline RValue RValue_Number(double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = eRValueKind_number;
    return v;
}
inline RValue RValue_Undefined() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = eRValueKind_undefined;
    return v;
}
inline RValue RValue_Unset() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = eRValueKind_unset;
    return v;
}
inline RValue RValue_Int64(std::int64_t i) {
    RValue v;
    v.v64 = i;
    v.flags = 0;
    v.kind = eRValueKind_int64;
    return v;
}
inline RValue RValue_Ptr(void* p) {
    RValue v;
    v.ptr = p;
    v.flags = 0;
    v.kind = eRValueKind_ptr;
    return v;
}

// Copies the payload with its reference: +1 on strings and arrays (arrays also claim the
// current array owner), and the write barrier for arrays and objects with the collector's
// current owner as holder.
void RValue_CopyShared(RValue* dst, const RValue* src);
// Releases the reference the value holds: strings and arrays lose a count, an owning ptr
// value destroys its object. Only the payload changes; callers that keep the slot make it
// undefined afterwards (RValue_MakeUndefined does both).
void RValue_Free(RValue* v);

inline bool RValue_NeedsRelease(const RValue& v) {
    // Numbers and every other plain kind leave at one bit test; only a ptr then reads its flags.
    if (((1u << (v.kind & 31)) & (RVALUE_REFERENCE_KINDS | (1u << eRValueKind_ptr))) == 0) return false;
    return RValue_KindHoldsReference(v.kind) ||
           ((v.kind & RVALUE_KIND_MASK) == eRValueKind_ptr && (v.flags & eRValueFlag_OwnsPtr));
}

// Copies src into dst: releases dst's string, array or object first, then takes src's kind
// word and flags and its payload by RValue_CopyShared. A copy of an owning ptr value is
// borrowed: only one value may own the native object.
inline void RValue_Copy(RValue* dst, const RValue* src) {
    if (dst == src) return;
    if (RValue_KindHoldsReference(dst->kind)) RValue_Free(dst);
    dst->kind = src->kind;
    dst->flags = src->flags;
    if (RValue_KindHoldsReference(src->kind)) {
        RValue_CopyShared(dst, src);
    } else {
        dst->v64 = src->v64;
        if ((src->kind & RVALUE_KIND_MASK) == eRValueKind_ptr) dst->flags &= ~eRValueFlag_OwnsPtr;
    }
}

// Releases and leaves the value undefined with flags 0.
inline void RValue_MakeUndefined(RValue* v) {
    if (RValue_NeedsRelease(*v)) RValue_Free(v);
    v->v64 = 0;
    v->flags = 0;
    v->kind = eRValueKind_undefined;
}
// The assignment of variable and array writes: a slot holding a Property object hands the
// write to the property's setter; otherwise the slot is released and takes a copy.
void RValue_Assign(RValue* slot, const RValue* value, QVObjectBase* self, std::int32_t index);

// Releases v and makes it a new string copied from text (count 1); a null text gives a record
// without text.
void RValue_SetString(RValue* v, const char* text);
// The same for a value known to hold nothing (nothing is released).
void RValue_CreateString(RValue* v, const char* text);
// The same, taking text (a zero-terminated block of the memory manager) without a copy.
void RValue_CreateStringTaking(RValue* v, char* text);
// The text of a string value, or null for other kinds and missing records.
const char* RValue_GetString(const RValue* v);

// The kind name printed in error messages: "method" or "struct" for objects, "unknown"
// outside 0-15.
const char* RValue_GetKindName(const RValue* v);
// Hash offered to native extensions.
std::uint32_t RValue_Hash(const RValue* v);
