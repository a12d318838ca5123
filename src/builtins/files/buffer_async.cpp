// Buffer saves and loads that game code asks for now and learns about later: the bytes of a
// save are taken at the call, the file work runs at the next drain of the asynchronous request
// list, and a Save-Load event carries the request id and whether every file succeeded. Calls
// between buffer_async_group_begin and buffer_async_group_end become one request whose files
// live in a folder named after the group.
#include "buffer_async.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/buffer.h"
#include "zarnith/builtins/files/buffer_builtins.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/files/file_manager.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/files/load_save.h"
#include "zarnith/files/path_normalise.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/objects/event.h"
#include "zarnith/platform/file_system.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/rvalue.h"

namespace {

constexpr std::size_t kPathMax = 1024;

// One file of a request.
struct SAsyncEntry {
    std::int32_t bufferIndex = -1;     // loads: the buffer that receives the file
    std::string name;                  // the file name as given
    std::vector<std::uint8_t> bytes;   // saves: the bytes taken when the save was asked for
    std::int32_t size = 0;             // loads: bytes to copy (-1 for the whole file)
    std::int32_t offset = 0;           // loads: the buffer offset to copy to
};

// What game code is collecting, and the group options. Main thread only.
struct SAsyncSaveLoadState {
    bool groupOpen = false;            // between buffer_async_group_begin and _end
    std::string groupName;             // the open group's name
    std::vector<SAsyncEntry> saves;     // pending saves, oldest first
    std::vector<SAsyncEntry> loads;     // pending loads, oldest first
    std::string subtitle;              // "subtitle" (read by nothing here)
    std::string slotTitle;             // "slottitle" (read by nothing here)
    bool showDialog = false;           // "showdialog" (read by nothing here)
    std::int32_t savePadIndex = 0;     // "savepadindex" (read by nothing here)
    std::int32_t saveSlotSize = 0;     // "saveslotsize" (read by nothing here)
    std::int32_t outOfSpaceMessage = 0;  // "vita_outofspace_msg" (read by nothing here)
    std::int32_t accountIndex = -1;    // "accountindex"; back to -1 at every group end
    std::int32_t createBackup = 0;     // "ps_create_backup" (read by nothing here)
    bool noSpaceDialog = false;        // "ps5_nospace_dialog" (read by nothing here)
    bool retryWhenNoSpace = false;     // "ps5_retrysavewhennospace" (read by nothing here)
};

SAsyncSaveLoadState g_AsyncSaveLoad;

std::int32_t AsyncSaveLoad_Complete(HTTP_REQ_CONTEXT* record, void*, std::int32_t* mapIndex);
void AsyncSaveLoad_Work(HTTP_REQ_CONTEXT* record);

// One submitted request; its entries are newest first, the order the work handles them in.
class ASYNC_SAVE_LOAD_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
public:
    ASYNC_SAVE_LOAD_REQ_CONTEXT() : HTTP_REQ_CONTEXT(nullptr, 0, AsyncSaveLoad_Complete, nullptr, nullptr, true) {}

    std::vector<SAsyncEntry> m_entries;  // newest first
    std::string m_groupName;            // "default" outside a group
    std::uint8_t m_save = 0;            // 1 saves, 0 loads
    std::int32_t m_statusValue = 1;     // 0 once any file failed
    std::int32_t m_errorValue = 0;      // reported as "error"; nothing sets it
};

// Lowers a load's hold on its buffer, saying on the console when that buffer is gone.
void ReleaseLoadBuffer(std::int32_t index) {
    int capacity = 0;
    int maxIndex = 0;
    BufferManager_Count(&maxIndex, &capacity);
    if (index < 0 || index >= capacity) {
        MAIN_CONSOLE("Attempting to dec buffer ref count on buffer with invalid index %d\n", index);
        return;
    }
    IBuffer* buffer = BufferManager_Get(index);
    if (!buffer) {
        MAIN_CONSOLE("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", index);
        return;
    }
    if (buffer->UseCount() <= 0) MAIN_CONSOLE("Decrementing buffer ref count to less than zero\n");
    buffer->ReleaseUse();
}

