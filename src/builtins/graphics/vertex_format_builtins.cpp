// The vertex-format builtins: a format is built element by element between begin and end.
#include "builtin_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/builtins/graphics/vertex_builtins.h"
#include "zarnith/graphics/vertex_format.h"

namespace {

// The fixed additions, each naming itself in its messages by the first of its names.
struct SFixedAddition {
    // Goes into the messages through %s. A row shared by two spellings reports this one, so a
    // failing vertex_format_add_color call raises an error that names vertex_format_add_colour.
    const char* name;
    int type;
    int usage;
};
// Rows are picked by position: the template arguments in the registration table are indices into
// this array. Inserting or reordering a row without renumbering them would still compile, but
// scripts would add the wrong element.
constexpr SFixedAddition kFixedAdditions[] = {
    {"vertex_format_add_position", eVertexType_Float2, eVertexUsage_Position},
    {"vertex_format_add_position_3d", eVertexType_Float3, eVertexUsage_Position},
    {"vertex_format_add_colour", eVertexType_Colour, eVertexUsage_Colour},
    {"vertex_format_add_normal", eVertexType_Float3, eVertexUsage_Normal},
    {"vertex_format_add_textcoord", eVertexType_Float2, eVertexUsage_TexCoord},
};

// The row index is a template argument, so each index gives a separate function with the ordinary
// builtin signature, and the table can hold it without passing any extra data.
template <int I>
ZARNITH_ROUTINE(F_VertexFormatAddFixed) {
    const SFixedAddition& a = kFixedAdditions[I];
    switch (VertexFormat_Add(a.type, a.usage)) {
        case eVertexFormatAdd::kNotStarted: return Error_Raise("%s(): haven't started a new format.", a.name);
        case eVertexFormatAdd::kTooManyElements: return Error_Raise("%s(): Too many elements", a.name);
        case eVertexFormatAdd::kAdded: return;
    }
}

ZARNITH_ROUTINE(F_VertexFormatBegin) {
    // Set before the checks and not overwritten later, so the result is -1 on success too. The
    // usable id comes from vertex_format_end.
    SetNumber(result, -1);
    if (argc > 0) return Error_Raise("vertex_format_begin(): Illegal argument count");
    if (!VertexFormat_Begin())
        Error_Raise("vertex_format_begin(): Can't start a new format, still creating another one.");
}

ZARNITH_ROUTINE(F_VertexFormatAddCustom) {
    const std::int32_t type = ArgInt(argc, args, 0);
    // The enumerators' order matters here: whatever lies between the two ends, inclusive, is
    // accepted.
    if (type < eVertexType_Float1 || type > eVertexType_UByte4)
        return Error_Raise("vertex_format_add_custom(): illegal types");
    // Read only once the type has passed, so a call with both arguments bad reports just the type.
    const std::int32_t usage = ArgInt(argc, args, 1);
    if (usage < eVertexUsage_Position || usage > eVertexUsage_Sample)
        return Error_Raise("vertex_format_add_custom(): illegal usage");
    if (VertexFormat_AddCustom(type, usage) == eVertexFormatAdd::kNotStarted)
        Error_Raise("vertex_format_add_custom(): haven't started a new format.");
}

ZARNITH_ROUTINE(F_VertexFormatEnd) {
    // A negative id means no format was open. In that case an error is raised and the result is
    // left as it came in.
    const std::int32_t id = VertexFormat_End();
    if (id < 0) return Error_Raise("vertex_format_end(): Can't end format, you haven't started one yet.");
    SetNumber(result, id);
}

ZARNITH_ROUTINE(F_VertexFormatDelete) { VertexFormat_Delete(ArgInt(argc, args, 0)); }

}  // namespace

void VertexFormatFunctions_Register() {
    // Alternative spellings share one instantiation, such as index 4 for both textcoord and
    // texcoord, so they can't drift apart.
    const SFunctionRow names[] = {
        {"vertex_format_begin", F_VertexFormatBegin, 0, ""},
        {"vertex_format_add_position", F_VertexFormatAddFixed<0>, 0, ""},
        {"vertex_format_add_position_3d", F_VertexFormatAddFixed<1>, 0, ""},
        {"vertex_format_add_colour", F_VertexFormatAddFixed<2>, 0, ""},
        {"vertex_format_add_color", F_VertexFormatAddFixed<2>, 0, ""},
        {"vertex_format_add_normal", F_VertexFormatAddFixed<3>, 0, ""},
        {"vertex_format_add_textcoord", F_VertexFormatAddFixed<4>, 0, ""},
        {"vertex_format_add_texcoord", F_VertexFormatAddFixed<4>, 0, ""},
        {"vertex_format_add_custom", F_VertexFormatAddCustom, 2, "type, usage"},
        {"vertex_format_end", F_VertexFormatEnd, 0, "→ format id"},
        {"vertex_format_delete", F_VertexFormatDelete, 1, "format id"},
    };
    Function_AddTable(names);
}
