// The ini builtins work on one current ini file at a time. Changes stay in memory until the ini
// is closed or replaced, or the game writes the flush key; the file always goes to the save area.
#include <cstdio>
#include <cstdlib>

#include "file_builtins_internal.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/ini_file.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/value_text.h"

namespace {

// Holds the single ini that the builtins share. The two open routines install an object here, the
// read, write, test and delete routines reach it through CurrentOrRaise, and CloseCurrent takes it
// down again for closing, replacing and shutdown. Ini_InitFunctions must run first, since it
// installs the file services that IniFile works through.
struct SIniState {
    IniFile* current = nullptr;  // the open ini, or none
};
SIniState g_Ini;

bool WriteSaveFile(const char* name, const void* data, std::size_t size) {
    return LoadSave_WriteSaveFile(name, data, static_cast<std::int64_t>(size));
}

// Filled by position: save-area reader, bundle reader, writer. It has static lifetime because
// IniFile_SetServices is given its address.
const SIniFileServices kSandboxServices = {LoadSave_ReadSaveFile, LoadSave_ReadBundleFile, WriteSaveFile};

// Builds the text (writing the file when it changed), then forgets the ini. Null without one.
char* CloseCurrent() {
    if (!g_Ini.current) return nullptr;
    // The text has to be built before the delete, as it comes from the object. The caller owns the
    // returned block and frees it with MemoryManager::Free.
    char* text = g_Ini.current->ToText();
    delete g_Ini.current;
    g_Ini.current = nullptr;
    return text;
}

// Error_Raise can return, so this may still give null and callers must test the pointer before
// using it.
IniFile* CurrentOrRaise(const char* message) {
    if (!g_Ini.current) Error_Raise("%s", message);
    return g_Ini.current;
}

ZARNITH_ROUTINE(F_IniOpen) {
    const char* name = ArgText(argc, args, 0);
    // A missing or empty name leaves the ini that is already open in place.
    if (!name || !*name) return;
    // Closing comes before the new object is made, so reopening the same name finds the changes
    // already written.
    MemoryManager::Free(CloseCurrent());
    g_Ini.current = new IniFile(name, true);
}

ZARNITH_ROUTINE(F_IniOpenFromString) {
    const char* text = ArgText(argc, args, 0);
    MemoryManager::Free(CloseCurrent());
    // Made without a file name; a null argument parses as empty text.
    g_Ini.current = new IniFile();
    g_Ini.current->ParseText(text ? text : "");
}

ZARNITH_ROUTINE(F_IniClose) {
    char* text = CloseCurrent();
    // The result is set before the block is freed on the next line.
    SetText(result, text);
    MemoryManager::Free(text);
}

ZARNITH_ROUTINE(F_IniReadString) {
    IniFile* ini = CurrentOrRaise("Trying to read from undefined INI file");
    if (!ini) return;
    SIniKey* key = ini->FindKey(ArgText(argc, args, 0), ArgText(argc, args, 1));
    // The default counts only when the key is missing; a key with an empty value returns that
    // empty value.
    if (key) return SetText(result, key->value);
    SValueText text;
    SValueTextScope scope{&text};
    const RValue& fallback = ArgValue(argc, args, 2);
    // The default may be of another kind, so it is turned into text and the result is a string
    // either way.
    RValue_AppendAsString(&text, &fallback);
    SetText(result, text.m_start);
}

ZARNITH_ROUTINE(F_IniReadReal) {
    IniFile* ini = CurrentOrRaise("Trying to read from undefined INI file");
    if (!ini) return;
    SIniKey* key = ini->FindKey(ArgText(argc, args, 0), ArgText(argc, args, 1));
    // A stored value that is not a number does not fall back to the default: "12abc" reads as 12
    // and "abc" as 0.
    SetNumber(result, key ? std::atof(key->value) : ArgReal(argc, args, 2));
}

ZARNITH_ROUTINE(F_IniWriteString) {
    IniFile* ini = CurrentOrRaise("Trying to write to undefined INI file");
    if (ini) ini->SetKey(ArgText(argc, args, 0), ArgText(argc, args, 1), ArgText(argc, args, 2));
}

ZARNITH_ROUTINE(F_IniWriteReal) {
    IniFile* ini = CurrentOrRaise("Trying to write to undefined INI file");
    if (!ini) return;
    char text[256];
    // Six decimals are kept: 2.5 is stored as "2.500000" and 0.1234567 as "0.123457".
    std::snprintf(text, sizeof(text), "%f", ArgReal(argc, args, 2));
    ini->SetKey(ArgText(argc, args, 0), ArgText(argc, args, 1), text);
}

ZARNITH_ROUTINE(F_IniKeyExists) {
    IniFile* ini = CurrentOrRaise("Trying to read from undefined INI file");
    if (ini) SetNumber(result, ini->FindKey(ArgText(argc, args, 0), ArgText(argc, args, 1)) ? 1 : 0);
}

ZARNITH_ROUTINE(F_IniSectionExists) {
    IniFile* ini = CurrentOrRaise("Trying to read from undefined INI file");
    if (ini) SetNumber(result, ini->FindSection(ArgText(argc, args, 0)) ? 1 : 0);
}

ZARNITH_ROUTINE(F_IniKeyDelete) {
    IniFile* ini = CurrentOrRaise("Trying to change undefined INI file");
    if (ini) ini->DeleteKey(ArgText(argc, args, 0), ArgText(argc, args, 1));
}

ZARNITH_ROUTINE(F_IniSectionDelete) {
    IniFile* ini = CurrentOrRaise("Trying to change undefined INI file");
    if (ini) ini->DeleteSection(ArgText(argc, args, 0));
}

}  // namespace

void Ini_InitFunctions() {
    // Installed before the table is registered, so no ini builtin can be called without file
    // access.
    IniFile_SetServices(&kSandboxServices);
    const SFunctionRow rows[] = {
        {"ini_open", F_IniOpen, 1, "file name"},
        {"ini_open_from_string", F_IniOpenFromString, 1, "ini text"},
        {"ini_close", F_IniClose, 0, "→ string"},
        {"ini_read_string", F_IniReadString, 3, "section, key, default → string"},
        {"ini_read_real", F_IniReadReal, 3, "section, key, default → number"},
        {"ini_write_string", F_IniWriteString, 3, "section, key, value text"},
        {"ini_write_real", F_IniWriteReal, 3, "section, key, number"},
        {"ini_key_exists", F_IniKeyExists, 2, "section, key → true or false"},
        {"ini_section_exists", F_IniSectionExists, 1, "section → true or false"},
        {"ini_key_delete", F_IniKeyDelete, 2, "section, key"},
        {"ini_section_delete", F_IniSectionDelete, 1, "section"},
    };
    Function_AddTable(rows);
}

// A changed ini still open when the game ends is written, not lost.
void Ini_ShutDown() { MemoryManager::Free(CloseCurrent()); }
