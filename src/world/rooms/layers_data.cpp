// Where a room's layers come from: the layer records of its ROOM entry (read once while the
// game data loads), a copy of another room's layers (live copies and duplicates), and a saved
// game's layer records. Room data and saved games are outside input: every offset, count and
// size is checked against the bytes there before it is used.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "zarnith/files/buffer.h"
#include "zarnith/files/saved_reader.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/rooms/layers.h"
#include "layers_internal.h"
#include "zarnith/value/conversions.h"
#include "zarnith/vm/code.h"

namespace {

// Twelve 4-byte words, 48 bytes: the fixed fields BuildLayersFromRoomData reads one after another,
// ending with the effect parameter count. Adding or dropping a read there means changing this size
// too, since PointerList uses it to bound every record.
constexpr std::uint32_t kLayerRecordHead = 0x30;  // up to the effect parameter entries
constexpr std::uint32_t kEffectEntrySize = 12;
// Ten 4-byte words, the v[0] to v[9] that ReadLayerKindData unpacks for a background.
constexpr std::uint32_t kBackgroundDataSize = 40;
constexpr std::uint32_t kTileRecordSize = 48;
// Eleven 4-byte words; ReadAssetsLayer reads both kinds with the same code and differs only in the
// element it builds.
constexpr std::uint32_t kAssetRecordSize = 44;  // sprite and sequence records

// A packed colour holds alpha in the top byte and the blend colour in the lower 24 bits.
// 0x80FF0000 splits into the blend 0xFF0000 and the alpha 128 / 255, about 0.502.
std::uint32_t Blend(std::uint32_t colour) { return colour & 0xFFFFFF; }
float Alpha(std::uint32_t colour) { return static_cast<float>(colour >> 24) / 255.0f; }

// A text of the game data by offset, or null for offset 0.
const char* OptionalText(CWadReader& r, std::uint32_t offset) { return offset == 0 ? nullptr : r.TextAt(offset); }

// A colour parameter: "#" and up to eight hexadecimal digits, bits 0-7 first. The text is read
// as "0x" and the digits within a 16-byte buffer; a longer text reads as 0.
void ColourToFloats(const char* text, float* out) {
    // All four outputs are cleared first, so a null text or one without "#" leaves zeros rather
    // than whatever the new slots held.
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!text || text[0] != '#') return;
    char buffer[16];
    std::uint32_t c = 0;
    // The 3 stands for "0x" and the terminating zero, so at most 13 characters may follow the "#".
    // Anything longer skips the conversion and c stays 0.
    if (std::strlen(text + 1) + 3 <= sizeof buffer) {
        std::snprintf(buffer, sizeof buffer, "0x%s", text + 1);
        c = static_cast<std::uint32_t>(std::strtoul(buffer, nullptr, 16));
    }
    // Byte i of the number goes to out[i]. "#FF000080" becomes 0xFF000080 and gives 128 / 255, 0,
    // 0 and 1.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<float>((c >> (8 * i)) & 0xFF) / 255.0f;
}

// The effect parameter entries of a layer record: file images are skipped, entries of one name
// stand together and make one parameter.
bool ReadEffectParams(CWadReader& r, std::int32_t count, SLayerEffectInfo* info, std::string& error) {
    // Each entry is three words: a type, a name offset and a value offset. The reader is left
    // behind the last entry when all goes well, which is where the caller expects the data of the
    // layer's kind.
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t type = r.I32();
        const std::uint32_t nameAt = r.U32();
        const std::uint32_t valueAt = r.U32();
        const char* name = r.TextAt(nameAt, true);
        const char* value = OptionalText(r, valueAt);
        // The texts are used only after this check, because the name goes into a message and into
        // strcmp. Leaving the loop here reaches the common exit below, which passes on the
        // reader's error.
        if (!r.Ok()) break;
        // An entry without a value is dropped as well, and the extension counts wherever it stands
        // in the text. Such an entry creates no parameter at all.
        if (!value || std::strstr(value, ".png") || std::strstr(value, ".jpg")) continue;
        switch (type) {
            case 0: {
                // Only the start is tested: a digit, or a minus sign and a digit. "-3.5" and "0.5"
                // are accepted, while ".5" and "+1" make the layer fail to load.
                const bool number = (value[0] >= '0' && value[0] <= '9') ||
                                    (value[0] == '-' && value[1] >= '0' && value[1] <= '9');
                if (!number) {
                    error = std::string("effect parameter ") + name + ": \"" + value + "\" is not a number";
                    return false;
                }
                *static_cast<float*>(info->Param(name, SLayerEffectParam::kFloat)->Grow(1)) =
                    std::strtof(value, nullptr);
                break;
            }
            case 1:
                // A colour takes four float slots. Two colour entries of one name therefore leave
                // a parameter with a count of 8, the second colour in slots 4 to 7.
                ColourToFloats(value, static_cast<float*>(info->Param(name, SLayerEffectParam::kFloat)->Grow(4)));
                break;
            case 2:
                *static_cast<char**>(info->Param(name, SLayerEffectParam::kText)->Grow(1)) = MemoryManager_Strdup(value);
                break;
            default: break;  // not written by any tool; nothing to keep
        }
    }
    // A value that is not a number has returned earlier with its own message, so the reader's
    // error is taken only when the reader itself failed.
    if (!r.Ok()) error = r.Error();
    return r.Ok();
}

// Record offsets of an assets-layer list (0: empty), each record inside the chunk and 4-aligned.
bool AssetList(CWadReader& chunk, std::uint32_t at, std::uint32_t recordSize, std::vector<std::uint32_t>& out) {
    out.clear();
    if (at == 0) return true;
    // The search runs on a copy, so the caller's reader keeps its position. A failure is recorded
    // on the caller's reader, since the copy and its error are gone after the return.
    CWadReader r = chunk;
    if (!r.Seek(at) || !r.PointerList(out, recordSize)) {
        chunk.Fail(r.Error());
        return false;
    }
    for (std::uint32_t o : out)
        if (o % 4 != 0) {
            chunk.Fail("a record at " + std::to_string(o) + " is not aligned");
            return false;
        }
    return true;
}

