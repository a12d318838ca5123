// Sprites: the image assets scripts, instances and layers address by index. Frames of sprites
// from the game data point into the file (texture-page entries and stored masks); run-time
// sprites own theirs. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "zarnith/foundation/wad_reader.h"
#include "zarnith/objects/instance.h"
#include "zarnith/sprites/nine_slice.h"

class CBitmap32;
class TBitmap;
struct IBitmap;
struct IBitmapLoader;
class CSkeletonSprite;
struct STexturePageEntry;
struct SVectorItem;
struct SVectorTimeline;

enum eSpriteKind : std::int32_t { eSpriteKind_Bitmap = 0, eSpriteKind_Vector = 1, eSpriteKind_Skeleton = 2 };

// One run-time collision mask: rows of ceil(width / 8) bytes, most significant bit first.
struct SSpriteMask {
    std::int32_t m_size = 0;           // bytes
    std::uint8_t* m_bits = nullptr;    // owned by the sprite when it owns its masks
};

class CSprite {
public:
    CSprite() = default;
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    std::int32_t m_numMasks = 0;             // entries in m_masks
    SSpriteMask* m_masks = nullptr;          // built at run time; owned when m_ownsMasks
    std::int32_t m_numBitmaps = 0;           // entries in m_bitmaps
    CBitmap32** m_bitmaps = nullptr;         // one owned bitmap per frame (run-time frames)
    std::int32_t m_numTextures = 0;          // entries in m_textures
    std::int32_t* m_textures = nullptr;      // owned texture id per frame; -1 a freed slot
    STexturePageEntry** m_tpe = nullptr;     // entry per frame; entries in the file unless m_ownsTPE
    CSkeletonSprite* m_skeleton = nullptr;   // skeleton data of a skeleton sprite, owned
    const std::uint8_t* m_storedMasks = nullptr;  // first mask stored in the game data, or null
    const char* m_name = nullptr;            // the text belongs to the sprite table
    SVectorItem* m_vectorItems = nullptr;    // vector items (m_numVectorItems), owned
    SVectorTimeline* m_vectorTimeline = nullptr;  // vector frames and bounds, owned
    // The embedded sequence (a sequence object, rooted while the sprite holds it), or null.
    QVObjectBase* m_sequence = nullptr;
    std::uint32_t m_sequenceOffset = 0;      // file offset of the stored embedded sequence, 0 for none
    CNineSliceData* m_nineSlice = nullptr;   // attached nine-slice settings, or null
    Sprite_GCProxy* m_gcProxy = nullptr;     // keeps m_nineSlice alive; made with the first settings
    std::int32_t m_numVectorItems = 0;       // entries in m_vectorItems
    std::int32_t m_numVectorEntries = 0;     // page entries in m_tpe of a vector sprite (its images)
    std::int32_t m_bboxMode = 0;             // 0 automatic, 1 full image, 2 manual
    SInstanceBBox m_bbox;                    // inclusive frame pixels
    std::int32_t m_numFrames = 0;            // 2147483647 for skeleton sprites
    std::int32_t m_width = 1, m_height = 1;  // frame size
    std::int32_t m_xOrigin = 0, m_yOrigin = 0;
    std::int32_t m_boundingRadius = 0;       // farthest frame corner from the origin, rounded up
    std::int32_t m_numOwnedTPE = 0;          // owned entries in m_tpe
    std::int32_t m_index = 0;                // own slot in the sprite table
    std::int32_t m_numStoredMasks = 0;       // masks at m_storedMasks
    float m_playbackSpeed = 30.0f;
    std::int32_t m_playbackSpeedType = 0;    // 0 frames per second, 1 frames per game frame
    std::int32_t m_kind = eSpriteKind_Bitmap;
    bool m_vectorFromData = false;           // vector sprite read from the game data
    bool m_precise = true;                   // per-pixel collision
    bool m_rotatedRect = false;              // rotated-rectangle collision
    bool m_ownsMasks = false;                // m_masks built at run time, freed with the sprite
    bool m_transparent = true;               // background colour removed from the frames
    bool m_smooth = false;                   // edges smoothed
    bool m_preload = true;                   // frame textures loaded at once
    bool m_maskPerFrame = true;              // one mask per frame, else one for all
    bool m_ownsTPE = false;                  // entries made at run time, freed with the sprite