bool IsAbsoluteName(const std::string& name) {
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;  // "\\?\" too
    const bool letter = name.size() >= 3 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    return letter && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

// Saves map the group folder into the save area through the write itself; loads read it as given.
std::string EntryPath(const std::string& folder, const std::string& name) {
    if (IsAbsoluteName(name) || folder.empty()) return name;
    return folder + "/" + name;
}

// The file from the save area, else the bundle; null when neither gives it.
void* ReadEither(const std::string& path, std::int32_t* length) {
    if (LoadSave_SaveFileExists(path.c_str())) {
        if (void* data = LoadSave_ReadSaveFile(path.c_str(), length)) return data;
    }
    return LoadSave_ReadBundleFile(path.c_str(), length);
}

void AsyncSaveLoad_Work(HTTP_REQ_CONTEXT* base) {
    auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
    if (request->m_status == eAsyncStatus_Complete) return;
    for (SAsyncEntry& entry : request->m_entries) {
        const std::string path = EntryPath(request->m_groupName, entry.name);
        if (request->m_save) {
            if (!LoadSave_WriteSaveFile(path.c_str(), entry.bytes.data(), static_cast<std::int64_t>(entry.bytes.size())))
                request->m_statusValue = 0;
            continue;
        }
        std::int32_t length = 0;
        void* data = ReadEither(path, &length);
        if (!data) data = ReadEither(entry.name, &length);
        if (!data) {
            request->m_statusValue = 0;
            continue;
        }
        if (IBuffer* buffer = BufferManager_Get(entry.bufferIndex); buffer && length > 0) {
            std::int64_t from = 0;
            std::int64_t size = entry.size;
            Buffer_ClampRange(length, &from, &size);
            Buffer_CopyMemory(buffer, data, length, from, size, entry.offset, true, false, false);
        }
        MemoryManager::Free(data);
    }
    request->m_status = eAsyncStatus_Complete;
}

std::int32_t AsyncSaveLoad_Complete(HTTP_REQ_CONTEXT* base, void*, std::int32_t* mapIndex) {
    auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
    if (!request->m_save)
        for (const SAsyncEntry& entry : request->m_entries) ReleaseLoadBuffer(entry.bufferIndex);
    *mapIndex = DS_CreateMapFromValues(3, "id", static_cast<double>(request->m_id), nullptr, "status",
                                       static_cast<double>(request->m_statusValue), nullptr, "error",
                                       static_cast<double>(request->m_errorValue), nullptr);
    return eOther_SaveLoad;
}

// Hands the pending entries of one kind to a new request; -1 (after raising) when a load group
// mixes bundle files with save-area files. Both pending lists end up empty either way.
std::int32_t AsyncSaveLoad_Submit(bool save, const std::string& groupName) {
    std::vector<SAsyncEntry> entries = std::move(save ? g_AsyncSaveLoad.saves : g_AsyncSaveLoad.loads);
    g_AsyncSaveLoad.saves.clear();
    g_AsyncSaveLoad.loads.clear();
    // The work handles the newest call first.
    std::vector<SAsyncEntry> newestFirst(std::make_move_iterator(entries.rbegin()), std::make_move_iterator(entries.rend()));
    if (!save) {
        const int count = static_cast<int>(newestFirst.size());
        if (count > 1) {
            for (const SAsyncEntry& entry : newestFirst) {
                MAIN_CONSOLE("LOAD: checking file %s\n", entry.name.c_str());
                if (!LoadSave_BundleFileExists(entry.name.c_str())) continue;
                MAIN_CONSOLE("LOAD: numFiles %d, numBundleFiles %d\n", count, 1);
                // The refused loads will never complete: their buffers must become deletable again.
                for (const SAsyncEntry& refused : newestFirst) ReleaseLoadBuffer(refused.bufferIndex);
                Error_Raise("Do not mix buffer loads from bundle and savedata in one group.");
                return -1;
            }
        }
        MAIN_CONSOLE("LOAD: numFiles %d, numBundleFiles %d\n", count, 0);
    }
    auto* request = new ASYNC_SAVE_LOAD_REQ_CONTEXT();
    request->m_entries = std::move(newestFirst);
    request->m_groupName = groupName;
    request->m_save = save ? 1 : 0;
    request->m_pPerFrame = AsyncSaveLoad_Work;
    return request->m_id;
}

// A text argument as a string ("" when missing).
std::string NameArg(int argc, RValue* args, int i) {
    const char* text = ArgText(argc, args, i);
    return text ? text : "";
}

// Whether the write allow-list may take this folder: only one below the temporary folder or the
// save area, so that a game cannot open the whole file system for writing.
bool AllowedWriteFolder(const char* folder) {
    char path[kPathMax];
    if (!folder || folder[0] != '/' || !Path_Normalise(path, sizeof(path), "/", folder)) return false;
    char* temp = FileM_GetTempDirectory();
    std::string tempFolder = temp ? temp : "";
    MemoryManager::Free(temp);
    char system[kPathMax];
    if (tempFolder.empty() && platform::Temp_GetSystemDirectory(system, sizeof(system))) tempFolder = system;
    const std::string saveArea = GetSavePrePend();
    const auto below = [&](const std::string& root) { return root.size() > 1 && Path_MatchFolder(path, root.c_str()) >= 0; };
    return below(tempFolder) || below(saveArea);
}

// The buffer a save or load names; null after raising when the other kind is pending in the
// same group or the index names no buffer.
IBuffer* AsyncCallBuffer(const std::vector<SAsyncEntry>& otherKind, int argc, RValue* args) {
    if (!otherKind.empty()) {
        Error_Raise("mixing async save and loads in the same group");
        return nullptr;
    }
    const std::int32_t index = ArgInt(argc, args, 0);
    IBuffer* buffer = BufferManager_Get(index);
    if (!buffer) Error_Raise("Illegal Buffer Index %d", index);
    return buffer;
}

}  // namespace