// The last argument is false because these layers are being built from data; AddLoadedElement sets
// the same argument to whether the room is Run_Room.
void AddElement(CRoom* room, CLayer* layer, CLayerElementBase* e) {
    CLayerManager::AddNewElement(room, layer, e, false);
}

// What sprite and sequence records share.
template <typename E>
void Place(E* e, const char* name, float x, float y, float xscale, float yscale, std::uint32_t colour, float angle) {
    e->m_pName = name;
    e->m_x = x;
    e->m_y = y;
    e->m_xscale = xscale;
    e->m_yscale = yscale;
    e->m_blend = Blend(colour);
    e->m_alpha = Alpha(colour);
    e->m_angle = angle;
}

// A pool element of the source's kind holding a copy of every field after the common head.
template <typename E>
E* CopyFields(const CLayerElementBase* source, eLayerElementType kind) {
    // The source must really be an E, as the cast is not checked; the switch on m_type in
    // CopyRoomLayers ensures that.
    auto* c = static_cast<E*>(CLayerManager::GetNewElement(kind));
    // The assignment below overwrites the whole element, including the list links and id in its
    // base part. The fresh element's own base part is kept here and put back afterwards, or the
    // copy would be linked into the source's list. Pointers outside the base part are copied as
    // they are, so a caller must replace those that are owned, as the tilemap case in
    // CopyRoomLayers does.
    const CLayerElementBase head = *c;
    *c = *static_cast<const E*>(source);
    static_cast<CLayerElementBase&>(*c) = head;
    return c;
}

// The three list offsets come from r, at the layer's own position, while the lists and records
// they lead to are read through chunk. Errors met there are recorded on chunk, and
// ReadLayerKindData carries them over to r.
bool ReadAssetsLayer(CRoom* room, CLayer* layer, CWadReader& r, CWadReader& chunk) {
    // Declarators are initialised from left to right, so these reads follow the order of the
    // record. Moving such reads into the arguments of one call would lose that order.
    const std::uint32_t tilesAt = r.U32(), spritesAt = r.U32(), sequencesAt = r.U32();
    if (!r.Ok()) return false;
    std::vector<std::uint32_t> tiles, sprites, sequences;
    // All three lists are checked before the first element is made, so a bad list adds nothing to
    // the layer.
    if (!AssetList(chunk, tilesAt, kTileRecordSize, tiles) || !AssetList(chunk, spritesAt, kAssetRecordSize, sprites) ||
        !AssetList(chunk, sequencesAt, kAssetRecordSize, sequences))
        return false;
    // Record offsets count from the start of the file data, not from the layer record, so they are
    // added to f.data directly.
    const SWadView& f = chunk.File();
    for (std::uint32_t at : tiles) {
        SRoomTileEntry t;
        // AssetList has checked that kTileRecordSize bytes lie behind this offset; SRoomTileEntry
        // must not grow beyond that size.
        std::memcpy(&t, f.data + at, sizeof t);
        auto* e = static_cast<CLayerTileElement*>(CLayerManager::GetNewElement(eLayerElementType_Tile));
        e->m_visible = true;
        e->m_index = t.background;
        e->m_x = static_cast<float>(t.x);
        e->m_y = static_cast<float>(t.y);
        e->m_xo = t.left;
        e->m_yo = t.top;
        e->m_width = t.width;
        e->m_height = t.height;
        e->m_xscale = t.xscale;
        e->m_yscale = t.yscale;
        e->m_blend = Blend(t.colour);
        e->m_alpha = Alpha(t.colour);
        AddElement(room, layer, e);
    }
    // The first pass makes the sprites, the second the sequences. Both use the same record layout,
    // but two of its words differ in meaning: the speed is an image speed or a speed scale, and
    // the position an image index or a head position.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t at : pass == 0 ? sprites : sequences) {
            // The sub-reader covers just this record, so one read too many for its fields is an
            // error instead of running into the next record.
            CWadReader a = chunk.Sub(at, kAssetRecordSize);
            const char* name = OptionalText(a, a.U32());
            const std::int32_t index = a.I32();
            const float x = static_cast<float>(a.I32()), y = static_cast<float>(a.I32());
            const float xscale = a.F32(), yscale = a.F32();
            const std::uint32_t colour = a.U32();
            const float speed = a.F32();
            const std::int32_t speedType = a.I32();
            const float position = a.F32(), angle = a.F32();
            if (!a.Ok()) {
                // The sub-reader ends with this round of the loop, so its error is handed to chunk
                // first. Elements already added stay on the layer, which the caller puts in the
                // room even after a failure.
                chunk.Fail(a.Error());
                return false;
            }
            if (pass == 0) {
                auto* e = static_cast<CLayerSpriteElement*>(CLayerManager::GetNewElement(eLayerElementType_Sprite));
                Place(e, name, x, y, xscale, yscale, colour, angle);
                e->m_spriteIndex = index;
                e->m_imageSpeed = speed;
                e->m_speedType = speedType;
                e->m_imageIndex = e->m_sequencePos = position;
                AddElement(room, layer, e);
            } else {
                auto* e =
                    static_cast<CLayerSequenceElement*>(CLayerManager::GetNewElement(eLayerElementType_Sequence));
                Place(e, name, x, y, xscale, yscale, colour, angle);
                e->m_sequenceIndex = index;
                e->m_speedScale = speed;
                e->m_speedType = speedType;
                e->m_headPosition = position;
                AddElement(room, layer, e);
            }
        }
    }
    return true;
}