    void Free();
    void FreeTextures();
    void FreeMasks();
    // A page-entry pointer or a texture id (-1 none), see Sprite_TextureWord.
    std::int64_t GetTexture(int frame) const;
    // The frame's entry, or null (frame wrapped like GetTexture).
    STexturePageEntry* GetEntry(int frame) const;
    void ComputeBoundingRadius();
    void ComputeBoundingBox();
    void SetBBoxMode(int mode);
    void SetManualBBox(float left, float top, float right, float bottom);
    // Run-time masks from the frame bitmaps (precise, transparent bitmap sprites only).
    void GenerateMasks();
    void SetCollisionMask(bool separate, int bboxMode, const SInstanceBBox& rect, int kind, std::uint32_t tolerance);
    void BuildFrameMask(const std::uint8_t* base, SSpriteMask* mask, const CBitmap32* bitmap, int kind) const;
    const std::uint8_t* GetMaskForFrame(int frame) const;
    bool MaskHasPixel(int x, int y, const std::uint8_t* bits) const;
    SInstanceBBox GetBBoxForScale(float xscale, float yscale) const;
    int MaskRowBytes() const { return (m_width + 7) / 8; }

    bool LoadFromChunk(CWadReader& reader, std::uint32_t entry, int majorVersion, std::string& why);

    // ---- Vector data (vector_sprite.cpp). The payload is outside input: a count, length or
    // index that does not fit refuses it whole (why says what), leaving no vector data.
    bool LoadVectorData(const std::uint8_t* payload, std::uint32_t size, int xOrigin, int yOrigin, std::string& why);
    // A ".qvs" file through the file sandbox; false when absent or refused. Sets the kind.
    bool LoadVectorFromFile(const char* name, int xOrigin, int yOrigin);
    void FreeVectorData();

    // Precise collision (sprite_collision.cpp).
    bool PreciseCollideSprite(int frame1, const SInstanceBBox& box1, float x1, float y1, float sx1, float sy1,
                              float a1, const CSprite* other, int frame2, const SInstanceBBox& box2, float x2,
                              float y2, float sx2, float sy2, float a2) const;
    bool PreciseCollideSpriteLegacy(int frame1, const SInstanceBBox& box1, float x1, float y1, float sx1, float sy1,
                                    float a1, const CSprite* other, int frame2, const SInstanceBBox& box2, float x2,
                                    float y2, float sx2, float sy2, float a2) const;
    bool MaskCollidesWithRect(int frame, const SInstanceBBox& box, int x, int y, float sx, float sy, float a,
                              const SInstanceBBox& rect) const;
    bool MaskCollidesWithEllipse(int frame, const SInstanceBBox& box, int x, int y, float sx, float sy, float a,
                                 const SInstanceBBox& rect) const;
    bool MaskCollidesWithLine(int frame, const SInstanceBBox& box, int x, int y, float sx, float sy, float a, int lx1,
                              int ly1, int lx2, int ly2) const;
    bool MaskCollidesWithPoint(int frame, const SInstanceBBox& box, int x, int y, float sx, float sy, float a, int px,
                               int py) const;

