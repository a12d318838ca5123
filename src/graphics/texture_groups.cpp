/*
 * Loads the texture pages of texture groups from files, at once or in the background, and tracks
 * how far each group has come. TGIN_Load fills the group table; TextureGroup_RemapTextures and
 * then TextureGroup_AssignPages tie it to the texture table. LoadGroup makes a group request that
 * in turn makes page requests, and Update steps the queued ones through their states while
 * callbacks deliver file bytes and decoded pixels by request id. A finished page refreshes its
 * group's flags, which the group request waits on. Nested calls lock the manager's mutex again on
 * the same thread, so it has to be recursive.
 */
#include "zarnith/graphics/texture_groups.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/job_manager.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/wad_reader.h"
#include "zarnith/graphics/debug_text.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/image_codec.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/platform/os.h"

STextureGroupTable g_TextureGroups;
TextureLoadManager* g_pTextureLoadManager = nullptr;

namespace {

bool ValidGroup(int g) { return g >= 0 && std::size_t(g) < g_TextureGroups.groups.size(); }

// Page requests: file read, then the texture; fetched pages also get their GPU copy.
enum ePageState {
    // A queued request with fetch usually goes New, Locate, Reading, Decode, Decoding, Decoded,
    // Done, Finished; without fetch it goes from Reading to Create. Reading and Decoding wait for
    // a callback once the work is under way. The last three are failures, and they also end in
    // Finished.
    kPageNew = 0, kPageLocate = 1, kPageReading = 2, kPageDecode = 3, kPageDecoding = 4, kPageCreate = 5,
    kPageDecoded = 6, kPageFetch = 7, kPageDone = 8, kPageCancelled = 9, kPageFinished = 10, kPageNoPage = 11,
    kPageReadFailed = 12, kPageDecodeFailed = 13,
};
enum eGroupState {
    // Finished is the sign for Update to drop and delete a queued request; loaded, cancelled, bad
    // and failed ones all pass to it.
    kGroupNew = 0, kGroupWaiting = 1, kGroupLoaded = 2, kGroupCancelled = 3, kGroupFinished = 4, kGroupBad = 5,
    kGroupFailed = 6,
};

int NextId(std::int32_t& counter) {
    const int id = counter;
    // Goes back to 0 after INT32_MAX, since signed overflow is undefined and -1 has to stay free
    // to mean that no request was found.
    counter = counter == INT32_MAX ? 0 : counter + 1;
    return id;
}

// A borrowed texture does not count as the page's own, so a page showing one is still loaded from
// its file.
bool OwnsTexture(const STexturePage* p) { return p && p->texture && !p->borrowed; }

// The file bytes and the pixels come from different allocators and go back separately. The
// pointers are cleared, so a second call does nothing. It must not run while a decode job is still
// reading the bytes.
void DiscardData(STexturePageRequest* r) {
    if (r->data) MemoryManager::Free(r->data);
    r->data = nullptr;
    r->dataSize = 0;
    if (r->decodedPixels) Image_FreePixels(r->decodedPixels);
    r->decodedPixels = nullptr;
}

// The job carries the request's id instead of a pointer: if the request is gone by then, the
// lookup fails and the pixels are freed.
void OnDecodedJob(std::uint8_t* pixels, int width, int height, std::int64_t user) {
    TextureLoadManager_OnDecoded(pixels, width, height, int(user));
}

// Starts decoding the file bytes on a job worker; false when the bytes are in no form the workers
// decode, or no worker takes the job.
bool StartDecode(STexturePageRequest* r) {
    if (r->dataSize < 4) return false;
    std::uint32_t magic;
    // Copied out because the file bytes need not be aligned for a 32-bit read; the size test above
    // guarantees that four are there.
    std::memcpy(&magic, r->data, 4);
    // A PNG file starts with the bytes 89 50 4E 47, which give this number when read as a
    // little-endian word.
    if (magic == 0x474E5089u) {
        r->decoderKind = 1;
        return ReadPNG_Async(r->data, r->dataSize, OnDecodedJob, r->id, false);
    }
    if (magic == kQOIFMagicPlain || magic == kQOIFMagicCompressed) {
        r->decoderKind = 2;
        return QOIF_DecodeAsync(r->data, r->dataSize, OnDecodedJob, r->id, false);
    }
    return false;
}

// Names from the data file must stay inside the game's folders: no absolute path, no "..".
bool SafeRelativeName(const std::string& name) {
    // Any colon is refused, which covers drive letters such as "C:".
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
    std::size_t start = 0;
    // Takes the name piece by piece between slashes of either kind. "a/../b" is refused at its
    // second piece, while "a..b" passes because a whole piece has to equal "..".
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

bool ReadList(const SWadView& file, std::uint32_t at, std::vector<std::int32_t>& out, std::string& error) {
    out.clear();
    // Offset 0 stands for an empty list and counts as success.
    if (at == 0) return true;
    if (!file.Has(at, 4)) {
        error = "texture group list lies outside the file";
        return false;
    }
    const std::uint32_t n = file.U32(at);
    // Worked out in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
    // The test comes before the resize, so a wrong count cannot ask for a huge block.
    if (!file.Has(std::uint64_t(at) + 4, std::uint64_t(n) * 4)) {
        error = "texture group list of " + std::to_string(n) + " entries lies outside the file";
        return false;
    }
    out.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) out[i] = file.I32(at + 4 + 4 * i);
    return true;
}

}  // namespace