// On entry r stands right behind the effect parameter entries. A failure must be visible in r when
// this returns false, because BuildLayersFromRoomData takes its message from there.
bool ReadLayerKindData(CRoom* room, CLayer* layer, std::int32_t kind, CWadReader& r, CWadReader& chunk) {
    switch (kind) {
        case eLayerType_Background: {
            const std::uint8_t* p = r.Bytes(kBackgroundDataSize);
            if (!p) return false;
            std::uint32_t v[10];
            std::memcpy(v, p, sizeof v);
            auto* b = new SLayerBackground;
            b->visible = v[0] != 0;
            b->foreground = v[1] != 0;
            b->index = static_cast<std::int32_t>(v[2]);
            b->htiled = v[3] != 0;
            b->vtiled = v[4] != 0;
            b->stretch = v[5] != 0;
            b->blend = Blend(v[6]);
            b->alpha = Alpha(v[6]);
            // Words 7 and 8 hold floats. Their bits are copied, as converting the integer would
            // give another number. The record has no xscale or yscale, so those are not set here.
            std::memcpy(&b->imageIndex, &v[7], 4);
            std::memcpy(&b->imageSpeed, &v[8], 4);
            b->speedType = static_cast<std::int32_t>(v[9]);
            auto* e = static_cast<CLayerBackgroundElement*>(CLayerManager::GetNewElement(eLayerElementType_Background));
            // The background takes the layer's name, which is how it can be looked up later.
            // DeSerialiseRoomLayers restores the same link, because a saved background record has
            // no name.
            e->m_pName = layer->m_pName;
            e->m_pBackground = b;
            AddElement(room, layer, e);
            return true;
        }
        case eLayerType_Instance: {
            const std::int32_t count = r.I32();
            if (!r.Ok()) return false;
            // The product is formed in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in
            // 32 bits and pass for an empty list. The check comes before the loop, so a bad count
            // makes no elements.
            if (count < 0 || std::uint64_t(count) * 4 > r.Left()) {
                r.Fail("an instance count of " + std::to_string(count) + " does not fit its chunk");
                return false;
            }
            for (std::int32_t i = 0; i < count; ++i) {
                CLayerInstanceElement* e = CLayerManager::GetNewInstanceElement();
                e->m_instanceID = r.I32();
                AddElement(room, layer, e);
            }
            return true;
        }
        case eLayerType_Asset:
            if (!ReadAssetsLayer(room, layer, r, chunk)) {
                // The asset lists are read through a second reader, so its error is copied to the
                // one the caller looks at.
                r.Fail(chunk.Error());
                return false;
            }
            return true;
        case eLayerType_Tile: {
            const std::int32_t tileset = r.I32(), width = r.I32(), height = r.I32();
            if (!r.Ok()) return false;
            // Negative sizes count as 0 here, so the multiplication is done on proper values; the
            // test below still rejects them. In 64 bits 65536 x 65536 gives 4294967296 cells,
            // where 32 bits would give 0. Even two sizes of 2147483647 times 4 stay below the
            // 64-bit limit.
            const std::uint64_t cells = std::uint64_t(width < 0 ? 0 : width) * std::uint64_t(height < 0 ? 0 : height);
            if (width < 0 || height < 0 || cells * 4 > r.Left()) {
                r.Fail("a tilemap of " + std::to_string(width) + " x " + std::to_string(height) +
                       " cells does not fit its chunk");
                return false;
            }
            // The cells are used in place as 32-bit words, so their position in the data must be a
            // multiple of 4.
            if (r.Position() % 4 != 0) {
                r.Fail("tilemap cells at " + std::to_string(r.Position()) + " are not aligned");
                return false;
            }
            // No copy is made: the tilemap points into the game data, which must stay loaded as
            // long as the element uses it.
            auto* words = reinterpret_cast<TileData*>(const_cast<std::uint8_t*>(r.Bytes(cells * 4)));
            // Without a tileset the layer stays in the room but gets no tilemap element. The size
            // and the cells have been checked all the same.
            if (tileset < 0) return true;
            auto* e = static_cast<CLayerTilemapElement*>(CLayerManager::GetNewElement(eLayerElementType_Tilemap));
            e->m_pName = layer->m_pName;
            e->m_backgroundIndex = tileset;
            e->m_mapWidth = width;
            e->m_mapHeight = height;
            e->m_pTiles = cells ? words : nullptr;
            // Marks the cells as borrowed from the game data. CopyRoomLayers clears the flag when
            // it gives a copy its own array.
            e->m_tilesInData = true;
            AddElement(room, layer, e);
            return true;
        }
        case eLayerType_Effect:
            // BuildLayersFromRoomData sets singleLayer for any layer that names an effect, and a
            // layer of the effect kind takes it back here. An effect layer may name no effect, so
            // the pointer can be null.
            if (layer->m_pEffectInfo) layer->m_pEffectInfo->singleLayer = false;
            return true;
        // Other kinds add no elements and are no error; the layer itself still joins the room.
        default: return true;
    }
}

// --- saved layers -------------------------------------------------------------------------


// A script or effect value as the saved layer stores it: -1 for an object (a method or an
// effect), undefined counting as -1 too, else its value as an integer.
std::int32_t SavedLayerValue(const RValue& v) {
    // The kind field can carry other bits besides the kind, so it is masked before the comparison,
    // as CopyRoomLayers does for the effect.
    const int kind = v.kind & RVALUE_KIND_MASK;
    if (kind == eRValueKind_object || kind == eRValueKind_undefined) return -1;
    return RValue_ToInt32(&v);
}

// One kind's elements behind their count, in list order.
template <typename Write>
void WriteSavedElements(const CLayer* layer, IBuffer* b, std::uint32_t type, Write write) {
    // The list is walked twice because the count stands before the records. Both walks use the
    // same test on the type; if they differed, the reader would lose its place in everything that
    // follows.
    std::int32_t n = 0;
    for (const CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink) n += e->m_type == type;
    Saved_WriteI32(b, n);
    for (const CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink)
        if (e->m_type == type) write(e);
}

}  // namespace

