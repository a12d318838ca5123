// The services native extension libraries receive in their interface table: the shell stands
// on every subsystem they reach, so it fills the table and hands it to the extension module.
#include "zarnith/shell/extension_interface.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_mutex.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/files/digest.h"
#include "zarnith/files/file_manager.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/mutex.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/foundation/support_utils.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/network/http_requests.h"
#include "zarnith/builtins/objects/resource_builtins.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/timing.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/array.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/plain_struct.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/extension.h"
#include "zarnith/vm/native_calls.h"
#include "zarnith/vm/script.h"

namespace {

// Formats text of whatever length by measuring first and writing second. A format that fails or
// produces nothing gives an empty string.
std::string Format(const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args intact
    // for the second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The size passed is one more than the string's length because vsnprintf also writes a
    // terminator, which lands on the string's own closing null.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

// Uses a fixed buffer, so a message is cut at 1023 characters, while SecondOutput and RaiseError
// go through Format and keep the full length.
void MainOutput(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The finished text is passed as an argument to "%s", because a percent sign in it would
    // otherwise be read as a format again.
    Console_Main().Output("%s", text);
}

void SecondOutput(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    Console_Second().Output("%s", text.c_str());
}

void RaiseError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    Error_Raise("%s", text.c_str());
}

void ShowMessage(const char* text) { Common_ShowMessageBox(text ? text : ""); }
// Allocate, Reallocate and Release wrap one family of memory calls, so a block obtained through
// one of them must be given back through Release and not through the library's own free.
void* Allocate(std::size_t size) { return MEM_ALLOC_NOCLEAR(size); }
void* Reallocate(void* memory, std::size_t size) { return MEM_REALLOC(memory, size); }
void Release(void* memory) { MEM_FREE(memory); }

// A plain number is read directly, and RValue_ToReal converts the other kinds.
double ValueReal(const RValue* v) { return RValue_Kind(*v) == eRValueKind_number ? v->val : RValue_ToReal(v); }
// Only the low 24 bits are reported, so whatever the top byte of kind holds stays hidden from the
// library.
std::uint32_t ValueKind(const RValue* v) { return v->kind & 0xFFFFFFu; }
void ValueFree(RValue* v) { RValue_MakeUndefined(v); }
void ValueCopy(RValue* destination, const RValue* source) { RValue_Copy(destination, source); }
void ValueSetString(RValue* v, const char* text) { RValue_SetString(v, text); }
int ScriptIndex(const char* name) { return Script_FindIndex(name); }

// Hands out a copy, not the buffer's own memory, so it stays valid when the buffer later changes
// or is deleted. The caller owns it and frees it through Release. An empty buffer still answers
// true, with null data and size 0; an unknown handle answers false and leaves both outputs
// untouched.
bool BufferContents(int buffer, void** data, std::int32_t* size) {
    // Held over the lookup and the copy, so that code taking the same lock cannot change the
    // buffer between reading its size and its bytes.
    CBufferLock lock;
    IBuffer* b = BufferManager_Get(buffer);
    if (!b) return false;
    const std::int32_t n = b->UsedSize();
    void* copy = nullptr;
    if (n > 0) {
        copy = MEM_ALLOC_NOCLEAR(static_cast<std::size_t>(n));
        std::memcpy(copy, b->Data(), static_cast<std::size_t>(n));
    }
    *data = copy;
    *size = n;
    return true;
}

std::int32_t BufferWrite(int buffer, std::int32_t offset, const void* data, std::int32_t size, bool grow,
                         bool wrap) {
    CBufferLock lock;
    IBuffer* b = BufferManager_Get(buffer);
    // An unknown handle answers -1; otherwise the caller gets the result of Buffer_CopyMemory.
    if (!b) return -1;
    return static_cast<std::int32_t>(Buffer_CopyMemory(b, data, size, 0, size, offset, grow, wrap, false));
}

int BufferCreate(std::int32_t size, int type, int alignment) { return BufferManager_Create(size, type, alignment); }

// Shared gate of the struct services: a null value or one that is not an object gives null, which
// makes the StructAdd functions do nothing and StructFind answer null.
QVObjectBase* StructOf(const RValue* v) {
    return v && RValue_Kind(*v) == eRValueKind_object ? v->pObj : nullptr;
}
void StructNew(RValue* v) {
    // The old value is dropped first, because the direct writes to pObj and kind below would
    // overwrite it without releasing anything.
    RValue_MakeUndefined(v);
    QVObjectBase* object = Object_NewPlainStruct();
    v->pObj = object;
    v->kind = eRValueKind_object;
}
void StructAddBool(RValue* v, const char* name, bool value) {
    if (QVObjectBase* o = StructOf(v)) o->AddBool(name, value, 0);
}
void StructAddReal(RValue* v, const char* name, double value) {
    if (QVObjectBase* o = StructOf(v)) o->AddReal(name, value, 0);
}
void StructAddInt(RValue* v, const char* name, std::int32_t value) {
    if (QVObjectBase* o = StructOf(v)) o->AddInt(name, value, 0);
}
void StructAddValue(RValue* v, const char* name, const RValue* value) {
    if (QVObjectBase* o = StructOf(v)) o->AddRValue(name, value, 0);
}
void StructAddString(RValue* v, const char* name, const char* value) {
    if (QVObjectBase* o = StructOf(v)) o->AddString(name, value, 0);
}
void StructAddInt64(RValue* v, const char* name, std::int64_t value) {
    if (QVObjectBase* o = StructOf(v)) o->AddInt64(name, value, 0);
}
RValue* StructFind(RValue* v, const char* name) {
    QVObjectBase* o = StructOf(v);
    return o ? QVObjectBase_FindByName(o, name) : nullptr;
}
// On entry count holds the room in names, on return the number written, while the result is the
// number of members in use. With 5 members and room for 3, it writes 3 names, sets count to 3 and
// returns 5. A null count means no room, so nothing is written and the call just reports the
// total.
std::int32_t StructMemberNames(RValue* v, const char** names, std::int32_t* count) {
    const std::int32_t capacity = count ? *count : 0;
    QVObjectBase* o = StructOf(v);
    if (!o || !o->m_members) {
        if (count) *count = 0;
        return 0;
    }
    std::int32_t written = 0;
    const CMemberMap& map = *o->m_members;
    for (int i = 0; i < map.m_curSize; ++i) {
        // A hash of 0 marks an unused slot, so the loop has to walk the map's whole size and not
        // stop after m_numUsed slots.
        if (map.m_elements[i].hash == 0 || written >= capacity) continue;
        names[written++] = Variable_GetName(map.m_elements[i].k);
    }
    if (count) *count = written;
    return map.m_numUsed;
}
RValue* StructArgument(RValue* args, int index) {
    RValue* v = &args[index];
    if (RValue_Kind(*v) == eRValueKind_object) return v;
    // The index counts from 0 but the message counts from 1, so index 0 is reported as argument 1.
    // The builtin's name may be null, which must not reach a "%s".
    Error_Raise("%s argument %d incorrect type (%s) expecting a struct (object)",
                g_CurrentBuiltinName ? g_CurrentBuiltinName : "", index + 1, RValue_GetKindName(v));
    return nullptr;
}

void ValueRealArray(RValue* v, std::int32_t count, const double* values) {
    RValue_MakeUndefined(v);
    RValue_CreateArray(v);
    // Filling from the last element down lets the first write take the array to its full length:
    // for a count of 3, index 2 is written first, and indices 1 and 0 then fall inside the array.
    // A count of 0 or less writes no element.
    for (std::int32_t i = count - 1; i >= 0; --i) {
        const RValue n = RValue_Number(values[i]);
        Array_SetElement(v, &n, nullptr, i);
    }
}
// Array element access with the library's pointers: nothing happens without a slot and a
// value, and the largest index is refused (its growth to index + 1 would overflow the length).
bool ArrayIndexTooLarge(const RValue* value, std::int32_t index) {
    if (index != INT32_MAX) return false;
    const bool isArray = RValue_Kind(*value) == eRValueKind_array && value->pArray;
    // Records the refused index along with the array's current length, or 0 when the value is not
    // an array.
    g_ArrayRangeError = SArrayRangeError{true, index, 0, isArray ? value->pArray->m_length : 0, -1};
    return true;
}
void ArrayWrite(RValue* slot, const RValue* value, QVObjectBase* self, std::int32_t index) {
    // The order matters: ArrayIndexTooLarge dereferences the slot, so the null tests must come
    // first.
    if (!slot || !value || ArrayIndexTooLarge(slot, index)) return;
    Array_AssignElement(slot, value, self, index);
}
bool ArrayRead(RValue* result, RValue* value, QVObjectBase* self, std::int32_t index, bool write, bool grow) {
    if (!result || !value) return false;
    if (ArrayIndexTooLarge(value, index)) {
        // The old result is released before its kind is overwritten, since changing the kind
        // directly would lose track of what it held.
        RValue_MakeUndefined(result);
        result->kind = eRValueKind_number;
        return false;
    }
    return Array_AccessElement(result, value, self, index, write, grow);
}

// Sprites loaded from a response the library requested: a new empty sprite and its request
// record (none without a place for the index), and the request's completion and clean-up,
// which answer no event for a request without its record.
SSpriteAddRequest* SpriteNewForUrl(std::int32_t* index, std::int32_t xOrigin, std::int32_t yOrigin,
                                   std::int32_t frames, std::int32_t flags) {
    return index ? Sprite_CreateAsyncRequest(index, xOrigin, yOrigin, frames, flags) : nullptr;
}
std::int32_t SpriteImageLoaded(HTTP_REQ_CONTEXT* request, void* user, std::int32_t* mapIndex) {
    if (!request || !user || !mapIndex) return 0;
    return Sprite_OnImageLoaded(request, user, mapIndex);
}

std::int64_t Microseconds() { return Timing_GetMicroseconds(); }
// The nothrow form answers null when memory runs out, so no exception crosses into the library.
// The other three lock functions work on the pointer returned here, and LockTake and LockRelease
// need it to be non-null.
Mutex* LockNew(const char* name) { return new (std::nothrow) Mutex(name ? name : "extension"); }
void LockDelete(Mutex* lock) { delete lock; }
// Waits until the lock is free and then answers true; it is not a try-lock, so false never comes
// back.
bool LockTake(Mutex* lock) {
    lock->Lock();
    return true;
}
void LockRelease(Mutex* lock) { lock->Unlock(); }

// The extension's requests go through the same workers as the HTTP builtins; its process
// callback hears the result through the asynchronous drain.
void HttpGet(const char* url, int, TAsyncProcess process, TAsyncCleanUp cleanUp, void* user) {
    HTTP_Get(url, process, cleanUp, user);
}
void HttpPost(const char* url, const char* body, TAsyncProcess process, TAsyncCleanUp cleanUp, void* user) {
    HTTP_Post(url, body ? body : "", process, cleanUp, user);
}
// A null method becomes GET and null headers become empty text, while body goes on as it is, with
// its length in bodySize.
void HttpRequest(const char* url, const char* method, const char* headers, const void* body, TAsyncProcess process,
                 TAsyncCleanUp cleanUp, void* user, int bodySize) {
    HTTP_Request(url, method ? method : "GET", headers ? headers : "", body, process, cleanUp, user, bodySize, false);
}

bool BundleExists(const char* name) { return LoadSave_BundleFileExists(name); }
bool SaveExists(const char* name) { return LoadSave_SaveFileExists(name); }
bool BundlePath(char* out, std::int32_t size, const char* name) {
    // The size test comes first because a negative size would turn into a huge one in the cast. A
    // call that succeeds but yields an empty path also counts as failure.
    return size > 0 && LoadSave_GetBundlePath(out, static_cast<std::size_t>(size), name) == 0 && out[0];
}
bool SavePath(char* out, std::int32_t size, const char* name) {
    return size > 0 && LoadSave_GetSavePath(out, static_cast<std::size_t>(size), name) == 0 && out[0];
}
bool Base64(const void* data, std::int32_t length, char* out, std::int32_t outSize) {
    // Asks for four characters per started group of three bytes, plus four spare that leave room
    // for a terminator. For 10 bytes there are 4 groups, so outSize must be at least 20: 20 / 4 -
    // 1 is 4 and passes, while 19 / 4 - 1 is 3 and is refused. The 64-bit sum keeps a length near
    // the 32-bit limit from overflowing.
    if (outSize < 4 || outSize / 4 - 1 < (static_cast<std::int64_t>(length) + 2) / 3) return false;
    Base64_Encode(data, length, out, outSize);
    return true;
}
// Allowing a path: true at once when the list allows it already, else it is added.
bool Allow(SFileAllowList* list, const char* path, bool directory) {
    if (!path) return false;
    // A folder counts as covered when the list has a matching prefix, a file by
    // FileAllowList_Contains; checking first avoids adding an entry that is already covered.
    const bool allowed = directory ? FileAllowList_HasPrefix(list, path) : FileAllowList_Contains(list, path);
    if (!allowed) FileAllowList_Add(list, path, directory);
    return true;
}
bool AllowReadFolder(const char* path) { return Allow(FileAllowList_Read(), path, true); }
bool AllowReadFile(const char* path) { return Allow(FileAllowList_Read(), path, false); }
bool AllowWriteFolder(const char* path) { return Allow(FileAllowList_Write(), path, true); }
bool AllowWriteFile(const char* path) { return Allow(FileAllowList_Write(), path, false); }
bool ReadPrefixAllowed(const char* path) { return path && FileAllowList_HasPrefix(FileAllowList_Read(), path); }
bool WriteAllowed(const char* path) { return path && FileAllowList_Contains(FileAllowList_Write(), path); }
// Unlike the Allow functions, this adds the path without asking whether the list covers it
// already.
void AddReadPath(const char* path, bool directory) {
    if (path) FileAllowList_Add(FileAllowList_Read(), path, directory);
}
bool FolderExists(const char* path) { return path && FileM_DirectoryExists(path); }
void MapAddBool(std::int32_t map, const char* key, bool value) {
    // The guard is taken here for the plain map calls, in this function and in MapDestroy;
    // MapAddValue takes none and uses a call from the Locked family instead.
    CDSLockGuard lock;
    DS_MapAddBool(map, key, value);
}
void MapAddValue(std::int32_t map, const char* key, const RValue* value) {
    if (key && value) DS_MapAddValueLocked(map, key, *value);
}
void MapDestroy(std::int32_t map) {
    CDSLockGuard lock;
    DS_DestroyMap(map);
}
IBuffer* BufferObject(int buffer) { return BufferManager_Get(buffer); }
std::int32_t BufferPosition(IBuffer* buffer) { return buffer ? static_cast<std::int32_t>(buffer->Position()) : 0; }
// Gives the buffer's own memory, not a copy as BufferContents does, so the caller must not free
// it.
void* BufferData(IBuffer* buffer) { return buffer ? buffer->Data() : nullptr; }
const char* SaveFolder() { return GetSavePrePend(); }

template <typename F>
void* Address(F f) {
    return reinterpret_cast<void*>(f);
}

}  // namespace