TextureLoadManager::TextureLoadManager() { mutex.Init("TextureLoadMutex"); }

TextureLoadManager::~TextureLoadManager() {
    // A decode job reads its request's file bytes until its callback. Running workers always call
    // it; workers never started, or stopped, never run their jobs. Wait only for the former.
    auto workersRun = [] {
        for (int i = 0; g_pJobManager && i < g_pJobManager->WorkerCount(); ++i)
            if (g_pJobManager->Worker(i)->thread.IsStarted()) return true;
        return false;
    };
    for (;;) {
        bool decoding = false;
        {
            CMutexGuard lock(mutex);
            for (const STexturePageRequest* r : pageRequests) decoding |= r->state == kPageDecoding;
        }
        if (!decoding || !workersRun()) break;
        // The sleep is outside the lock, because the callback needs the mutex to move its request
        // out of the decoding state.
        platform::Sleep_Microseconds(1000);
    }
    for (STexturePageRequest* r : pageRequests) {
        DiscardData(r);
        delete r;
    }
    for (STextureGroupRequest* r : groupRequests) delete r;
}

void TextureLoadManager_Create() {
    if (!g_pTextureLoadManager) g_pTextureLoadManager = new TextureLoadManager;
}

void TextureLoadManager_Destroy() {
    // The global is cleared only after the delete: the destructor may be waiting for decode
    // callbacks, and they find the manager through this pointer. Cleared first, they would leave
    // their requests decoding and the wait would not end.
    delete g_pTextureLoadManager;
    g_pTextureLoadManager = nullptr;
}

// ---- The chunk and the groups ----

bool TGIN_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    // The groups are built in a local list and moved into place at the end, so a malformed chunk
    // leaves the present table as it was. The body holds a version, a count and then one file
    // offset for each group.
    SWadRange chunk{body, size};
    if (!chunk.Contains(body, 8) || !file.Has(body, 8)) {
        error = "too short";
        return false;
    }
    if (file.U32(body) > 1) {
        error = "version " + std::to_string(file.U32(body)) + " is not known";
        return false;
    }
    const std::uint32_t count = file.U32(body + 4);
    // The size is known to be at least 8 here, so the subtraction cannot wrap, and dividing avoids
    // overflow in count * 4. A chunk of 20 bytes has room for 3 groups.
    if (count > (size - 8) / 4) {
        error = "count " + std::to_string(count) + " does not fit the chunk";
        return false;
    }
    std::vector<STextureGroup> groups(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t at = file.U32(body + 8 + 4 * i);
        // Nine 32-bit fields: three strings, the load type and the offsets of five lists.
        if (!file.Has(at, 36)) {
            error = "texture group " + std::to_string(i) + " lies outside the file";
            return false;
        }
        STextureGroup& g = groups[i];
        g.name = file.Text(file.U32(at));
        g.directory = file.Text(file.U32(at + 4));
        g.extension = file.Text(file.U32(at + 8));
        g.loadType = file.I32(at + 12);
        // Groups of load type 0 count as loaded from the start, and UnloadGroup refuses them.
        g.loaded = g.loadType == 0;
        if (!ReadList(file, file.U32(at + 16), g.textures, error) || !ReadList(file, file.U32(at + 20), g.sprites, error) ||
            !ReadList(file, file.U32(at + 24), g.skeletons, error) || !ReadList(file, file.U32(at + 28), g.fonts, error) ||
            !ReadList(file, file.U32(at + 32), g.tilesets, error))
            return false;
        // Skeleton atlas pages join the list once skeleton sprites exist; none can be made yet.
        g.chunkTextureCount = std::int32_t(g.textures.size());
    }
    g_TextureGroups.groups = std::move(groups);
    return true;
}

