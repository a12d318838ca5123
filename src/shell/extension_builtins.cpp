// "external_*" and "extension_*": defining and calling native functions at run time, and the
// extension packages' options.
#include "zarnith/shell/extension_builtins.h"

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/routine.h"
#include "zarnith/vm/extension.h"
#include "zarnith/vm/native_calls.h"

// Five fixed arguments come first, and the fifth (index 4) tells how many type arguments follow,
// so a definition declaring 2 needs exactly 7 arguments.
ZARNITH_ROUTINE(F_ExternalDefine) {
    (void)self;
    (void)other;
    // Set before the checks so that each early return leaves -1, the same answer as a failed
    // definition.
    SetNumber(result, -1);
    const int declared = argc >= 5 ? ArgInt(argc, args, 4) : -1;
    if (argc < 5 || argc != declared + 5) {
        Error_Raise("Wrong number of arguments to external_define()");
        return;
    }
    // Must come before the loop below, because types has room for only kNativeMaxArguments
    // entries.
    if (declared > kNativeMaxArguments) {
        Error_Raise("DLL functions can have at most 16 arguments");
        return;
    }
    int types[kNativeMaxArguments] = {};
    for (int i = 0; i < declared; ++i) {
        const int type = ArgInt(argc, args, 5 + i);
        // With up to four arguments a type other than 1 is stored as 0, but beyond four a nonzero
        // type is refused outright: type 2 passes in a three-argument definition and raises in a
        // five-argument one.
        if (declared > 4 && type != 0) {
            Error_Raise("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        types[i] = type == 1 ? 1 : 0;
    }
    const int id = DLL_Define(ArgText(argc, args, 0), ArgText(argc, args, 1), ArgInt(argc, args, 2), declared, types,
                              ArgInt(argc, args, 3) == 1);
    SetNumber(result, id);
    if (id == -1) Error_Raise("Error defining an external function.");
}

ZARNITH_ROUTINE(F_ExternalCall) {
    const int id = ArgInt(argc, args, 0);
    // A negative id, such as the -1 left by a failed definition, never reaches DLL_Call.
    if (id < 0) {
        SetNumber(result, -1);
        return;
    }
    // The id is stripped here, so the native function's first argument is args[1].
    DLL_Call(self, other, id, argc - 1, args + 1, &result);
}

ZARNITH_ROUTINE(F_ExternalFree) {
    (void)self;
    (void)other;
    (void)result;
    if (const char* path = ArgText(argc, args, 0); path) DLL_Free(path);
}

namespace {
// The package a builtin's first argument names, or -1 (raising when the count is wrong).
bool PackageArgument(int argc, RValue* args, int wanted, const char* message, int* package) {
    if (argc != wanted) {
        Error_Raise("%s", message);
        return false;
    }
    *package = Extension_Find(ArgText(argc, args, 0));
    // True means only that the count was right: an unknown package also passes, with -1 in
    // package, and the callers hand that on.
    return true;
}
}  // namespace

ZARNITH_ROUTINE(F_ExtensionExists) {
    (void)self;
    (void)other;
    int package = -1;
    if (!PackageArgument(argc, args, 1, "extension_exists() - requires one argument to be passed in", &package)) return;
    SetNumber(result, package >= 0 ? 1 : 0);
}

ZARNITH_ROUTINE(F_ExtensionGetOptionCount) {
    (void)self;
    (void)other;
    int package = -1;
    if (!PackageArgument(argc, args, 1, "extension_get_option_count() - requires one argument to be passed in",
                         &package))
        return;
    const int count = Extension_GetOptionCount(package);
    // A negative count becomes undefined, which lets a script tell it from a package with no
    // options, where the result is an int64 0.
    if (count < 0) {
        SetUndefined(result);
        return;
    }
    SetUndefined(result);
    result = RValue_Int64(count);
}

ZARNITH_ROUTINE(F_ExtensionGetOptionNames) {
    (void)self;
    (void)other;
    int package = -1;
    if (!PackageArgument(argc, args, 1, "extension_get_option_names() - requires one argument to be passed in",
                         &package))
        return;
    Extension_GetOptionNames(package, &result);
}

ZARNITH_ROUTINE(F_ExtensionGetOptionValue) {
    (void)self;
    (void)other;
    int package = -1;
    if (!PackageArgument(argc, args, 2, "extension_get_option_value() - requires two arguments to be passed in",
                         &package))
        return;
    Extension_GetOptionValue(package, ArgText(argc, args, 1), &result);
}

ZARNITH_ROUTINE(F_ExtensionGetOptions) {
    (void)self;
    (void)other;
    int package = -1;
    if (!PackageArgument(argc, args, 1, "extension_get_options() - requires one argument to be passed in", &package))
        return;
    Extension_GetOptions(package, &result);
}