// Each service is known to the libraries only by its index, so the numbers are a binary contract:
// an entry may not be moved or reused, and a new service needs a new index. The assignments are
// not all in numeric order, so look for a number in the whole list before taking it.
void ExtensionInterface_Fill(QVTarvelInterface& t) {
    // Resets the table first, so an index that gets no assignment below, such as 31, holds the
    // default and not a leftover from an earlier fill.
    t = QVTarvelInterface{};
    void** e = t.entries;
    e[0] = Address(MainOutput);
    e[1] = Address(SecondOutput);
    e[2] = Address(ShowMessage);
    e[3] = Address(RaiseError);
    e[4] = Address(Allocate);
    e[5] = Address(Reallocate);
    e[6] = Address(Release);
    e[7] = Address(MemoryManager_Strdup);
    e[8] = Address(Arg_GetBool);
    e[9] = Address(Arg_GetFloat);
    e[10] = Address(Arg_GetReal);
    e[11] = Address(Arg_GetInt32);
    e[12] = Address(Arg_GetUInt32);
    e[13] = Address(Arg_GetInt64);
    e[14] = Address(Arg_GetPtr);
    e[15] = Address(Arg_GetPtrOrInt64);
    e[16] = Address(Arg_GetString);
    e[17] = Address(RValue_ToBool);
    e[18] = Address(ValueReal);
    e[19] = Address(RValue_ToPtr);
    e[20] = Address(RValue_ToInt64);
    e[21] = Address(RValue_ToInt32);
    e[22] = Address(RValue_Hash);
    e[23] = Address(ArrayWrite);
    e[24] = Address(ArrayRead);
    e[25] = Address(ValueCopy);
    e[26] = Address(ValueKind);
    e[27] = Address(ValueFree);
    e[28] = Address(ValueSetString);
    e[29] = Address(ValueRealArray);
    e[30] = Address(ScriptIndex);
    e[32] = Address(Function_Find);
    e[33] = Address(HttpGet);
    e[34] = Address(HttpPost);
    e[35] = Address(HttpRequest);
    e[36] = Address(SpriteImageLoaded);
    e[37] = Address(Sprite_FreeRequestOf);
    e[38] = Address(SpriteNewForUrl);
    e[39] = Address(Microseconds);
    e[40] = Address(Timing_Sleep);
    e[41] = Address(LockNew);
    e[42] = Address(LockDelete);
    e[43] = Address(LockTake);
    e[44] = Address(LockRelease);
    e[45] = Address(Async_PostEvent);
    e[46] = Address(Async_PostEventWithBuffer);
    e[47] = Address(DS_CreateMapFromValues);
    e[48] = Address(DS_MapAddRealLocked);
    e[49] = Address(DS_MapAddStringLocked);
    e[50] = Address(DS_MapAddInt64Locked);
    e[51] = Address(BufferContents);
    e[52] = Address(BufferWrite);
    e[53] = Address(BufferCreate);
    e[61] = Address(BundleExists);
    e[62] = Address(BundlePath);
    e[63] = Address(SaveExists);
    e[64] = Address(SavePath);
    e[65] = Address(Base64);
    e[67] = Address(AllowReadFolder);
    e[68] = Address(AllowReadFile);
    e[69] = Address(AllowWriteFolder);
    e[70] = Address(AllowWriteFile);
    e[72] = Address(MapAddBool);
    e[73] = Address(MapAddValue);
    e[74] = Address(MapDestroy);
    e[81] = Address(ReadPrefixAllowed);
    e[82] = Address(WriteAllowed);
    e[83] = Address(AddReadPath);
    e[84] = Address(FolderExists);
    e[85] = Address(BufferObject);
    e[86] = Address(BufferPosition);
    e[87] = Address(BufferData);
    e[88] = Address(SaveFolder);
    // Data, not services: the package table and the next request id.
    e[54] = const_cast<SExtensionPackageTable*>(Extension_PackageTable());
    e[55] = Async_RequestCounter();
    // From here on the entries are callable functions again.
    e[56] = Address(DS_ListCreate);
    e[57] = Address(DS_MapAddListLocked);
    e[58] = Address(DS_ListAddMapLocked);
    e[59] = Address(DS_MapClearLocked);
    e[60] = Address(DS_ListClearLocked);
    e[66] = Address(DS_ListAddInt64);
    e[71] = Address(RValue_GetKindName);
    e[75] = Address(StructNew);
    e[76] = Address(StructAddBool);
    e[77] = Address(StructAddReal);
    e[78] = Address(StructAddInt);
    e[79] = Address(StructAddValue);
    e[80] = Address(StructAddString);
    // The same function as in slot 78; both indices must stay filled for the libraries that use
    // either.
    e[89] = Address(StructAddInt);
    e[90] = Address(StructAddInt64);
    e[91] = Address(StructFind);
    e[92] = Address(StructMemberNames);
    e[93] = Address(StructArgument);
}

bool Extension_PrepareFromShell() {
    // These four callbacks are the same functions as interface entries 45, 47, 48 and 49, so both
    // routes into the runtime behave alike.
    g_NativeCallSettings.callbacks.postEvent = Address(Async_PostEvent);
    g_NativeCallSettings.callbacks.createMapFromValues = Address(DS_CreateMapFromValues);
    g_NativeCallSettings.callbacks.mapAddReal = Address(DS_MapAddRealLocked);
    g_NativeCallSettings.callbacks.mapAddString = Address(DS_MapAddStringLocked);
    // The flag is copied, not referenced, so the command line must have been read before this
    // call.
    g_NativeCallSettings.callsDisabled = g_CommandLine.noNativeCalls;
    // Static because Extension_Prepare receives its address: the table stays valid after this
    // function returns.
    static QVTarvelInterface table;
    ExtensionInterface_Fill(table);
    return Extension_Prepare(&table);
}