// Overwrites the file's texture numbers with table ids, so it must run once per load: a second
// pass would treat ids as numbers and map them again. Numbers outside the map stay as they are.
void TextureGroup_RemapTextures() {
    const std::vector<int>& map = g_TextureTable.txtrToId;
    for (STextureGroup& g : g_TextureGroups.groups)
        for (std::int32_t i = 0; i < g.chunkTextureCount; ++i) {
            std::int32_t& t = g.textures[std::size_t(i)];
            if (t >= 0 && std::size_t(t) < map.size()) t = map[std::size_t(t)];
        }
}

// Needs the remapped ids. A page listed by several groups ends up with the last of them, since
// each group overwrites the field.
void TextureGroup_AssignPages() {
    for (std::size_t gi = 0; gi < g_TextureGroups.groups.size(); ++gi) {
        const STextureGroup& g = g_TextureGroups.groups[gi];
        const bool internal = g.name && std::strncmp(g.name, "__QV__", 6) == 0;
        for (std::int32_t id : g.textures) {
            if (id < 0 || std::size_t(id) >= g_TextureTable.pages.size() || !g_TextureTable.pages[std::size_t(id)])
                continue;
            STexturePage* p = g_TextureTable.pages[std::size_t(id)];
            p->group = std::int32_t(gi);
            p->internalGroup = internal;
        }
    }
}

// The index is written on a match only, so callers must not read it after a null result.
STextureGroup* TextureGroup_Find(const char* name, int* index) {
    if (!name) return nullptr;
    for (std::size_t i = 0; i < g_TextureGroups.groups.size(); ++i) {
        STextureGroup& g = g_TextureGroups.groups[i];
        if (g.name && std::strcmp(g.name, name) == 0) {
            if (index) *index = int(i);
            return &g;
        }
    }
    return nullptr;
}

STextureDebugState g_TextureDebug;

namespace {

// A texture that no group lists is reported only at a debug level above 1, and one without a table
// id is not reported.
void LogTexture(const STexture* t, const char* what) {
    if (!t || t->textureId == -1) return;
    if (const STextureGroup* g = TextureGroup_FindByTexture(t->textureId))
        SECOND_CONSOLE("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what,
                       g->name ? g->name : "", t->textureId, t->width, t->height);
    else if (g_TextureDebug.level > 1)
        SECOND_CONSOLE("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, t->textureId,
                       t->width, t->height);
}

}  // namespace

void Texture_LogFlushed(const STexture* texture) { LogTexture(texture, "flushed"); }
void Texture_LogUnpacked(const STexture* texture) { LogTexture(texture, "unpacked"); }

// Searches the lists of all groups and returns the first that names the texture, so its cost grows
// with the total number of pages.
STextureGroup* TextureGroup_FindByTexture(int textureId) {
    for (STextureGroup& g : g_TextureGroups.groups)
        for (std::int32_t id : g.textures)
            if (id == textureId) return &g;
    return nullptr;
}