// Writes fields without tags, so the order and width of each write are the format, and
// DeSerialiseRoomLayers must read them in exactly this order. Elements are stored for four kinds:
// backgrounds, tilemaps, sprites and tiles, in that order. Elements of other kinds on the layer
// are passed over.
void CLayerManager::SerialiseRoomLayer(const CLayer* layer, IBuffer* b) {
    Saved_WriteI32(b, layer->m_id);
    b->WriteString(layer->m_pName);
    Saved_WriteI32(b, layer->m_depth);
    Saved_WriteF32(b, layer->m_xoffset);
    Saved_WriteF32(b, layer->m_yoffset);
    Saved_WriteF32(b, layer->m_hspeed);
    Saved_WriteF32(b, layer->m_vspeed);
    Saved_WriteFlag(b, layer->m_visible);
    Saved_WriteFlag(b, layer->m_dynamic);
    Saved_WriteI32(b, SavedLayerValue(layer->m_beginScript));
    Saved_WriteI32(b, SavedLayerValue(layer->m_endScript));
    Saved_WriteI32(b, SavedLayerValue(layer->m_effect));
    Saved_WriteI32(b, layer->m_shaderID);
    WriteSavedElements(layer, b, eLayerElementType_Background, [b](const CLayerElementBase* base) {
        const SLayerBackground* g = static_cast<const CLayerBackgroundElement*>(base)->m_pBackground;
        // A background element without data still has to fill its place, since it was counted. A
        // default description is written for it.
        const SLayerBackground none{};
        if (!g) g = &none;
        Saved_WriteFlag(b, g->visible);
        Saved_WriteFlag(b, g->foreground);
        Saved_WriteI32(b, g->index);
        Saved_WriteFlag(b, g->htiled);
        Saved_WriteFlag(b, g->vtiled);
        Saved_WriteF32(b, g->xscale);
        Saved_WriteF32(b, g->yscale);
        Saved_WriteFlag(b, g->stretch);
        Saved_WriteI32(b, static_cast<std::int32_t>(g->blend));
        Saved_WriteF32(b, g->alpha);
        Saved_WriteF32(b, g->imageIndex);
        Saved_WriteF32(b, g->imageSpeed);
        Saved_WriteI32(b, g->speedType);
    });
    WriteSavedElements(layer, b, eLayerElementType_Tilemap, [b](const CLayerElementBase* base) {
        const auto* e = static_cast<const CLayerTilemapElement*>(base);
        Saved_WriteI32(b, e->m_backgroundIndex);
        b->WriteString(e->m_pName);
        Saved_WriteF32(b, e->m_x);
        Saved_WriteF32(b, e->m_y);
        // Width and height are written as 0 when there are no cells to write, so the reader's
        // width times height matches the cells that follow. A 20 x 15 map without tiles is stored
        // as 0 x 0.
        const bool cells = e->m_pTiles && e->m_mapWidth > 0 && e->m_mapHeight > 0;
        Saved_WriteI32(b, cells ? e->m_mapWidth : 0);
        Saved_WriteI32(b, cells ? e->m_mapHeight : 0);
        Saved_WriteF32(b, e->m_animationFrame);
        if (cells) {
            const std::size_t n = static_cast<std::size_t>(e->m_mapWidth) * static_cast<std::size_t>(e->m_mapHeight);
            for (std::size_t c = 0; c < n; ++c) Saved_WriteU32(b, e->m_pTiles[c]);
        }
        // Written for empty maps too, behind the cells; the reader counts on one mask for each
        // tilemap.
        Saved_WriteU32(b, e->m_mask);
    });
    WriteSavedElements(layer, b, eLayerElementType_Sprite, [b](const CLayerElementBase* base) {
        const auto* e = static_cast<const CLayerSpriteElement*>(base);
        Saved_WriteI32(b, e->m_spriteIndex);
        Saved_WriteF32(b, e->m_imageSpeed);
        Saved_WriteI32(b, e->m_speedType);
        Saved_WriteF32(b, e->m_xscale);
        Saved_WriteF32(b, e->m_yscale);
        Saved_WriteF32(b, e->m_angle);
        Saved_WriteU32(b, e->m_blend);
        Saved_WriteF32(b, e->m_alpha);
        Saved_WriteF32(b, e->m_x);
        Saved_WriteF32(b, e->m_y);
    });
    WriteSavedElements(layer, b, eLayerElementType_Tile, [b](const CLayerElementBase* base) {
        const auto* e = static_cast<const CLayerTileElement*>(base);
        Saved_WriteFlag(b, e->m_visible);
        Saved_WriteI32(b, e->m_index);
        Saved_WriteF32(b, e->m_x);
        Saved_WriteF32(b, e->m_y);
        Saved_WriteI32(b, e->m_width);
        Saved_WriteI32(b, e->m_height);
        Saved_WriteF32(b, e->m_xscale);
        Saved_WriteF32(b, e->m_yscale);
        Saved_WriteF32(b, e->m_kept);
        Saved_WriteU32(b, e->m_blend);
        Saved_WriteF32(b, e->m_alpha);
        Saved_WriteI32(b, e->m_xo);
        Saved_WriteI32(b, e->m_yo);
    });
}

namespace {

// Puts the element read from a saved layer on it.
void AddLoadedElement(CRoom* room, CLayer* layer, CLayerElementBase* e) {
    if (!room) {
        // Without a room the element goes on the loose layer's list only.
        e->m_layer = layer;
        // The element goes in at the front, so the list ends up in reverse: adding A, B, C gives
        // C, B, A. DeSerialiseRoomLayers relies on this when it walks back from the last element.
        SLayerElementList& l = layer->m_elements;
        e->m_flink = l.first;
        if (l.first) l.first->m_blink = e;
        else l.last = e;
        l.first = e;
        ++l.count;
        return;
    }
    // The last argument tells whether the layer joins the room that is running now.
    CLayerManager::AddNewElement(room, layer, e, room == Run_Room);
}

// The name a loaded element is found by. An element does not own its name (copies of a room
// share their source's), so a name read from a saved game is kept for the rest of the run, each
// distinct text once; an empty text names nothing.
const char* LoadedElementName(const std::string& text) {
    // The set hands out pointers into its own strings. A growing unordered_set rehashes without
    // moving its elements, so earlier pointers stay valid; a container that moves its strings
    // would break the names of loaded elements. Nothing is removed from it.
    static std::unordered_set<std::string> names;  // every name loaded elements have carried
    if (text.empty()) return nullptr;
    return names.insert(text).first->c_str();
}

// Releases a loose layer with its elements (a load that failed half way).
void DropLoadedLayer(CLayer* layer) {
    while (CLayerElementBase* e = layer->m_elements.first) CLayerManager::ReleaseElement(e);
    // The list is empty by now. The loop above takes the first element again and again, so it
    // depends on ReleaseElement unlinking the element from its layer.
    CLayerManager::ReleaseLayer(layer);
}

}  // namespace