    // Drawing (sprite_draw.cpp): angles in degrees, colours 0xBBGGRR, alpha 0..1.
    void Draw(float subimage, float x, float y, float xscale, float yscale, float angle, std::uint32_t colour,
              float alpha);
    void DrawInstance(CInstance* instance);
    void DrawSimple(float subimage, float x, float y);
    void DrawInstanceSimple(CInstance* instance);
    void DrawGeneral(int subimage, float left, float top, float width, float height, float x, float y, float xscale,
                     float yscale, float angle, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                     std::uint32_t c4, float alpha);
    void DrawPart(int subimage, float left, float top, float width, float height, float x, float y, float xscale,
                  float yscale, std::uint32_t colour, float alpha);
    void DrawPos(int subimage, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 std::uint32_t colour, float alpha);
    void DrawStretched(int subimage, float x, float y, float width, float height, std::uint32_t colour, float alpha);
    void DrawTiled(int subimage, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                   float areaLeft, float areaTop, float areaWidth, float areaHeight, std::uint32_t colour,
                   float alpha);

    // Vector frames (vector_draw.cpp): nothing without items or a timeline.
    void DrawVector(int frame, float xOrigin, float yOrigin, float x, float y, float xscale, float yscale, float angle,
                    std::uint32_t colour, float alpha);
    void DrawVectorTiled(int frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                         float areaLeft, float areaTop, float areaWidth, float areaHeight, std::uint32_t colour,
                         float alpha);

    bool NineSliceOn() const { return m_nineSlice && m_nineSlice->m_enabled; }
    // Attaches nine-slice settings (null detaches). The settings belong to the collector: the
    // sprite's proxy keeps what it holds alive, and what it let go of is collected when no
    // script holds it either.
    void SetNineSlice(CNineSliceData* data);

    // ---- Run-time frames (sprite_runtime.cpp). The frame bitmaps are the master copy: textures
    // and owned page entries are rebuilt from them after every change.
    // Whether the frames are page entries in the game data (never changed in place).
    bool FramesFromFile() const { return m_tpe && !m_ownsTPE; }
    void DropBitmaps();
    void CreateTextures();
    void CreateTexturePageEntries();
    // Reads a bitmap sprite's frames back from its texture pages; false when a page or its
    // pixels cannot be had (the frames done so far stay).
    bool GenerateBitmaps();
    // Makes this a copy of a bitmap sprite; other kinds leave this sprite unchanged.
    void CopyFrom(const CSprite& source);
    void CreateFromBitmap(IBitmap* bitmap, bool precise, bool transparent, bool smooth, bool preload, int xOrigin,
                          int yOrigin, bool keepAlpha);
    void AddFrameFromBitmap(IBitmap* bitmap, bool transparent, bool smooth, bool keepAlpha);
    // Raises (and changes nothing) when either sprite has no frame bitmaps.
    void Merge(const CSprite& source);
    // Raises (and changes nothing) when either sprite's frames are in the game data.
    void SetAlphaFromSprite(const CSprite& source);
    // The frame's trimmed area (entries) or opaque bounds (bitmaps); all zero out of range.
    SInstanceBBox GetFrameRect(int frame) const;
    // A new copy of the frame's pixels, or null (out of range, no bitmaps, not a bitmap sprite).
    TBitmap* GetFrameBitmap(int frame) const;
    // Cuts image 0 of the loader into frames of equal width; false when there is no image or
    // more frames than columns.
    bool LoadStrip(IBitmapLoader* loader, bool transparent, bool smooth, int frames, bool keepAlpha);
    bool LoadFromPixels(const void* rgba, int width, int height, int frames, bool precise, bool transparent,
                        bool smooth, int xOrigin, int yOrigin, bool keepAlpha);
    bool LoadFromPNG(const void* data, int length, int frames, bool precise, bool transparent, bool smooth,
                     int xOrigin, int yOrigin, bool keepAlpha);
    bool LoadFromJPEG(const void* data, int length, int frames, bool precise, bool transparent, bool smooth,
                      int xOrigin, int yOrigin, bool keepAlpha);
    bool LoadFromGIF(const void* data, int length, int frames, bool precise, bool transparent, bool smooth,
                     int xOrigin, int yOrigin, bool keepAlpha);
    // Decodes by the first bytes (JPEG, GIF, PNG); false for anything else.
    bool LoadFromImageData(const void* data, int length, int frames, bool precise, bool transparent, bool smooth,
                           int xOrigin, int yOrigin, bool keepAlpha);
    // The file from the save area when it is there, else from the bundle.
    bool LoadFromFile(const char* name, int frames, bool precise, bool transparent, bool smooth, int xOrigin,
                      int yOrigin, bool keepAlpha);
};