// Assumes the best and takes it back page by page. Loaded needs each page to own its texture, and
// fetched also needs each texture to have a GPU copy: with one copy missing out of three, loaded
// stays 1 and fetched becomes 0. An empty group counts as both.
void TextureGroup_UpdateStatus(int group) {
    if (!ValidGroup(group)) return;
    STextureGroup& g = g_TextureGroups.groups[std::size_t(group)];
    g.loaded = g.fetched = 1;
    g.failed = 0;
    for (std::int32_t id : g.textures) {
        const STexturePage* p = Texture_Find(id);
        if (!p) {
            g.loaded = g.fetched = 0;
            return;
        }
        // Read before the early return below, so a page that failed and has no texture still marks
        // its group as failed.
        if (p->loadError) g.failed = 1;
        if (!OwnsTexture(p)) {
            g.loaded = g.fetched = 0;
            return;
        }
        if (!(p->texture->flags & kTexHasGpuCopy)) g.fetched = 0;
    }
}

// Returns 3 for fetched, 2 for loaded, 1 for not loaded but requested and 0 for neither. -1 means
// a bad index, or no manager for a group that is not fetched.
int TextureGroup_GetStatus(int group) {
    if (!ValidGroup(group)) return -1;
    const STextureGroup& g = g_TextureGroups.groups[std::size_t(group)];
    if (g.fetched) return 3;
    if (!g_pTextureLoadManager) return -1;
    CMutexGuard lock(g_pTextureLoadManager->mutex);
    if (g_pTextureLoadManager->FindGroupRequest(group, false) >= 0) return g.loaded ? 2 : 1;
    return g.loaded ? 2 : 0;
}

void TextureGroup_DrawDebugInfo() {
    constexpr std::uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;
    constexpr int kAll = 0x7FFFFFFF;
    const int line = Debug_LineHeight();
    int column = 200;
    for (const STextureGroup& g : g_TextureGroups.groups)
        column = std::max(column, Debug_GetTextWidth(g.name ? g.name : "", kAll) + 20);
    Debug_PrintOutlined(10, 100, kBlack, kWhite, "Texture Group Info");
    int y = 2 * line + 100;
    Debug_PrintOutlined(10, y, kBlack, kWhite, "Name:");
    Debug_PrintOutlined(10 + column, y, kBlack, kWhite, "Status:");
    y += line;
    for (std::size_t i = 0; i < g_TextureGroups.groups.size(); ++i) {
        const STextureGroup& g = g_TextureGroups.groups[i];
        const char* name = g.name ? g.name : "";
        if (std::strncmp(name, "__QV__", 6) == 0) continue;
        const char* status = "Unknown";
        if (g.fetched) {
            status = "Fetched";
        } else if (g_pTextureLoadManager) {
            // The lock lasts for the lookup alone and is released before the text is drawn.
            CMutexGuard lock(g_pTextureLoadManager->mutex);
            const bool queued = g_pTextureLoadManager->FindGroupRequest(static_cast<int>(i), false) >= 0;
            status = g.loaded ? "Loaded" : queued ? "Loading" : "Unloaded";
        }
        Debug_PrintOutlined(10, y, kBlack, kWhite, "%s", name);
        Debug_PrintOutlined(10 + column, y, kBlack, kWhite, "%s", status);
        y += line;
    }
}

void TextureGroup_FreeAll() { g_TextureGroups = STextureGroupTable(); }

// Directory "a", name "b", file number 3 and extension ".png" give "a/b_3.png"; a page without a
// valid group is named after its texture index. Names longer than 259 characters are cut.
std::string TextureGroup_PageFileName(const STexturePage& page) {
    char name[260];
    if (ValidGroup(page.group)) {
        const STextureGroup& g = g_TextureGroups.groups[std::size_t(page.group)];
        const char* ext = g.extension ? g.extension : "";
        const char* gname = g.name ? g.name : "";
        if (g.directory && *g.directory)
            std::snprintf(name, sizeof(name), "%s/%s_%d%s", g.directory, gname, page.fileNumber, ext);
        else
            std::snprintf(name, sizeof(name), "%s_%d%s", gname, page.fileNumber, ext);
    } else {
        std::snprintf(name, sizeof(name), "texture_%d.qvtex", page.txtrIndex);
    }
    std::string result(name);
    // The finished name is tested, which covers directory, group name and extension together. An
    // empty result makes the page request fail without opening a file.
    return SafeRelativeName(result) ? result : std::string();
}

// ---- Requests ----