// --- effect descriptions ----------------------------------------------------------------------

void SLayerEffectParam::Clear() {
    // The texts go before the array that points to them. The kind is needed to know whether values
    // holds such pointers, and it is kept afterwards.
    if (kind == kText)
        for (std::int32_t i = 0; i < count; ++i) MEM_FREE(Texts()[i]);
    MEM_FREE(values);
    MEM_FREE(name);
    values = nullptr;
    name = nullptr;
    count = 0;
}

// Makes room for n more values and returns the first new one. Each call moves the array, so
// pointers from earlier calls are no longer valid. For floats with a count of 4, Grow(4) allocates
// 32 bytes, copies the old 16 and returns the address 16 bytes in.
void* SLayerEffectParam::Grow(std::int32_t n) {
    const std::size_t size = kind == kText ? sizeof(char*) : kind == kByte ? 1 : 4;
    void* grown = MemoryManager::Alloc(size * static_cast<std::size_t>(count + n), __FILE__, __LINE__, true);
    if (values) std::memcpy(grown, values, size * static_cast<std::size_t>(count));
    MEM_FREE(values);
    values = grown;
    void* first = static_cast<char*>(values) + size * static_cast<std::size_t>(count);
    count += n;
    return first;
}

// Makes a deep copy, so the two parameters can be cleared independently. The source must be a
// different object, because Clear empties this one before anything is read from s.
void SLayerEffectParam::CopyFrom(const SLayerEffectParam& s) {
    Clear();
    name = s.name ? MemoryManager_Strdup(s.name) : nullptr;
    kind = s.kind;
    if (s.count <= 0) return;
    // Clear has set the count to 0 and values to null, so this allocates exactly s.count slots and
    // the count ends up equal to the source's.
    void* to = Grow(s.count);
    if (kind == kText) {
        // Every text is duplicated, as Clear frees each one; a shared pointer would be freed
        // twice.
        for (std::int32_t i = 0; i < count; ++i) Texts()[i] = s.Texts()[i] ? MemoryManager_Strdup(s.Texts()[i]) : nullptr;
    } else {
        std::memcpy(to, s.values, static_cast<std::size_t>(count) * (kind == kByte ? 1 : 4));
    }
}

SLayerEffectInfo::~SLayerEffectInfo() {
    delete[] params;
    MEM_FREE(typeName);
}

// Like the parameter's CopyFrom, this releases the old contents first, so s must be another
// object. The layers of a room and of its copy then hold separate descriptions.
void SLayerEffectInfo::CopyFrom(const SLayerEffectInfo& s) {
    delete[] params;
    MEM_FREE(typeName);
    typeName = s.typeName ? MemoryManager_Strdup(s.typeName) : nullptr;
    paramCount = s.paramCount;
    params = paramCount > 0 ? new SLayerEffectParam[static_cast<std::size_t>(paramCount)] : nullptr;
    for (std::int32_t i = 0; i < paramCount; ++i) params[i].CopyFrom(s.params[i]);
    singleLayer = s.singleLayer;
}

// Looks a parameter up by name and appends a new, empty one when there is none. Appending replaces
// the whole array, so a pointer returned earlier must not be kept across another call;
// ReadEffectParams uses each one at once.
SLayerEffectParam* SLayerEffectInfo::Param(const char* name, std::int32_t kind) {
    for (std::int32_t i = 0; i < paramCount; ++i)
        if (params[i].name && std::strcmp(params[i].name, name) == 0) return &params[i];
    auto* grown = new SLayerEffectParam[static_cast<std::size_t>(paramCount + 1)];
    for (std::int32_t i = 0; i < paramCount; ++i) {
        // Moves the owned parts across; the old array is then freed empty.
        grown[i].name = params[i].name;
        grown[i].kind = params[i].kind;
        grown[i].count = params[i].count;
        grown[i].values = params[i].values;
        params[i].name = nullptr;
        params[i].values = nullptr;
        params[i].count = 0;
    }
    delete[] params;
    params = grown;
    // The index is the old count, which is the one slot the loop above did not fill; the count is
    // raised in the same step.
    SLayerEffectParam* p = &params[paramCount++];
    p->name = MemoryManager_Strdup(name);
    p->kind = kind;
    return p;
}

