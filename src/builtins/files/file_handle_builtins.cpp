// The text and binary file builtins: game code opens files by number, and each number names a
// slot holding a CBufferedFile. Text and binary ids are separate tables.
#include <cstdio>
#include <cstring>
#include <string>

#include "file_builtins_internal.h"
#include "zarnith/files/buffered_file.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"

namespace {

// Opens, reads, writes and closes numbered file slots on behalf of game code. An open builtin
// finds a free id, maps the game's name to a path, opens it, and marks the slot as taken only once
// a file exists, so a failed open uses up no id. Later calls turn the id back into its slot, check
// that the slot suits the request, and pass the work to its file object. Both tables are shared
// static state without locking, and whatever game code leaves open stays there until the shut-down
// step closes it.
constexpr int kFileSlots = 32;  // id 0 is never handed out

// The inUse flag alone decides whether an id is valid. A slot that is not in use can still own a
// path, so freeing the slot and freeing its path are separate concerns.
struct SOpenFileSlot {
    char* path;           // the mapped path (owned); kept after a failed open until reused
    std::int32_t mode;    // as passed to file_bin_open: 0 read, 1 write, 2 read and write
    CBufferedFile* file;  // the open file while in use
    std::uint8_t inUse;
};

// Free has to be zero, because the static table starts zeroed and its slots must count as free
// before anything has run.
enum eTextMode : int { eText_Free = 0, eText_Read = 1, eText_Write = 2 };

struct STextFileSlot {
    char* path;           // the mapped path (owned), null for a file made from a text
    CBufferedFile* file;  // the open file unless free
    int mode;             // eTextMode
};

struct SFileHandleState {
    SOpenFileSlot binary[kFileSlots];  // binary-file ids
    STextFileSlot text[kFileSlots];    // text-file ids
};
// Static storage starts zeroed, so each path and file pointer is null and each slot is free when
// the registrar first sweeps the tables.
SFileHandleState g_FileHandles;

// The old text is freed before the new one is duplicated, so path must not point into the string
// the slot already holds. Passing null just clears the slot.
void SetPath(char** slot, const char* path) {
    MemoryManager::Free(*slot);
    *slot = path ? MemoryManager_Strdup(path) : nullptr;
}

// Finding an id does not reserve it: the slot stays free until the caller sets inUse. Ids 1 to 31
// are usable, so with all of them taken this raises the error and gives -1.
int FreeBinaryId() {
    for (int id = 1; id < kFileSlots; ++id)
        if (!g_FileHandles.binary[id].inUse) return id;
    Error_Raise("Cannot open another file (maximum exceeded).");
    return -1;
}

int FreeTextId() {
    for (int id = 1; id < kFileSlots; ++id)
        if (g_FileHandles.text[id].mode == eText_Free) return id;
    Error_Raise("Cannot open another file (maximum exceeded).");
    return -1;
}

// Returns a pointer into the static table, or null for an id out of range (0, 32, negative) or not
// in use. The range test has to come first, since it guards the array access that follows.
SOpenFileSlot* OpenBinary(int id) {
    if (id < 1 || id >= kFileSlots || !g_FileHandles.binary[id].inUse) return nullptr;
    return &g_FileHandles.binary[id];
}

// The save-area mapping, or the bundle's when the file is only there, or the save-area mapping
// of a new file.
void MapForOpen(const char* name, char* out) {
    if (!File_LookUp(name, out, kFilePathMax)) LoadSave_GetSavePath(out, kFilePathMax, name);
}

// The result is set to -1 first, so each early return already reports failure.
ZARNITH_ROUTINE(F_FileBinOpen) {
    SetNumber(result, -1);
    int id = FreeBinaryId();
    if (id < 0) return;
    const char* name = ArgText(argc, args, 0);
    std::int32_t mode = ArgInt(argc, args, 1);
    SOpenFileSlot& slot = g_FileHandles.binary[id];
    char path[kFilePathMax];
    MapForOpen(name, path);
    // The path is stored before the open because a later rewrite reopens the file from it. If the
    // open fails, the text simply waits for the next user of this slot to replace it.
    SetPath(&slot.path, path);
    // Only modes that may create a file need its folders; a plain read must not leave new
    // directories behind.
    if (mode != 0) LoadSave_CreateParentDirectories(path);
    // Mode 0 opens "rb" and mode 1 opens "wb"; any other number falls through to "rw".
    CBufferedFile* file = CBufferedFile::Open(path, mode == 0 ? "rb" : mode == 1 ? "wb" : "rw");
    if (!file) {
        Console_Main().Output("Error opening binary file %s\n", name ? name : "");
        return;
    }
    slot.file = file;
    slot.mode = mode;
    slot.inUse = 1;
    SetNumber(result, id);
}

ZARNITH_ROUTINE(F_FileBinRewrite) {
    SOpenFileSlot* slot = OpenBinary(ArgInt(argc, args, 0));
    if (!slot) return Error_Raise("Trying to rewrite unopened file.");
    // The old file is closed before the same path is opened again, so its pending output cannot
    // land on top of the emptied file.
    CBufferedFile::Close(slot->file);
    slot->file = CBufferedFile::Open(slot->path, "wb+");
    if (!slot->file) {
        // Only a path the sandbox refused gets here; the slot cannot stay in use without a file.
        slot->inUse = 0;
        return;
    }
    slot->file->Seek(0, 0);
    // The slot counts as write-only from here on, even if it was opened for reading:
    // file_bin_read_byte will raise its error, while file_bin_write_byte now works.
    slot->mode = 1;
}

// Expects a slot in use. It leaves both pointers null and the id free for the next open.
void CloseBinary(SOpenFileSlot& slot) {
    CBufferedFile::Close(slot.file);
    slot.file = nullptr;
    SetPath(&slot.path, nullptr);
    slot.inUse = 0;
}

ZARNITH_ROUTINE(F_FileBinClose) {
    SOpenFileSlot* slot = OpenBinary(ArgInt(argc, args, 0));
    if (!slot) return Error_Raise("Trying to close unopened file.");
    CloseBinary(*slot);
}

// Shared by the builtins that need an open binary file. It raises the error itself, so callers
// only have to return on null.
SOpenFileSlot* OpenedBinaryArg(int argc, RValue* args) {
    SOpenFileSlot* slot = OpenBinary(ArgInt(argc, args, 0));
    if (!slot) Error_Raise("File is not opened.");
    return slot;
}

ZARNITH_ROUTINE(F_FileBinPosition) {
    SOpenFileSlot* slot = OpenedBinaryArg(argc, args);
    if (slot) SetNumber(result, static_cast<double>(slot->file->Tell()));
}

ZARNITH_ROUTINE(F_FileBinSize) {
    SOpenFileSlot* slot = OpenedBinaryArg(argc, args);
    if (!slot) return;
    // The length is found by seeking to the end, so the position is saved first and restored
    // afterwards. A file of 100 bytes read up to 40 gives 100 and still continues at 40.
    std::int64_t position = slot->file->Tell();
    std::int64_t size = slot->file->Seek(0, 2);
    slot->file->Seek(position, 0);
    SetNumber(result, static_cast<double>(size));
}

ZARNITH_ROUTINE(F_FileBinSeek) {
    SOpenFileSlot* slot = OpenedBinaryArg(argc, args);
    if (slot) slot->file->Seek(ArgInt(argc, args, 1), 0);
}

ZARNITH_ROUTINE(F_FileBinReadByte) {
    SOpenFileSlot* slot = OpenedBinaryArg(argc, args);
    if (!slot) return;
    SetNumber(result, 0);
    unsigned char byte = 0;
    // Both a slot opened for writing only and a read at the end of the file fall through to the
    // error, with 0 already set as the result.
    if ((slot->mode == 0 || slot->mode == 2) && slot->file->Read(&byte, 1, 1) == 1) return SetNumber(result, byte);
    Error_Raise("Error reading byte.");
}

ZARNITH_ROUTINE(F_FileBinWriteByte) {
    SOpenFileSlot* slot = OpenedBinaryArg(argc, args);
    // A slot opened for reading ignores the write without raising an error, unlike the read
    // builtin in the opposite case.
    if (!slot || (slot->mode != 1 && slot->mode != 2)) return;
    // Only the low eight bits are kept: 256 writes 0, and -1 writes 255.
    auto byte = static_cast<unsigned char>(ArgInt(argc, args, 1) & 0xFF);
    slot->file->Write(&byte, 1, 1);
}

// Stores a text file opened with mode into the lowest free id; -1 when the file did not open.
int TakeTextSlot(int id, const char* path, CBufferedFile* file, int mode) {
    STextFileSlot& slot = g_FileHandles.text[id];
    SetPath(&slot.path, path);
    // The mode is still eText_Free at this point, so a failed open leaves the id available
    // although the path has been stored.
    if (!file) return -1;
    slot.file = file;
    slot.mode = mode;
    return id;
}

ZARNITH_ROUTINE(F_FileTextOpenFromString) {
    SetNumber(result, -1);
    int id = FreeTextId();
    if (id < 0) return;
    if (argc < 1 || RValue_Kind(args[0]) != eRValueKind_string) {
        Console_Main().Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const char* text = ArgText(argc, args, 0, "");
    // The length comes from strlen, so the content ends at the first zero byte. An empty text
    // still makes a file, one of length 0.
    CBufferedFile* file = CBufferedFile::FromBytes(text ? text : "", text ? static_cast<std::int64_t>(std::strlen(text)) : 0);
    SetNumber(result, TakeTextSlot(id, nullptr, file, eText_Read));
}

ZARNITH_ROUTINE(F_FileTextOpenRead) {
    SetNumber(result, -1);
    int id = FreeTextId();
    if (id < 0) return;
    const char* name = ArgText(argc, args, 0);
    char path[kFilePathMax];
    // Reading needs an existing file, so there is no fallback to a new save-area path as there is
    // for binary files. A missing name stops here without touching the slot.
    if (!File_LookUp(name, path, sizeof(path))) {
        Console_Main().Output("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
        return;
    }
    int taken = TakeTextSlot(id, path, CBufferedFile::Open(path, "rt"), eText_Read);
    if (taken < 0) Console_Main().Output("ERROR!!! :: Failed to open file: %s\n", path);
    SetNumber(result, taken);
}

// Opens the save-area file for writing (mode "w") or appending ("a+"). A name the sandbox
// refuses is refused here too: it would otherwise open and lose its content at close.
void OpenTextForWriting(RValue& result, int argc, RValue* args, const char* mode) {
    SetNumber(result, -1);
    int id = FreeTextId();
    if (id < 0) return;
    const char* name = ArgText(argc, args, 0);
    char path[kFilePathMax];
    LoadSave_GetSavePath(path, sizeof(path), name);
    // Appending to a file that exists only in the bundle first copies it into the save area. With
    // a 10-byte bundle file, the appended text then starts at byte 10 instead of in an empty file.
    // If a save-area copy already exists, it is used as it is.
    if (*path && mode[0] == 'a' && !LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name)) {
        std::int32_t length = 0;
        void* data = LoadSave_ReadBundleFile(name, &length);
        if (data) LoadSave_WriteSaveFile(name, data, length);
        MemoryManager::Free(data);
    }
    if (*path) LoadSave_CreateParentDirectories(path);
    int taken = TakeTextSlot(id, path, CBufferedFile::Open(path, mode), eText_Write);
    // The mapped path is empty for a refused name, so the message falls back to the name the game
    // gave.
    if (taken < 0) Console_Main().Output("ERROR!!! :: Failed to open file: %s\n", *path ? path : (name ? name : ""));
    SetNumber(result, taken);
}

ZARNITH_ROUTINE(F_FileTextOpenWrite) {
    OpenTextForWriting(result, argc, args, "w");
}

ZARNITH_ROUTINE(F_FileTextOpenAppend) {
    OpenTextForWriting(result, argc, args, "a+");
}

void CloseText(STextFileSlot& slot) {
    SetPath(&slot.path, nullptr);
    CBufferedFile::Close(slot.file);
    slot.file = nullptr;
    slot.mode = eText_Free;
}

ZARNITH_ROUTINE(F_FileTextClose) {
    std::int32_t id = ArgInt(argc, args, 0);
    if (id < 1 || id >= kFileSlots) return Error_Raise("Trying to close text file that has not been opened.");
    STextFileSlot& slot = g_FileHandles.text[id];
    // An id in range that is already free is ignored, so closing twice does no harm; only an id
    // outside 1 to 31 raises the error.
    if (slot.mode == eText_Read || slot.mode == eText_Write) CloseText(slot);
}

// The mode must match exactly: a file opened for writing cannot be read, nor the reverse. The
// error text follows the mode asked for, not the state of the slot.
CBufferedFile* TextFileArg(int argc, RValue* args, int mode) {
    std::int32_t id = ArgInt(argc, args, 0);
    if (id >= 1 && id < kFileSlots && g_FileHandles.text[id].mode == mode) return g_FileHandles.text[id].file;
    Error_Raise(mode == eText_Read ? "File is not opened for reading." : "File not opened for writing.");
    return nullptr;
}

ZARNITH_ROUTINE(F_FileTextReadString) {
    CBufferedFile* file = TextFileArg(argc, args, eText_Read);
    if (!file) return;
    // Up to the line break, which stays for a following readln to consume. The byte 0xFF is what
    // a read past the end gives, so it is never part of the text.
    std::string text;
    // Eoln is the only way out of this loop, so it has to report true at the end of the file as
    // well as at a line break.
    while (!file->Eoln()) {
        const int c = file->ReadByte();
        // The byte is dropped wherever it occurs, not only at the end: the bytes 41 FF 42 in
        // hexadecimal give "AB".
        if (c != 0xFF) text.push_back(static_cast<char>(c));
    }
    SetText(result, text.c_str());
}

ZARNITH_ROUTINE(F_FileTextReadReal) {
    CBufferedFile* file = TextFileArg(argc, args, eText_Read);
    if (!file) return;
    // Zero is the answer if the read stores no number.
    double value = 0;
    file->ReadReal(&value);
    SetNumber(result, value);
}

ZARNITH_ROUTINE(F_FileTextReadln) {
    CBufferedFile* file = TextFileArg(argc, args, eText_Read);
    if (!file) return;
    std::string text;
    // The line break is part of the result, so "ab\ncd" gives "ab\n" first and then "cd". At the
    // end of the file the result is empty.
    while (!file->Eof()) {
        int c = file->ReadByte();
        text.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    SetText(result, text.c_str());
}

ZARNITH_ROUTINE(F_FileTextEof) {
    CBufferedFile* file = TextFileArg(argc, args, eText_Read);
    if (file) SetNumber(result, file->Eof() ? 1 : 0);
}

ZARNITH_ROUTINE(F_FileTextEoln) {
    CBufferedFile* file = TextFileArg(argc, args, eText_Read);
    if (file) SetNumber(result, file->Eoln() ? 1 : 0);
}

ZARNITH_ROUTINE(F_FileTextWriteString) {
    CBufferedFile* file = TextFileArg(argc, args, eText_Write);
    if (file) file->WriteText(ArgText(argc, args, 1));
}

ZARNITH_ROUTINE(F_FileTextWriteReal) {
    CBufferedFile* file = TextFileArg(argc, args, eText_Write);
    if (!file) return;
    char text[64];
    // The %g format keeps six significant digits, so 3.14159265 is written as "3.14159 " and
    // 1234567 as "1.23457e+06 ". The trailing space keeps numbers written one after another apart.
    std::snprintf(text, sizeof(text), "%g ", ArgReal(argc, args, 1));
    file->WriteText(text);
}

ZARNITH_ROUTINE(F_FileTextWriteln) {
    CBufferedFile* file = TextFileArg(argc, args, eText_Write);
    if (file) file->Write("\r\n", 1, 2);
}

}  // namespace

void FileHandles_InitFunctions() {
    // Running the shut-down step first closes whatever an earlier run left open, so registration
    // starts from empty tables.
    FileHandles_ShutDown();
    const SFunctionRow rows[] = {
        {"file_bin_open", F_FileBinOpen, 2, "name, mode → binary-file id"},
        {"file_bin_rewrite", F_FileBinRewrite, 1, "id"},
        {"file_bin_close", F_FileBinClose, 1, "id"},
        {"file_bin_position", F_FileBinPosition, 1, "id → position"},
        {"file_bin_size", F_FileBinSize, 1, "id → length"},
        {"file_bin_seek", F_FileBinSeek, 2, "id, position"},
        {"file_bin_read_byte", F_FileBinReadByte, 1, "id → byte"},
        {"file_bin_write_byte", F_FileBinWriteByte, 2, "id, byte"},
        {"file_text_open_from_string", F_FileTextOpenFromString, 1, "text → text-file id or -1"},
        {"file_text_open_read", F_FileTextOpenRead, 1, "file name → text-file id or -1"},
        {"file_text_open_write", F_FileTextOpenWrite, 1, "file name → text-file id or -1"},
        {"file_text_open_append", F_FileTextOpenAppend, 1, "file name → text-file id or -1"},
        {"file_text_close", F_FileTextClose, 1, "id"},
        {"file_text_read_string", F_FileTextReadString, 1, "id → string"},
        {"file_text_read_real", F_FileTextReadReal, 1, "id → number"},
        {"file_text_readln", F_FileTextReadln, 1, "id → string"},
        {"file_text_eof", F_FileTextEof, 1, "id → true or false"},
        {"file_text_eoln", F_FileTextEoln, 1, "id → true or false"},
        {"file_text_write_string", F_FileTextWriteString, 2, "id, text"},
        {"file_text_write_real", F_FileTextWriteReal, 2, "id, number"},
        {"file_text_writeln", F_FileTextWriteln, 1, "id"},
    };
    Function_AddTable(rows);
}

// Binary files are written back; so are text files open for writing, which would otherwise lose
// everything written since their open.
void FileHandles_ShutDown() {
    for (SOpenFileSlot& slot : g_FileHandles.binary) {
        if (slot.inUse) CloseBinary(slot);
        // This clears the path left by a failed open, which CloseBinary never sees because that
        // slot is not in use.
        SetPath(&slot.path, nullptr);
    }
    for (STextFileSlot& slot : g_FileHandles.text) {
        if (slot.mode != eText_Free) CloseText(slot);
        SetPath(&slot.path, nullptr);
    }
}