int TextureLoadManager::FindGroupRequest(int group, bool fetch) {
    // When fetch is asked for, a request that merely loads does not match, so a fetch can still be
    // queued beside it.
    CMutexGuard lock(mutex);
    for (const STextureGroupRequest* r : groupRequests)
        if (r->group == group && (!fetch || r->fetch)) return r->id;
    return -1;
}

STexturePageRequest* TextureLoadManager::FindPageRequest(int id) {
    // Update deletes finished requests, so the pointer is dependable just as long as the caller
    // itself holds the mutex; the lock taken here ends on return.
    CMutexGuard lock(mutex);
    for (STexturePageRequest* r : pageRequests)
        if (r->id == id) return r;
    return nullptr;
}

STexturePageRequest* TextureLoadManager::FindPageRequestForTexture(int textureId) {
    // Matches fetch requests only; a plain load of the same texture is passed over.
    CMutexGuard lock(mutex);
    for (STexturePageRequest* r : pageRequests)
        if (r->textureId == textureId && r->fetch) return r;
    return nullptr;
}

bool TextureLoadManager::RequestGroup(int group, bool fetch, bool async) {
    auto* r = new STextureGroupRequest;
    {
        CMutexGuard lock(mutex);
        r->id = NextId(nextGroupId);
    }
    r->group = group;
    r->fetch = fetch;
    const bool result = ProcessGroupRequest(r, async);
    // A queued request belongs to groupRequests, and Update deletes it. A synchronous one has run
    // to its end and is deleted here.
    if (!async) delete r;
    return result;
}

bool TextureLoadManager::RequestPage(int textureId, bool fetch, bool async) {
    auto* r = new STexturePageRequest;
    {
        CMutexGuard lock(mutex);
        r->id = NextId(nextPageId);
    }
    r->textureId = textureId;
    r->fetch = fetch;
    const bool result = ProcessPageRequest(r, async);
    // Once queued, the request is Update's to delete and must not be touched here. A synchronous
    // one may still hold file bytes, which go before it does.
    if (!async) {
        DiscardData(r);
        delete r;
    }
    return result;
}