// For each record the fixed fields are read and checked first, then the layer is made, then the
// effect parameters and the data of its kind are read from the same reader. The order matters, as
// each step starts where the one before left off. An offset of 0 means a room without layers and
// is no error.
bool CLayerManager::BuildLayersFromRoomData(CRoom* room, CWadReader& chunk, std::uint32_t listOffset,
                                            std::string& error) {
    if (!room || listOffset == 0) return true;
    // GetNewLayer and GetNewElement draw on the pools, so these must exist before the first layer
    // is made.
    if (!g_LayerManager.poolsInitialised) InitPools();
    std::vector<std::uint32_t> records;
    CWadReader list = chunk;
    CWadReader lists = chunk;  // for the records the layers name; failing it leaves `chunk` as it is
    if (!list.Seek(listOffset) || !list.PointerList(records, kLayerRecordHead)) {
        error = "the layer list: " + list.Error();
        return false;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string where = "layer " + std::to_string(i) + ": ";
        if (records[i] % 4 != 0) {
            error = where + "the record at " + std::to_string(records[i]) + " is not aligned";
            return false;
        }
        CWadReader r = lists.From(records[i]);
        const char* name = OptionalText(r, r.U32());
        const std::int32_t id = r.I32();
        const std::int32_t kind = r.I32();
        const std::int32_t depth = r.I32();
        const float x = r.F32(), y = r.F32(), hspeed = r.F32(), vspeed = r.F32();
        const bool visible = r.U32() != 0;
        const bool effects = r.U32() != 0;
        const std::uint32_t effectTypeAt = r.U32();
        const std::int32_t paramCount = r.I32();
        const char* effectType = OptionalText(r, effectTypeAt);
        // Checked only while the reader is still good, since a failed read gives no count to
        // judge. With 30 bytes left, 2 entries of 12 bytes fit and 3 do not.
        if (r.Ok() && (paramCount < 0 || std::uint64_t(paramCount) * kEffectEntrySize > r.Left()))
            r.Fail("an effect parameter count of " + std::to_string(paramCount) + " does not fit its chunk");
        if (!r.Ok()) {
            error = where + r.Error();
            return false;
        }

        CLayer* layer = GetNewLayer();
        layer->m_pName = const_cast<char*>(name);
        // The name points into the game data, so the layer does not own it. CopyRoomLayers looks
        // at this flag to decide between sharing the pointer and duplicating the text.
        layer->m_nameInData = true;
        layer->m_id = id;
        layer->m_depth = depth;
        layer->m_xoffset = x;
        layer->m_yoffset = y;
        layer->m_hspeed = hspeed;
        layer->m_vspeed = vspeed;
        layer->m_visible = visible;
        // One word of the record sets both flags; they are separate members and are copied
        // separately by CopyRoomLayers.
        layer->m_effectDrawn = layer->m_effectEnabled = effects;
        layer->m_dynamic = false;
        // From here on the layer is the room's, so a failure below frees it with the room.
        bool ok = true;
        if (effectType) {
            layer->m_pEffectInfo = new SLayerEffectInfo;
            layer->m_pEffectInfo->typeName = MemoryManager_Strdup(effectType);
            layer->m_pEffectInfo->singleLayer = true;
            ok = ReadEffectParams(r, paramCount, layer->m_pEffectInfo, error);
        } else {
            // Parameters without an effect type have no use, but they still take space and must be
            // passed over to reach the data of the layer's kind.
            ok = r.Skip(std::uint64_t(paramCount) * kEffectEntrySize);
        }
        if (ok) ok = ReadLayerKindData(room, layer, kind, r, lists);
        // Reached after a failure as well, so that a half-read layer has an owner before the
        // function returns.
        InsertLayerIntoRoom(room, layer);
        NoteLoadedLayerID(id);
        if (!ok) {
            // ReadEffectParams writes its message to error, whereas ReadLayerKindData leaves its
            // own in r. The caller must pass in an empty error, or an old text would hide the
            // reader's.
            error = where + (error.empty() ? r.Error() : error);
            return false;
        }
    }
    return true;
}

// Reads a count and that many sequence indices, and puts the sequences on one extra layer at depth
// 0. A room with no list or an empty one gets no extra layer.
bool CLayerManager::AddRoomSequences(CRoom* room, CWadReader& chunk, std::uint32_t listOffset, std::string& error) {
    if (!room || listOffset == 0) return true;
    CWadReader r = chunk;
    const std::int32_t count = r.Seek(listOffset) ? r.I32() : 0;
    // A 64-bit product again, so a huge count cannot wrap to a small size. With the count
    // accepted, the reads in the loop below stay inside the chunk.
    if (r.Ok() && (count < 0 || std::uint64_t(count) * 4 > r.Left()))
        r.Fail("a count of " + std::to_string(count) + " does not fit its chunk");
    if (!r.Ok()) {
        error = "the sequence list: " + r.Error();
        return false;
    }
    if (count == 0) return true;
    CLayer* layer = AddLayer(room, 0, "Sequence");
    SetHighestLoadedLayerID(layer->m_id);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t index = r.I32();
        // The index has been read already, so skipping it leaves the reader at the next one.
        if (index < 0) continue;
        auto* e = static_cast<CLayerSequenceElement*>(GetNewElement(eLayerElementType_Sequence));
        e->m_sequenceIndex = index;
        AddNewElement(room, layer, e, false);
    }
    return true;
}