// fmod(fmod(a, b) + b, b) for b > 0, else a.
float PositiveFmod(float a, float b);

// The sprite table: sprites by index with their names, and a name map.
struct SSpriteTable {
    std::vector<CSprite*> sprites;   // owned; null for an empty slot
    std::vector<char*> names;        // owned name texts; null for an empty slot
    std::unordered_map<std::string, std::int32_t> byName;  // name to index, latest add wins
};
extern SSpriteTable g_SpriteTable;

CSprite* Sprite_Data(int index);
bool Sprite_Exists(int index);
int Sprite_Find(const char* name);
const char* Sprite_GetName(int index);
int Sprite_Count();
int Sprite_AddEmpty();
void Sprite_ClearAll();
void Sprite_Shutdown();

// Skeletons the SPRT reader found incomplete (each also announced on the main console); start-up
// reports them at its end.
struct SSkeletonLoadErrors {
    std::int32_t count = 0;
    std::string lastError;
};
extern SSkeletonLoadErrors g_SkeletonLoadErrors;

// The SPRT reader; majorVersion is the game-data header's.
bool SPRT_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, int majorVersion, std::string& error);

// The texture id of the sprite's first frame, -1 when it has none (the page lent to pages still
// loading when the game names a fallback sprite).
int Sprite_FirstFrameTextureId(int sprite);

// ---- Run-time sprites (sprite_runtime.cpp) ----

// What an image download remembers until its answer arrives.
struct SSpriteAddRequest {
    std::int32_t index = -1;    // the sprite slot to fill
    std::int32_t frames = 1;    // frames in the strip
    std::int32_t xOrigin = 0;
    std::int32_t yOrigin = 0;
    std::int32_t flags = 0;     // eSpriteAddFlag bits
};
enum eSpriteAddFlag : std::int32_t {
    eSpriteAdd_Precise = 1,
    eSpriteAdd_Transparent = 2,
    eSpriteAdd_Smooth = 4,
    eSpriteAdd_Replace = 8,  // set by sprite_replace; not read
};

// Starts the download of an image URL into a sprite; the starter owns the request from then
// on. Filled by the layer that owns the asynchronous events (sprites sit below it).
struct SSpriteDownloads {
    void (*start)(const char* url, SSpriteAddRequest* request) = nullptr;  // null: requests are dropped
};
extern SSpriteDownloads g_SpriteDownloads;

// A new index, or -1 (the table as it was) when the file is missing or cannot be decoded. A
// URL gets an empty sprite at once, filled when the download finishes.
int Sprite_AddFromFile(const char* name, int frames, bool precise, bool transparent, bool smooth, int xOrigin,
                       int yOrigin);
bool Sprite_Replace(int index, const char* name, int frames, bool precise, bool transparent, bool smooth,
                    int xOrigin, int yOrigin);
int Sprite_Duplicate(int index);
bool Sprite_Assign(int destination, int source);
bool Sprite_Delete(int index);
// Appends an empty sprite for a download and the request that will fill it.
SSpriteAddRequest* Sprite_CreateAsyncRequest(int* index, int xOrigin, int yOrigin, int frames, int flags);
// Decodes a finished download into the request's sprite; false when it held no image.
bool Sprite_FillFromDownload(const SSpriteAddRequest& request, const void* data, int length);
// A 64 x 64 filled circle in the draw colour for a player who joins a shared session; -1 when
// no drawing surface can be made.
int Sprite_FillPlaceholder(int index);
// Graphics start-up: the textures and entries of every run-time sprite again.
void Sprite_InitTextures();

// Whether a texture word from GetTexture is an id (else an entry pointer): -1 and values not
// above the number of textures are ids.
bool Sprite_TextureWordIsId(std::int64_t word);
