// What kind a value has, and its conversions to other kinds.
#include <cmath>
#include <cstring>
#include <string>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/array.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_kinds.h"
#include "zarnith/value/value_text.h"
#include "zarnith/vm/errors.h"
#include "math_group.h"

namespace {

// The plain tests compare the whole kind word, so values marked inside a data structure do
// not pass them.
bool HasKindWord(std::int32_t argc, const RValue* args, std::uint32_t kind) {
    // A call without arguments fails here before args is read, so each test built on this answers
    // false for a missing argument, F_IsUndefined included.
    return argc > 0 && args[0].kind == kind;
}

// Takes the kind RValue_Kind gives, not the whole kind word. Bools and refs are left out;
// F_IsNumeric adds them itself, while matrix elements of those kinds are refused.
bool IsPlainNumberKind(std::uint32_t kind) {
    return kind == eRValueKind_number || kind == eRValueKind_int32 || kind == eRValueKind_int64;
}

// Reads a number with errors muted: what cannot be read counts as 0. The error flags are left
// as they were.
double QuietReal(std::int32_t argc, const RValue* args) {
    if (argc < 1) return 0;
    // The destructor runs after the return expression has been evaluated, so the conversion below
    // works muted and the caller still gets both flags back as they were. Saving occurred as well
    // keeps a failed read from showing up as an error later.
    struct SRestore {
        bool muted = g_ErrorState.muted;
        bool occurred = g_ErrorState.occurred;
        ~SRestore() {
            g_ErrorState.muted = muted;
            g_ErrorState.occurred = occurred;
        }
    } restore;
    g_ErrorState.muted = true;
    return ArgReal(argc, args, 0);
}

}  // namespace

ZARNITH_ROUTINE(F_IsBool) { SetTruth(result, HasKindWord(argc, args, eRValueKind_bool)); }
ZARNITH_ROUTINE(F_IsReal) { SetTruth(result, HasKindWord(argc, args, eRValueKind_number)); }
ZARNITH_ROUTINE(F_IsString) { SetTruth(result, HasKindWord(argc, args, eRValueKind_string)); }
ZARNITH_ROUTINE(F_IsArray) { SetTruth(result, HasKindWord(argc, args, eRValueKind_array)); }
ZARNITH_ROUTINE(F_IsUndefined) { SetTruth(result, HasKindWord(argc, args, eRValueKind_undefined)); }
ZARNITH_ROUTINE(F_IsInt32) { SetTruth(result, HasKindWord(argc, args, eRValueKind_int32)); }
ZARNITH_ROUTINE(F_IsInt64) { SetTruth(result, HasKindWord(argc, args, eRValueKind_int64)); }
ZARNITH_ROUTINE(F_IsPtr) { SetTruth(result, HasKindWord(argc, args, eRValueKind_ptr)); }
ZARNITH_ROUTINE(F_IsVec3) { SetTruth(result, HasKindWord(argc, args, eRValueKind_vec3)); }
ZARNITH_ROUTINE(F_IsVec4) { SetTruth(result, HasKindWord(argc, args, eRValueKind_vec4)); }

ZARNITH_ROUTINE(F_IsNumeric) {
    // Unlike the plain tests above, this goes through RValue_Kind, and a missing argument counts
    // as undefined, which gives false.
    const std::uint32_t kind = argc > 0 ? RValue_Kind(args[0]) : eRValueKind_undefined;
    SetTruth(result, IsPlainNumberKind(kind) || kind == eRValueKind_bool || kind == eRValueKind_ref);
}

// A 4 x 4 matrix value, or an array of exactly 16 numbers.
ZARNITH_ROUTINE(F_IsMatrix) {
    bool matrix = false;
    if (argc > 0) {
        const RValue& v = args[0];
        if (RValue_Kind(v) == eRValueKind_vec44) {
            matrix = true;
        } else if (RValue_Kind(v) == eRValueKind_array && v.pArray && v.pArray->m_length == 16) {
            // Starts true and the loop stops at the first element that is no plain number. An
            // array of 15 or 17 elements never gets here.
            matrix = true;
            for (int i = 0; i < 16 && matrix; ++i) matrix = IsPlainNumberKind(RValue_Kind(v.pArray->m_elements[i]));
        }
    }
    SetTruth(result, matrix);
}

ZARNITH_ROUTINE(F_IsStruct) {
    // The null check must stay ahead of the m_kind read on the next line.
    const bool object = HasKindWord(argc, args, eRValueKind_object) && args[0].pObj;
    // Everything except an instance passes, so script references and weak references count too.
    SetTruth(result, object && args[0].pObj->m_kind != OBJECT_KIND_INSTANCE);
}

ZARNITH_ROUTINE(F_IsMethod) {
    SetTruth(result, HasKindWord(argc, args, eRValueKind_object) && JS_IsCallable(&args[0]));
}