// Replaces the layers of d with copies of those of s, keeping ids, names and order. Tile arrays,
// tile blocks, background data and effect descriptions are duplicated, so either room can change
// or free its own. Element names are shared, and so are particle system ids.
void CLayerManager::CopyRoomLayers(CRoom* d, const CRoom* s) {
    if (!d || !s || d == s) return;
    FreeRoomLayers(d);
    // The lookups still refer to the layers and elements just freed, so they are reset before the
    // copies are entered.
    d->m_LayerLookup.Init();
    d->m_ElementLookup.Init();
    d->m_InstanceElementLookup.Init();
    d->ClearEffectLayers();
    for (const CLayer* sl = s->m_pLayerFirst; sl; sl = sl->m_pNext) {
        CLayer* l = GetNewLayer();
        l->m_id = sl->m_id;
        l->m_depth = sl->m_depth;
        l->m_xoffset = sl->m_xoffset;
        l->m_yoffset = sl->m_yoffset;
        l->m_hspeed = sl->m_hspeed;
        l->m_vspeed = sl->m_vspeed;
        l->m_visible = sl->m_visible;
        // A copied layer counts as part of the room, even when the source layer had been marked
        // dynamic.
        l->m_dynamic = false;
        l->SetBeginScript(&sl->m_beginScript, "layer_script_begin");
        l->SetEndScript(&sl->m_endScript, "layer_script_end");
        l->m_effectDrawn = sl->m_effectDrawn;
        l->m_effectEnabled = sl->m_effectEnabled;
        SetLayerEffect(l, &sl->m_effect);
        // The room keeps its own list of layers with a live effect; it was emptied above and is
        // filled again from the copied layers.
        if ((sl->m_effect.kind & RVALUE_KIND_MASK) == eRValueKind_object) d->AddEffectLayer(l->m_id);
        l->m_shaderID = sl->m_shaderID;
        if (sl->m_pEffectInfo) {
            l->m_pEffectInfo = new SLayerEffectInfo;
            l->m_pEffectInfo->CopyFrom(*sl->m_pEffectInfo);
        }
        if (l->HasBeginScript() || l->HasEndScript()) EnsureLayerScriptInstance();
        l->m_nameInData = sl->m_nameInData;
        // A null name or one in the game data is taken over as it is. Any other name belongs to
        // the source layer, so the copy gets its own.
        l->m_pName = !sl->m_pName || sl->m_nameInData ? sl->m_pName : MemoryManager_Strdup(sl->m_pName);

        for (const CLayerElementBase* se = sl->m_elements.first; se; se = se->m_flink) {
            CLayerElementBase* e = nullptr;
            switch (se->m_type) {
                case eLayerElementType_Background: {
                    auto* src = static_cast<const CLayerBackgroundElement*>(se);
                    // Leaving the switch with e still null drops the element; the check behind the
                    // switch then goes on to the next one.
                    if (!src->m_pBackground) break;
                    auto* c = static_cast<CLayerBackgroundElement*>(GetNewElement(eLayerElementType_Background));
                    c->m_pBackground = new SLayerBackground(*src->m_pBackground);
                    e = c;
                    break;
                }
                case eLayerElementType_Instance: {
                    CLayerInstanceElement* c = GetNewInstanceElement();
                    c->m_instanceID = static_cast<const CLayerInstanceElement*>(se)->m_instanceID;
                    e = c;
                    break;
                }
                case eLayerElementType_OldTilemap: {
                    auto* src = static_cast<const CLayerTileListElement*>(se);
                    // A tile list may have an array, a chain of blocks or both. With neither there
                    // is nothing to copy.
                    if (!src->m_pTiles && !src->m_pBlockFirst) break;
                    auto* c = static_cast<CLayerTileListElement*>(GetNewElement(eLayerElementType_OldTilemap));
                    if (src->m_pTiles) {
                        c->m_pTiles = new SRoomTileEntry[static_cast<std::size_t>(src->m_tileCount)];
                        std::copy(src->m_pTiles, src->m_pTiles + src->m_tileCount, c->m_pTiles);
                    }
                    c->m_tileCount = src->m_tileCount;
                    for (const STileBlock* sb = src->m_pBlockFirst; sb; sb = sb->next) {
                        // Blocks are appended at the tail, so the chain keeps its order. The count
                        // grows with each block instead of being taken from the source, so it
                        // agrees with the chain built here.
                        STileBlock* b = LayerPools_NewTileBlock();
                        std::copy(std::begin(sb->tiles), std::end(sb->tiles), std::begin(b->tiles));
                        b->used = sb->used;
                        b->prev = c->m_pBlockLast;
                        if (c->m_pBlockLast) c->m_pBlockLast->next = b;
                        else c->m_pBlockFirst = b;
                        c->m_pBlockLast = b;
                        ++c->m_blockCount;
                    }
                    c->m_bRuntimeDataInitialised = c->m_blockCount > 0;
                    e = c;
                    break;
                }
                case eLayerElementType_Sprite: {
                    auto* c = CopyFields<CLayerSpriteElement>(se, eLayerElementType_Sprite);
                    // The playback state is set anew for the copy: the position follows the image
                    // index and the direction is forward.
                    c->m_sequencePos = c->m_imageIndex;
                    c->m_sequenceDir = 1;
                    e = c;
                    break;
                }
                case eLayerElementType_Tilemap: {
                    auto* src = static_cast<const CLayerTilemapElement*>(se);
                    auto* c = CopyFields<CLayerTilemapElement>(se, eLayerElementType_Tilemap);
                    c->m_mask = 0x7FFFFFFF;
                    // The copy gets its own array below, even where the source's cells lie in the
                    // game data. Until then m_pTiles still points at the source's cells, because
                    // CopyFields copied the pointer.
                    c->m_tilesInData = false;
                    const std::size_t cells =
                        src->m_pTiles ? static_cast<std::size_t>(src->m_mapWidth) * src->m_mapHeight : 0;
                    c->m_pTiles = cells ? new TileData[cells] : nullptr;
                    if (cells) std::memcpy(c->m_pTiles, src->m_pTiles, cells * sizeof(TileData));
                    e = c;
                    break;
                }
                case eLayerElementType_ParticleSystem: {
                    auto* c = static_cast<CLayerParticleElement*>(GetNewElement(eLayerElementType_ParticleSystem));
                    c->m_systemID = static_cast<const CLayerParticleElement*>(se)->m_systemID;
                    e = c;
                    break;
                }
                case eLayerElementType_Tile: {
                    auto* c = CopyFields<CLayerTileElement>(se, eLayerElementType_Tile);
                    e = c;
                    break;
                }
                case eLayerElementType_Sequence: {
                    auto* c = CopyFields<CLayerSequenceElement>(se, eLayerElementType_Sequence);
                    c->m_changedFlags = 0;
                    e = c;
                    break;
                }
                default: break;
            }
            if (!e) continue;
            // Id and name are set before the element enters the room, so the copy goes in under
            // the source's id. They belong to the base part, which CopyFields does not take from
            // the source.
            e->m_id = se->m_id;
            e->m_pName = se->m_pName;
            InsertElement(d, l, e, false);
        }
        // The layer is linked at the end of the list and entered in the lookup by hand, which
        // keeps the order of the source's list.
        LayerList_LinkAfter(d, d->m_pLayerLast, l);
        d->m_LayerLookup.Insert(l->m_id, l);
    }
}