ZARNITH_ROUTINE(F_BufferSaveAsync) {
    SetNumber(result, -1);
    IBuffer* buffer = AsyncCallBuffer(g_AsyncSaveLoad.loads, argc, args);
    if (!buffer) return;
    SAsyncEntry entry;
    entry.name = NameArg(argc, args, 1);
    // Kept inside the bytes written so far, as a synchronous save of a range is.
    std::int64_t offset = ArgInt(argc, args, 2);
    std::int64_t size = ArgInt(argc, args, 3);
    Buffer_ClampRange(buffer->UsedSize(), &offset, &size);
    if (size > 0) entry.bytes.assign(buffer->Data() + offset, buffer->Data() + offset + size);
    entry.offset = static_cast<std::int32_t>(offset);
    entry.size = static_cast<std::int32_t>(size);
    g_AsyncSaveLoad.saves.push_back(std::move(entry));
    if (!g_AsyncSaveLoad.groupOpen) SetNumber(result, AsyncSaveLoad_Submit(true, "default"));
}

ZARNITH_ROUTINE(F_BufferLoadAsync) {
    SetNumber(result, -1);
    IBuffer* buffer = AsyncCallBuffer(g_AsyncSaveLoad.saves, argc, args);
    if (!buffer) return;
    buffer->AddUse();
    SAsyncEntry entry;
    entry.bufferIndex = ArgInt(argc, args, 0);
    entry.name = NameArg(argc, args, 1);
    entry.offset = ArgInt(argc, args, 2);
    entry.size = argc > 3 ? ArgInt(argc, args, 3) : -1;
    g_AsyncSaveLoad.loads.push_back(std::move(entry));
    if (!g_AsyncSaveLoad.groupOpen) SetNumber(result, AsyncSaveLoad_Submit(false, "default"));
}

ZARNITH_ROUTINE(F_BufferAsyncGroupBegin) {
    if (g_AsyncSaveLoad.groupOpen) return Error_Raise("only one buffer group at a time");
    const std::string name = NameArg(argc, args, 0);
    if (name.find_first_of(" \t\r\n\\/") != std::string::npos)
        return Error_Raise("Group name should not contain whitespace or slash characters.");
    // The name becomes a folder: these two would name the save area itself or its parent.
    if (name == "." || name == "..") return Error_Raise("Group name should not be \".\" or \"..\".");
    g_AsyncSaveLoad.groupOpen = true;
    g_AsyncSaveLoad.groupName = name;
}

ZARNITH_ROUTINE(F_BufferAsyncGroupEnd) {
    SetNumber(result, -1);
    if (!g_AsyncSaveLoad.groupOpen) return Error_Raise("no matching buffer_group_begin");
    std::int32_t id = -1;
    if (!g_AsyncSaveLoad.loads.empty()) id = AsyncSaveLoad_Submit(false, g_AsyncSaveLoad.groupName);
    else if (!g_AsyncSaveLoad.saves.empty()) id = AsyncSaveLoad_Submit(true, g_AsyncSaveLoad.groupName);
    else return Error_Raise("no content in group to save");
    if (id < 0) return;
    SetNumber(result, id);
    g_AsyncSaveLoad.accountIndex = -1;
    g_AsyncSaveLoad.groupOpen = false;
    g_AsyncSaveLoad.groupName.clear();
}

ZARNITH_ROUTINE(F_BufferAsyncGroupOption) {
    SetNumber(result, 0);
    const char* option = ArgText(argc, args, 0);
    if (!option) return;
    SAsyncSaveLoadState& s = g_AsyncSaveLoad;
    const std::string name = option;
    if (name == "subtitle" || name == "slottitle") {
        (name == "subtitle" ? s.subtitle : s.slotTitle) = NameArg(argc, args, 1);
        SetNumber(result, 1);
    } else if (name == "showdialog") {
        s.showDialog = ArgInt(argc, args, 1) != 0;
        SetNumber(result, 1);
    } else if (name == "temprloc") {
        const char* folder = ArgText(argc, args, 1);
        if (AllowedWriteFolder(folder)) FileAllowList_Add(FileAllowList_Write(), folder, true);
        else MAIN_CONSOLE("buffer_async_group_option: \"temprloc\" %s is not a folder below the temporary folder or the save area; ignored\n", folder ? folder : "");
    } else if (name == "savepadindex") {
        s.savePadIndex = ArgInt(argc, args, 1);
    } else if (name == "saveslotsize") {
        s.saveSlotSize = ArgInt(argc, args, 1);
    } else if (name == "vita_outofspace_msg") {
        s.outOfSpaceMessage = ArgInt(argc, args, 1);
    } else if (name == "accountindex") {
        s.accountIndex = ArgInt(argc, args, 1);
    } else if (name == "ps_create_backup") {
        s.createBackup = ArgInt(argc, args, 1);
    } else if (name == "ps5_nospace_dialog") {
        s.noSpaceDialog = ArgInt(argc, args, 1) != 0;
    } else if (name == "ps5_retrysavewhennospace") {
        s.retryWhenNoSpace = ArgInt(argc, args, 1) != 0;
    } else {
        MAIN_CONSOLE("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
    }
}

void BufferAsync_Reset() {
    g_AsyncSaveLoad = SAsyncSaveLoadState{};
}