// True means that a synchronous load has just finished the group. False does not have to mean
// failure: it is also the answer when the group was ready, was already requested, or has now been
// queued.
bool TextureLoadManager::LoadGroup(int group, bool fetch, bool async) {
    if (!ValidGroup(group)) {
        DEBUG_CONSOLE("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    const STextureGroup& g = g_TextureGroups.groups[std::size_t(group)];
    if (g.loaded && (!fetch || g.fetched)) return false;
    if (FindGroupRequest(group, fetch) >= 0) return false;
    RequestGroup(group, fetch, async);
    if (async) return false;
    // The reference still points into the group table, so this reads the flags as the page
    // requests have just left them.
    return g.loaded && (!fetch || g.fetched);
}

// A queued request takes at most one step for each call; a synchronous one loops here until it
// ends.
bool TextureLoadManager::ProcessGroupRequest(STextureGroupRequest* r, bool async) {
    for (;;) {
        const int before = r->state;
        bool result = false;
        switch (r->state) {
            case kGroupNew:
                if (ValidGroup(r->group)) {
                    // A copy: a synchronous page load may change nothing here, but keep the walk safe.
                    const std::vector<std::int32_t> ids = g_TextureGroups.groups[std::size_t(r->group)].textures;
                    for (std::int32_t id : ids)
                        if (id >= 0 && std::size_t(id) < g_TextureTable.pages.size()) RequestPage(id, r->fetch, async);
                    r->state = kGroupWaiting;
                } else {
                    r->state = kGroupBad;
                }
                // Queued even when the group index was bad, so that Update brings the request to
                // its end and deletes it.
                if (async) {
                    CMutexGuard lock(mutex);
                    groupRequests.push_back(r);
                    return true;
                }
                break;
            case kGroupWaiting: {
                if (r->cancel) { r->state = kGroupCancelled; break; }
                if (!ValidGroup(r->group)) { r->state = kGroupBad; break; }
                const STextureGroup& g = g_TextureGroups.groups[std::size_t(r->group)];
                // The flags come from page requests through TextureGroup_UpdateStatus. Failure is
                // tested first, so one bad page ends the wait while others may still be loading.
                if (g.failed) r->state = kGroupFailed;
                else if (g.loaded && (!r->fetch || g.fetched)) r->state = kGroupLoaded;
                // Synchronously every page has had its one chance: a group still short of its
                // pages will never get them, so the request ends failed instead of spinning.
                else if (!async) r->state = kGroupFailed;
                break;
            }
            case kGroupLoaded:
            case kGroupCancelled:
                r->state = kGroupFinished;
                result = true;
                if (!async) return result;
                return result;
            case kGroupBad:
            case kGroupFailed:
                r->state = kGroupFinished;
                return false;
            default:
                return false;
        }
        // True when this call moved the request on, false while it is still waiting.
        if (async) return r->state != before;
    }
}

// Run synchronously, a request goes through Locate and Create, then Fetch if asked for, with no
// worker involved. Queued, it makes one transition per call, and slow reads and decodes are left
// to callbacks.
bool TextureLoadManager::ProcessPageRequest(STexturePageRequest* r, bool async) {
    for (;;) {
        switch (r->state) {
            case kPageNew:
                r->page = Texture_Find(r->textureId);
                r->state = r->page ? kPageLocate : kPageNoPage;
                if (async) {
                    CMutexGuard lock(mutex);
                    pageRequests.push_back(r);
                    return true;
                }
                break;
            case kPageLocate: {
                if (r->cancel) { r->state = kPageCancelled; break; }
                if (!r->page) { r->state = kPageNoPage; break; }
                // The page already has its image, so no file is read; what may remain is the GPU
                // copy.
                if (OwnsTexture(r->page)) { r->state = r->fetch ? kPageFetch : kPageDone; break; }
                r->fileName = TextureGroup_PageFileName(*r->page);
                void* data = nullptr;
                std::int32_t size = 0;
                // Data stays null in this branch, so the request ends as a failed read below.
                if (r->fileName.empty()) {
                    // A name that could leave the game's folders is never opened.
                } else if (LoadSave_SaveFileExists(r->fileName.c_str())) {
                    // A file in the save area is used ahead of the bundled one, and it is read on
                    // the spot even for a queued request.
                    data = LoadSave_ReadSaveFile(r->fileName.c_str(), &size);
                } else if (async) {
                    // Set before the read starts, because the callback may come before the call
                    // returns and its new state would then be overwritten.
                    r->state = kPageReading;
                    if (!LoadSave_ReadBundleFileAsync(r->fileName.c_str(), [](void* d, std::int32_t n, void* user) {
                            TextureLoadManager_OnFileRead(d, n, int(reinterpret_cast<std::intptr_t>(user)));
                        }, reinterpret_cast<void*>(std::intptr_t(r->id)))) {
                        r->page->loadError = -1;
                        r->state = kPageReadFailed;
                    }
                    return true;
                } else {
                    data = LoadSave_ReadBundleFile(r->fileName.c_str(), &size);
                }
                if (data) {
                    r->data = data;
                    r->dataSize = size;
                    // Only a queued fetch gains from decoding on a worker. The others make the
                    // texture straight from the file bytes.
                    r->state = async && r->fetch ? kPageDecode : kPageCreate;
                } else {
                    // The error mark lets TextureGroup_UpdateStatus fail the group, which ends a
                    // group request that is waiting for this page.
                    r->page->loadError = -1;
                    r->state = kPageReadFailed;
                }
                break;
            }
            case kPageReading:
            case kPageDecoding:
                return true;  // a worker moves it on
            case kPageDecode:
                if (r->cancel) { DiscardData(r); r->state = kPageCancelled; break; }
                if (!r->page) { r->state = kPageNoPage; break; }
                if (OwnsTexture(r->page)) { DiscardData(r); r->state = r->fetch ? kPageFetch : kPageDone; break; }
                if (!r->data) { r->page->loadError = -1; r->state = kPageReadFailed; break; }
                // The job reads the bytes until its callback: they stay with the request till then.
                r->state = kPageDecoding;
                // The state already says decoding at this point: the callback may store its result
                // before this call returns, and setting the state afterwards would lose it.
                if (StartDecode(r)) return true;
                r->decoderKind = -1;
                r->state = kPageCreate;  // made here, decoded by the back end when drawn
                break;
            case kPageCreate:
            case kPageDecoded: {
                if (r->cancel) { DiscardData(r); r->state = kPageCancelled; break; }
                if (!r->page) { r->state = kPageNoPage; break; }
                // The page may have gained a texture while this request was waiting; that one is
                // kept and the bytes read here are dropped.
                if (OwnsTexture(r->page)) {
                    DiscardData(r);
                    r->state = r->fetch && r->state == kPageCreate ? kPageFetch : kPageDone;
                    break;
                }
                if (!r->data) { r->page->loadError = -1; r->state = kPageReadFailed; break; }
                DEBUG_CONSOLE("Loaded texture - %s - %d(%08x)\n", r->fileName.c_str(), r->dataSize, unsigned(r->dataSize));
                STextureInfo info;
                STexture* t = GR_D3D_CreateTextureFromImage(r->data, r->dataSize, &info, kTexFormatRGBA, false);
                if (!t) {
                    // Contents in no image form: the page stays without image, as a failed read.
                    DiscardData(r);
                    r->page->loadError = -1;
                    r->state = kPageDecodeFailed;
                    break;
                }
                // Log messages find the texture's group through this id.
                t->textureId = r->textureId;
                STexturePage* p = r->page;
                Texture_AdoptFileTexture(p, t, info.width, info.height);
                // The texture has taken over the file bytes, so the pointer is cleared without
                // freeing; otherwise DiscardData would free them under it.
                r->data = nullptr;
                r->dataSize = 0;
                if (r->state == kPageDecoded) {
                    // The worker's pixels become the GPU copy; the texture keeps the file bytes
                    // for when the copy is dropped and made again.
                    if (r->decodedPixels)
                        GR_D3D_UploadDecodedTexture(t, r->decodedPixels, r->decodedWidth, r->decodedHeight);
                    // With the file bytes handed over, this frees just the worker's pixels.
                    DiscardData(r);
                    r->state = kPageDone;
                    break;
                }
                r->state = r->fetch ? kPageFetch : kPageDone;
                break;
            }
            case kPageFetch:
                if (r->cancel) { r->state = kPageCancelled; break; }
                if (OwnsTexture(r->page)) GR_D3D_PrefetchTexture(r->page->texture);
                r->state = kPageDone;
                break;
            case kPageDone:
            case kPageCancelled: {
                const bool had = r->page != nullptr;
                // The page's new state reaches its group here. Cancelled pages pass through as
                // well, so the flags match what is really loaded.
                if (r->page) TextureGroup_UpdateStatus(r->page->group);
                r->state = kPageFinished;
                return had;
            }
            case kPageNoPage:
            case kPageReadFailed:
            case kPageDecodeFailed:
            default:
                // A file in no readable image form fails the page as a failed read does.
                if (r->state == kPageDecodeFailed && r->page && !OwnsTexture(r->page)) r->page->loadError = -1;
                // Failures refresh the group too, otherwise a waiting group request would not see
                // the load error.
                if (r->page) TextureGroup_UpdateStatus(r->page->group);
                r->state = kPageFinished;
                return false;
            case kPageFinished:
                return false;
        }
        if (async) return true;
    }
}

// Takes charge of the pixels: they go to the request if it still exists and are freed otherwise.
// The fields are filled under the mutex, so Update cannot see the decoded state before the pixels
// and sizes are in place.
void TextureLoadManager_OnDecoded(std::uint8_t* pixels, int width, int height, int requestId) {
    TextureLoadManager* m = g_pTextureLoadManager;
    STexturePageRequest* r = nullptr;
    if (m) {
        CMutexGuard lock(m->mutex);
        r = m->FindPageRequest(requestId);
        if (r) {
            r->decodedPixels = pixels;
            r->decodedWidth = width;
            r->decodedHeight = height;
            r->state = pixels ? kPageDecoded : kPageDecodeFailed;
            return;
        }
    }
    if (pixels) Image_FreePixels(pixels);
}

// Takes charge of the block in the same way. The request may have gone during the read, so it is
// looked up by id, and an unclaimed block is freed.
void TextureLoadManager_OnFileRead(void* data, std::int32_t size, int requestId) {
    TextureLoadManager* m = g_pTextureLoadManager;
    if (!m) {
        if (data) MemoryManager::Free(data);
        return;
    }
    CMutexGuard lock(m->mutex);
    STexturePageRequest* r = m->FindPageRequest(requestId);
    if (!r) {
        if (data) MemoryManager::Free(data);
        return;
    }
    // An empty file counts as a failed read, and its block is still freed.
    if (data && size) {
        r->data = data;
        r->dataSize = size;
        r->state = r->fetch ? kPageDecode : kPageCreate;
    } else {
        if (data) MemoryManager::Free(data);
        if (r->page) r->page->loadError = -1;
        r->state = kPageReadFailed;
    }
}

// Steps the page requests before the group requests, so a group can react in the same call to
// flags its pages have just changed. Finished requests leave their list and are deleted here.
void TextureLoadManager::Update() {
    {
        CMutexGuard lock(mutex);
        for (std::size_t i = 0; i < pageRequests.size();) {
            STexturePageRequest* r = pageRequests[i];
            ProcessPageRequest(r, true);
            if (r->state == kPageFinished) {
                // Erasing moves the next request into position i, so the index advances only when
                // a request stays.
                pageRequests.erase(pageRequests.begin() + std::ptrdiff_t(i));
                DiscardData(r);
                delete r;
            } else {
                ++i;
            }
        }
    }
    CMutexGuard lock(mutex);
    for (std::size_t i = 0; i < groupRequests.size();) {
        STextureGroupRequest* r = groupRequests[i];
        ProcessGroupRequest(r, true);
        if (r->state == kGroupFinished) {
            groupRequests.erase(groupRequests.begin() + std::ptrdiff_t(i));
            delete r;
        } else {
            ++i;
        }
    }
}

// Cancelling just sets a mark, which the state machines read at their next step. A page being read
// or decoded keeps going until its callback, so its bytes are not freed under the job.
void TextureLoadManager::CancelGroupRequests(int group, bool alsoPages) {
    CMutexGuard lock(mutex);
    for (STextureGroupRequest* r : groupRequests)
        if (r->group == group) r->cancel = 1;
    if (!alsoPages || !ValidGroup(group)) return;
    const std::vector<std::int32_t>& ids = g_TextureGroups.groups[std::size_t(group)].textures;
    for (STexturePageRequest* r : pageRequests)
        for (std::int32_t id : ids)
            if (r->textureId == id) r->cancel = 1;
}

void TextureLoadManager::CancelPageRequests(int textureId, bool alsoGroups) {
    CMutexGuard lock(mutex);
    for (STexturePageRequest* r : pageRequests) {
        if (r->textureId != textureId) continue;
        r->cancel = 1;
        // The groups are found through the request's page, so an unknown page cancels no group.
        if (alsoGroups && r->page)
            for (STextureGroupRequest* g : groupRequests)
                if (g->group == r->page->group) g->cancel = 1;
    }
}

// The requests stay in their lists until Update has stepped them to the end.
void TextureLoadManager::CancelAllRequests() {
    CMutexGuard lock(mutex);
    for (STexturePageRequest* r : pageRequests) r->cancel = 1;
    for (STextureGroupRequest* r : groupRequests) r->cancel = 1;
}

bool TextureLoadManager::UnloadGroup(int group) {
    if (!ValidGroup(group)) {
        DEBUG_CONSOLE("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    const STextureGroup& g = g_TextureGroups.groups[std::size_t(group)];
    if (g.loadType == 0) {
        DEBUG_CONSOLE("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                      g.name ? g.name : "");
        return false;
    }
    // Cancelled before the textures are freed, otherwise a pending page request could load one of
    // them again afterwards.
    CancelGroupRequests(group, true);
    // Batched vertices may still use these textures, so they are drawn while the textures exist.
    GR_D3D_FlushVerts();
    // Run-time pages a group lists (skeleton atlases) cannot come back from a file: kept.
    for (std::int32_t id : g.textures) {
        const STexturePage* p = Texture_Find(id);
        if (p && p->txtrIndex != -1) Texture_Free(id);
    }
    // Clears the loaded flag if any page is now without its texture, which allows a later
    // LoadGroup to start again.
    TextureGroup_UpdateStatus(group);
    return true;
}