// Reads what SerialiseRoomLayer wrote. The layer stays loose, outside any room, until the whole
// record has been read, so a broken record leaves the room as it was. A null buffer returns false
// without a message.
bool CLayerManager::DeSerialiseRoomLayers(CRoom* room, IBuffer* buffer, std::string& error) {
    if (!buffer) return false;
    CSavedReader r(buffer, "saved layer");
    CLayer* layer = GetNewLayer();
    layer->m_id = r.I32();
    layer->m_pName = r.OwnedText();
    layer->m_depth = r.I32();
    layer->m_xoffset = r.F32();
    layer->m_yoffset = r.F32();
    layer->m_hspeed = r.F32();
    layer->m_vspeed = r.F32();
    layer->m_visible = r.Flag();
    layer->m_dynamic = r.Flag();
    RValue begin{}, end{}, effect{};
    // Scripts come back as plain numbers and the effect as an integer. They are held in locals and
    // put on the layer only after the record has proved readable.
    begin.kind = end.kind = eRValueKind_number;
    begin.val = r.I32();
    end.val = r.I32();
    effect.kind = eRValueKind_int32;
    effect.v32 = r.I32();
    layer->m_shaderID = r.I32();
    // Background, tilemap, sprite and tile elements follow, each list behind its count; the
    // smallest record of each kind bounds its count.
    const std::int32_t backgrounds = r.Count("backgrounds", 13 * 4);
    for (std::int32_t i = 0; i < backgrounds && r.Ok(); ++i) {
        auto* b = new SLayerBackground;
        b->visible = r.Flag();
        b->foreground = r.Flag();
        b->index = r.I32();
        b->htiled = r.Flag();
        b->vtiled = r.Flag();
        b->xscale = r.F32();
        b->yscale = r.F32();
        b->stretch = r.Flag();
        b->blend = static_cast<std::uint32_t>(r.I32());
        b->alpha = r.F32();
        b->imageIndex = r.F32();
        b->imageSpeed = r.F32();
        b->speedType = r.I32();
        auto* e = static_cast<CLayerBackgroundElement*>(GetNewElement(eLayerElementType_Background));
        e->m_pBackground = b;
        // The room data names a layer's background after the layer, and that name is how
        // "layer_background_get_id" finds it; the record does not carry it, so the first
        // background takes it again.
        if (i == 0 && layer->m_pName) e->m_pName = LoadedElementName(layer->m_pName);
        AddLoadedElement(nullptr, layer, e);
    }
    // Seven 4-byte fields (tileset, x, y, width, height, animation frame and mask) and at least
    // one byte for the name, since even an empty text has its end mark: 29 bytes.
    const std::int32_t tilemaps = r.Count("tilemaps", 7 * 4 + 1);
    for (std::int32_t i = 0; i < tilemaps && r.Ok(); ++i) {
        auto* e = static_cast<CLayerTilemapElement*>(GetNewElement(eLayerElementType_Tilemap));
        // Joined to the layer before its fields are read, so that leaving the loop early still
        // lets DropLoadedLayer release it.
        AddLoadedElement(nullptr, layer, e);
        e->m_backgroundIndex = r.I32();
        // "layer_tilemap_get_id" finds a tilemap by this name.
        e->m_pName = LoadedElementName(r.Text());
        e->m_x = r.F32();
        e->m_y = r.F32();
        const std::int32_t width = r.I32(), height = r.I32();
        e->m_animationFrame = r.F32();
        if (!r.Ok()) break;
        if (width < 0 || height < 0 || std::int64_t{width} * height * 4 + 4 > r.Left()) {
            r.Fail("a tilemap of " + std::to_string(width) + " x " + std::to_string(height) +
                   " cells does not fit the saved layer");
            break;
        }
        e->m_mapWidth = width;
        e->m_mapHeight = height;
        const std::size_t cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        // An empty map gets an array of one zeroed tile, so m_pTiles is not null. Saving it again
        // still writes 0 x 0, because SerialiseRoomLayer also tests the sizes.
        e->m_pTiles = new TileData[cells ? cells : 1]();
        for (std::size_t c = 0; c < cells; ++c) e->m_pTiles[c] = r.U32();
        e->m_mask = r.U32();
    }
    const std::int32_t sprites = r.Count("sprites", 10 * 4);
    for (std::int32_t i = 0; i < sprites && r.Ok(); ++i) {
        auto* e = static_cast<CLayerSpriteElement*>(GetNewElement(eLayerElementType_Sprite));
        e->m_spriteIndex = r.I32();
        e->m_imageSpeed = r.F32();
        e->m_speedType = r.I32();
        e->m_xscale = r.F32();
        e->m_yscale = r.F32();
        e->m_angle = r.F32();
        e->m_blend = static_cast<std::uint32_t>(static_cast<std::int32_t>(r.U32()));
        e->m_alpha = r.F32();
        e->m_x = r.F32();
        e->m_y = r.F32();
        AddLoadedElement(nullptr, layer, e);
    }
    // Thirteen fields of 4 bytes make 52 bytes a tile, so 520 bytes left can hold no more than 10
    // tiles.
    const std::int32_t tiles = r.Count("tiles", 13 * 4);
    for (std::int32_t i = 0; i < tiles && r.Ok(); ++i) {
        auto* e = static_cast<CLayerTileElement*>(GetNewElement(eLayerElementType_Tile));
        e->m_visible = r.Flag();
        e->m_index = r.I32();
        e->m_x = r.F32();
        e->m_y = r.F32();
        e->m_width = r.I32();
        e->m_height = r.I32();
        e->m_xscale = r.F32();
        e->m_yscale = r.F32();
        e->m_kept = r.F32();
        e->m_blend = r.U32();
        e->m_alpha = r.F32();
        e->m_xo = r.I32();
        e->m_yo = r.I32();
        AddLoadedElement(nullptr, layer, e);
    }
    // One check serves all the lists: a failed reader ends the loop it happens in and keeps the
    // later loops from starting.
    if (!r.Ok()) {
        error = "saved layer " + std::to_string(layer->m_id) + ": " + r.Error();
        DropLoadedLayer(layer);
        return false;
    }

    layer->SetBeginScript(&begin);
    layer->SetEndScript(&end);
    SetLayerEffect(layer, &effect);
    // Comes after both scripts are set, since the test looks at the layer's own values.
    if (layer->HasBeginScript() || layer->HasEndScript()) EnsureLayerScriptInstance();
    if (!room) return true;
    // The elements read so far hang on the loose layer in reverse order; they join the room in
    // the order they were saved, each with a new id.
    std::vector<CLayerElementBase*> read;
    // With A, B, C saved, the loose list is C, B, A. Walking back from its last element gives A,
    // B, C again.
    for (CLayerElementBase* e = layer->m_elements.last; e; e = e->m_blink) read.push_back(e);
    // The list is emptied before the layer enters the room, so each element is added once, by the
    // loop below, and the count starts from 0.
    layer->m_elements = SLayerElementList{};
    InsertLayerIntoRoom(room, layer);
    for (CLayerElementBase* e : read) {
        // The links and the layer still describe the loose list. They are cleared so that
        // AddNewElement receives an element that is on no list.
        e->m_flink = e->m_blink = nullptr;
        e->m_layer = nullptr;
        AddLoadedElement(room, layer, e);
    }
    return true;
}