// Text that cannot be read becomes 0 in QuietReal, so it is neither NaN nor infinite.
ZARNITH_ROUTINE(F_IsNaN) { SetTruth(result, std::isnan(QuietReal(argc, args))); }
ZARNITH_ROUTINE(F_IsInfinity) { SetTruth(result, std::isinf(QuietReal(argc, args))); }

// Kept for scripts that still call it: it reads its text and does nothing with it.
ZARNITH_ROUTINE(F_QvAsm) {
    if (argc < 1) return;
    std::string discarded = ArgText(argc, args, 0, "");
    (void)discarded;
}

ZARNITH_ROUTINE(F_TypeOfKind) {
    CPaddedArgs<1> a(argc, args);
    if (RValue_Kind(a[0]) == eRValueKind_unset) {
        Error_Raise("typeof : argument is unset");
        return;
    }
    RValue_SetString(&result, RValue_GetKindName(&a[0]));
}

namespace {

// The class name scripts see for an object, or null for kinds that have none.
const char* ClassNameOf(const QVObjectBase* object) {
    switch (object->m_kind) {
        case OBJECT_KIND_INSTANCE: return "instance";
        case OBJECT_KIND_ACCESSOR: return "accessor";
        case OBJECT_KIND_SCRIPTREF: return "function";
        case OBJECT_KIND_WEAKREF: return "weakref";
        case OBJECT_KIND_STRUCT: break;
        default: return nullptr;
    }
    const char* name = object->m_className;
    // Only a struct without a class name gets here: the global object is recognised by its
    // address.
    if (!name) return object == g_pGlobal ? "global" : "<unknown>";
    // Constructors compiled from scripts carry the script prefix; anonymous literals a marker.
    if (std::strncmp(name, "zel_Script", 10) == 0) {
        // Skips the 10 characters of the prefix and the one after it: "zel_Script_Foo" gives
        // "Foo", and "zel_Script____struct___7" leaves "___struct___7", reported as "struct". The
        // length test keeps a bare "zel_Script" from stepping past its terminator; it gives an
        // empty name.
        name += std::strlen(name) < 11 ? std::strlen(name) : 11;
        if (std::strncmp(name, "___struct___", 12) == 0) return "struct";
    }
    return name;
}

}  // namespace

ZARNITH_ROUTINE(F_InstanceOfClass) {
    if (argc != 1) {
        Error_Raise("too many arguments to instanceof");
        return;
    }
    // For a non-object, or a kind ClassNameOf has no name for, result is left as the caller passed
    // it.
    if (RValue_Kind(args[0]) != eRValueKind_object || !args[0].pObj) return;
    const char* name = ClassNameOf(args[0].pObj);
    if (name) RValue_SetString(&result, name);
}

ZARNITH_ROUTINE(F_Real) {
    CPaddedArgs<1> a(argc, args);
    if (RValue_Kind(a[0]) == eRValueKind_number) {
        RValue_Copy(&result, &a[0]);
        return;
    }
    // The argument is converted before result is touched; F_Bool, F_Int64 and F_Ptr keep the same
    // order.
    const double d = RValue_ToReal(&a[0]);
    RValue_MakeUndefined(&result);
    result = RValue_Number(d);
}

ZARNITH_ROUTINE(F_Bool) {
    CPaddedArgs<1> a(argc, args);
    const bool truth = RValue_ToBool(&a[0]);
    RValue_MakeUndefined(&result);
    RValue_SetRaw(result, eRValueKind_bool, 0);
    // A bool holds its truth as 1.0 or 0.0 in the floating-point member.
    result.val = truth ? 1.0 : 0.0;
}

ZARNITH_ROUTINE(F_Int64) {
    CPaddedArgs<1> a(argc, args);
    const std::int64_t n = RValue_ToInt64(&a[0]);
    RValue_MakeUndefined(&result);
    result = RValue_Int64(n);
}

ZARNITH_ROUTINE(F_Ptr) {
    CPaddedArgs<1> a(argc, args);
    void* p = RValue_ToPtr(&a[0]);
    RValue_MakeUndefined(&result);
    result = RValue_Ptr(p);
}

// Outside the unnamed namespace because F_StringHashToNewline calls it too.
std::string TextOfValue(const RValue* value) {
    SValueText text;
    SValueTextScope release{&text};
    RValue_AppendAsString(&text, value);
    // The length comes from the two pointers, not from a terminator, and a null start gives empty
    // text. The copy is made before the scope object above is destroyed.
    return text.m_start ? std::string(text.m_start, static_cast<std::size_t>(text.m_pos - text.m_start)) : std::string();
}

ZARNITH_ROUTINE(F_String) {
    CPaddedArgs<1> a(argc, args);
    const std::string text = TextOfValue(&a[0]);
    // Passed as a C string, so the result ends at the first zero byte.
    RValue_SetString(&result, text.c_str());
}
