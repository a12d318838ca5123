// Texture groups (TGIN) and the texture-load manager: pages of on-demand groups live in their own
// files and are read, decoded and made into back-end textures by requests that advance one state
// per game step. Pages and groups change on the main thread only; file-read callbacks may come
// from job workers and only store results under "TextureLoadMutex".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/foundation/mutex.h"

struct STexture;

struct SWadView;
struct STexturePage;

struct STextureGroup {
    const char* name = nullptr;       // in the data file
    const char* directory = nullptr;  // folder of the page files; null or empty for none
    const char* extension = nullptr;  // appended unchanged to page file names
    std::int32_t loadType = 0;        // 0 pages in the data file, 1 separate files on demand
    std::uint8_t loaded = 0;          // every listed page has its image
    std::uint8_t fetched = 0;         // every listed page also has its GPU copy
    std::uint8_t failed = 0;          // a listed page's file failed to load
    std::int32_t chunkTextureCount = 0;  // front of `textures` that came from the chunk (TXTR indices until remapped)
    std::vector<std::int32_t> textures;  // texture ids of the group's pages
    std::vector<std::int32_t> sprites;   // sprite indices
    std::vector<std::int32_t> skeletons;  // sprite indices of skeleton sprites
    std::vector<std::int32_t> fonts;
    std::vector<std::int32_t> tilesets;
};

struct STextureGroupTable {
    std::vector<STextureGroup> groups;  // by group index, in chunk order
};
extern STextureGroupTable g_TextureGroups;

struct STextureGroupRequest {
    std::int32_t id = 0;
    std::int32_t group = -1;
    std::uint8_t fetch = 0;   // also make the GPU copies
    std::int32_t state = 0;   // 0 new, 1 waiting, 2 loaded, 3 cancelled, 4 finished, 5 bad group, 6 failed
    std::uint8_t cancel = 0;
};

struct STexturePageRequest {
    std::int32_t id = 0;
    std::int32_t textureId = -1;
    std::uint8_t fetch = 0;
    std::string fileName;
    void* data = nullptr;        // file contents (memory-manager block), owned until a texture takes it
    std::int32_t dataSize = 0;
    void* decodedPixels = nullptr;  // 32-bit pixels a decode job made (image block), owned until uploaded
    std::int32_t decodedWidth = 0;
    std::int32_t decodedHeight = 0;
    std::int32_t decoderKind = -1;  // -1 none, 1 PNG, 2 compact form
    std::int32_t state = 0;      // 0 new .. 10 finished; 11-14 failures (see the manager)
    std::uint8_t cancel = 0;
    STexturePage* page = nullptr;
};

class TextureLoadManager {
public:
    TextureLoadManager();
    ~TextureLoadManager();

    bool LoadGroup(int group, bool fetch, bool asynchronous);
    bool UnloadGroup(int group);
    // Once per game step: each queued request advances one state; finished ones are dropped.
    void Update();
    bool ProcessGroupRequest(STextureGroupRequest* request, bool asynchronous);
    bool ProcessPageRequest(STexturePageRequest* request, bool asynchronous);
    void CancelGroupRequests(int group, bool alsoPages);
    void CancelPageRequests(int textureId, bool alsoGroups);
    void CancelAllRequests();
    // Any queued request of the group when fetch is false, else one with fetch set; -1 none.
    int FindGroupRequest(int group, bool fetch);
    STexturePageRequest* FindPageRequest(int id);
    // A queued page request for the texture id with fetch set, or null.
    STexturePageRequest* FindPageRequestForTexture(int textureId);

    // Makes and queues (asynchronous) or runs to the end (synchronous) a request.
    bool RequestGroup(int group, bool fetch, bool asynchronous);
    bool RequestPage(int textureId, bool fetch, bool asynchronous);

    std::vector<STexturePageRequest*> pageRequests;    // owned, in arrival order
    std::vector<STextureGroupRequest*> groupRequests;  // owned, in arrival order
    std::uint8_t implicitLoading = 1;  // on-demand pages load when first drawn
    std::uint8_t debug = 0;            // texture-group overlay wanted
    std::uint8_t asynchronous = 1;     // requests run in steps over frames
    std::int32_t fallbackSprite = -1;  // sprite whose first frame is lent to pages without image
    // The first frame's texture id of a sprite, -1 when it has none; installed by the sprite
    // module (null until then: no sprite to lend from).
    int (*fallbackSpriteTexture)(int sprite) = nullptr;
    Mutex mutex;                       // "TextureLoadMutex": the request lists and their fields
    std::int32_t nextPageId = 0;       // request id counters, back to 0 rather than negative
    std::int32_t nextGroupId = 0;
};

// Made at start-up before the data file is read; null until then.
extern TextureLoadManager* g_pTextureLoadManager;
void TextureLoadManager_Create();
void TextureLoadManager_Destroy();  // tests and a full shutdown

// Worker-thread completions: store results only.
void TextureLoadManager_OnFileRead(void* data, std::int32_t size, int requestId);
void TextureLoadManager_OnDecoded(std::uint8_t* pixels, int width, int height, int requestId);

// TGIN chunk reader (loader signature). Version above 1, or lists outside the file: false.
bool TGIN_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);
// After the TXTR pages exist: chunk texture lists from TXTR indices to texture ids, then the
// pages learn their group.
void TextureGroup_RemapTextures();
void TextureGroup_AssignPages();
STextureGroup* TextureGroup_Find(const char* name, int* index = nullptr);
STextureGroup* TextureGroup_FindByTexture(int textureId);

// The texture debug lines wanted ("texture_debug_messages"); back ends call the two loggers
// only while the level is not 0.
struct STextureDebugState {
    std::int32_t level = 0;  // 0 none; 1 textures of groups; above 1 every texture
};
extern STextureDebugState g_TextureDebug;
// Debug-console lines for a texture whose GPU copy was dropped or made; nothing for a null
// texture or one of no page.
void Texture_LogFlushed(const STexture* texture);
void Texture_LogUnpacked(const STexture* texture);
void TextureGroup_UpdateStatus(int group);
// -1 undetermined, 0 unloaded, 1 loading, 2 loaded, 3 fetched.
int TextureGroup_GetStatus(int group);
void TextureGroup_FreeAll();
// The groups and their states in the debug font, under the debug flag 128 (inside the overlay's
// begin and end); groups named "__QV__..." are left out.
void TextureGroup_DrawDebugInfo();

// The page's file name: "%s/%s_%d%s" or "%s_%d%s" for a grouped page, "texture_%d.qvtex" otherwise.
// Empty when the data name a path that could leave the game's folders.
std::string TextureGroup_PageFileName(const STexturePage& page);
