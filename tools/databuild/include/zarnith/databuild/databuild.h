// Our game-data file builder: writes "FORM" files exactly as the runtime's loader reads them,
// from an in-memory project or from a project folder (a manifest plus code files).
//
// Layout choices the loader shares (docs/data-file.md):
//   - STRG offsets point at an entry's u32 length word; the text follows it. Every other name
//     offset (code, function, variable, script, header, constant, language texts) points at the
//     text itself, which the builder places inside STRG entries.
//   - Variable references name the instruction word (the operand after it is rewritten);
//     function references name the operand word from bytecode version 15 on, the instruction
//     word before. Chain distances are counted from the reference and always point forward.
// Test files set the header's debugger-disabled byte unless a test asks otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zarnith/databuild/vector_payload.h"

namespace databuild {

struct Header {
    std::uint8_t debugDisabled = 1;
    int bytecodeVersion = 17;
    std::string fileName = "game";
    std::string configName = "Default";
    std::string projectName = "Game";
    std::string displayName = "Game";
    std::int32_t lastInstanceId = 100000;
    std::int32_t lastTileId = 10000000;
    std::int32_t gameId = 1;
    std::uint8_t guid[16] = {};
    std::uint32_t majorVersion = 2;
    std::int32_t windowWidth = 640;
    std::int32_t windowHeight = 480;
    std::uint32_t flags = 2;
    std::uint32_t reserved[5] = {};
    std::uint64_t rollbackValue = 0;
    std::uint32_t version11Low = 0, version11High = 0;
    std::uint64_t functionGroups = ~std::uint64_t{0};
    std::uint32_t version13Value = 0;
    std::int32_t debuggerPort = 6502;
    std::vector<std::int32_t> roomOrder;
    float gameSpeed = 60.0f;  // written for major version 2 and version 14 and later
};

struct Options {
    bool newLayout = true;
    std::int32_t layoutVersion = 2;
    std::uint32_t bits = (1u << 4) | (1u << 9);
    std::uint32_t windowColour = 0xFFFFFF;
    std::vector<std::pair<std::string, std::string>> constants;
};

struct Language {
    std::string name, region;
    std::vector<std::string> texts;
};

struct Languages {
    std::vector<std::string> entryNames;
    std::vector<Language> languages;
};

struct TexturePage {
    std::uint32_t flags = 0;       // bit 0: may be reduced by the texture global scale
    std::uint32_t mipLevels = 0;
    std::int32_t width = 0, height = 0;
    std::int32_t fileNumber = 0;   // names the page file of an on-demand group
    std::vector<std::uint8_t> image;  // PNG or compact form; empty: no image at all
    bool external = false;         // the image goes to its own page file, not into the data file
};

// TGIN entry; textures are TXTR indices.
struct TextureGroup {
    std::string name;
    std::string directory;   // empty: none
    std::string extension;   // empty: none
    std::int32_t loadType = 0;  // 0 in the data file, 1 separate page files
    std::vector<std::int32_t> textures, sprites, skeletons, fonts, tilesets;
};

// EMBI entry: a name and a TPAG index (-1: no entry).
struct EmbeddedImage {
    std::string name;
    std::int32_t tpag = -1;
};

// 22 bytes of signed 16-bit values; page is the TXTR index.
struct TexturePageEntry {
    std::int16_t x = 0, y = 0, width = 0, height = 0, xOffset = 0, yOffset = 0, cropWidth = 0, cropHeight = 0,
                 frameWidth = 0, frameHeight = 0, page = 0;
};

struct SVariableRef {
    std::uint32_t position;  // byte position of the instruction word in the code's block
    std::string name;
    std::int32_t scope = -1;     // scope kind written to VARI (version 15 and later)
    std::int32_t variableId = 0;
};

struct SFunctionRef {
    std::uint32_t position;  // byte position of the "call" instruction word
    std::string name;
};

struct Code {
    std::string name;
    std::vector<std::uint32_t> words;
    std::vector<std::string> strings;  // ".s" operands index this list; merged into STRG
    std::vector<SVariableRef> variables;
    std::vector<SFunctionRef> functions;
    std::uint16_t locals = 0;
    std::uint16_t argsWord = 0;
    int sharesBlockOf = -1;       // version 15: a function inside that code's block
    std::uint32_t startOffset = 0;
    std::vector<std::string> localNames;
    std::map<std::uint32_t, int> sourceLines;  // assembled code: each instruction's byte position and source line
};

struct Script {
    std::string name;
    std::uint32_t codeIndex = 0;
    bool empty = false;  // a slot with offset 0
};

// One event of an object type: its code is the CODE entry codeIndex; -1 writes the event
// without an action (no code).
struct SObjectEvent {
    std::int32_t type = 0;
    std::int32_t subtype = 0;
    std::int32_t codeIndex = -1;
};

// One OBJT entry. Physics fields are written from bytecode version 6, friction, awake and
// kinematic from version 9.
struct Object {
    std::string name;
    bool empty = false;  // a slot with offset 0
    std::uint32_t sprite = 0xFFFFFFFFu;
    bool visible = true, managed = false, solid = false, persistent = false;
    std::int32_t depth = 0;
    std::int32_t parent = -1;
    std::int32_t mask = -1;
    bool physics = false, sensor = false, awake = true, kinematic = false;
    std::int32_t shape = 1;  // 0 circle, 1 box, 2 polygon
    std::int32_t group = 0;
    float density = 0.5f, restitution = 0.1f, linearDamping = 0.1f, angularDamping = 0.1f, friction = 0.2f;
    std::vector<std::pair<float, float>> points;
    std::vector<SObjectEvent> events;
};

// One PATH entry.
struct PathPoint {
    float x = 0, y = 0, speed = 100;
};
struct Path {
    std::string name;
    bool empty = false;  // a slot with offset 0
    std::int32_t kind = 0;  // 1 smooth
    bool closed = false;
    std::int32_t precision = 4;
    std::vector<PathPoint> points;
};

// One TMLN entry: moments with their step and the CODE entry of their action (-1 writes a
// moment with an empty action list; -2 writes action-list offset 0).
struct STimeLineMoment {
    std::int32_t step = 0;
    std::int32_t codeIndex = -1;
};
struct TimeLine {
    std::string name;  // empty writes name offset 0
    bool empty = false;
    std::vector<STimeLineMoment> moments;
};

// SEQN: sequences, their tracks (every kind), tags, embedded curves and keyframes. Text fields
// left empty write offset 0 where the layout allows it.
struct SSeqCurvePoint {
    float posx = 0, value = 0;
    float handles[4] = {};
};
struct SSeqCurveChannel {
    std::string name;
    std::int32_t curveType = 0, iterations = 16;
    std::vector<SSeqCurvePoint> points;
};
struct SSeqCurve {
    std::vector<SSeqCurveChannel> channels;
};
// One channel record; which fields are written depends on the track kind:
// message events: texts (n = their count); moments: texts (n = their count, each written);
// audio: ints[0..2]; bool, graphic, instance, sequence, sprite frames: ints[0]; colour: ints[0]
// (the colour), curve flag and ints[1] (curve index); real: value, curve flag and ints[1];
// string: texts[0]; text: texts[0], ints[0] (wrap), ints[1] (alignment), ints[2] (font).
struct SSeqChannel {
    std::int32_t channel = 0;
    std::vector<std::string> texts;
    std::int32_t ints[3] = {};
    float value = 0;
    bool hasCurve = false;  // real, colour: an embedded curve record follows
    SSeqCurve curve;
};
struct SSeqKeyframe {
    float position = 0, length = 1;
    bool stretch = false, disabled = false;
    std::vector<SSeqChannel> channels;
};
// ACRV: an animation curve asset (an empty name writes offset 0).
struct SAnimCurveAsset {
    bool empty = false;  // a slot with offset 0
    std::string name;
    SSeqCurve curve;
};
struct SSeqCurveEntry {
    std::string typeName = "ZNAnimCurve";  // any other name writes no curve record
    SSeqCurve curve;
};
struct SSeqTrack {
    std::string typeName = "ZNGraphicTrack";  // the kind after a two-letter prefix; empty: offset 0
    std::string name;
    std::int32_t subType = 0, traits = 0;
    bool flag = false;
    std::vector<std::pair<std::int32_t, std::int32_t>> tags;  // kind and, for kind 0, the linked id
    std::vector<SSeqCurveEntry> curves;
    std::vector<SSeqTrack> subTracks;
    std::int32_t interpolation = 0;  // real and colour tracks
    std::vector<SSeqKeyframe> keyframes;
};
struct Sequence {
    bool empty = false;  // a slot with offset 0
    std::string name;
    std::int32_t loopmode = 0;
    float playbackSpeed = 30;
    std::int32_t playbackSpeedType = 0;
    float length = 0;
    std::int32_t xorigin = 0, yorigin = 0;
    float volume = 1;
    std::vector<SSeqKeyframe> messages;
    std::vector<SSeqTrack> tracks;
    std::vector<std::pair<std::int32_t, std::string>> eventFunctions;  // event number, function name
    std::vector<SSeqKeyframe> moments;
};

// One SPRT entry. entryVersion -1 writes the unversioned layout (frame count in the head);
// 0 and up the versioned one: playback fields for header major version 2 and later, the
// sequence offset from entry version 2, the nine-slice offset from 3. frames are TPAG indices
// (-1 writes offset 0); masks are written as given, each ceil(width / 8) x height bytes.
struct NineSlice {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = false;
    std::int32_t tileModes[5] = {};
};
struct Sprite {
    std::string name;
    bool empty = false;  // a slot with offset 0
    std::int32_t width = 1, height = 1;
    std::int32_t bboxLeft = 0, bboxRight = 0, bboxBottom = 0, bboxTop = 0;
    bool transparent = true, smooth = false, preload = true;
    std::int32_t bboxMode = 0;
    std::int32_t collisionKind = 1;  // 1 precise, 2 rotated rectangle
    std::int32_t xOrigin = 0, yOrigin = 0;
    std::int32_t entryVersion = 1;
    std::int32_t kind = 0;  // 0 bitmap, 1 vector, 2 skeleton
    float playbackSpeed = 30;
    std::int32_t playbackSpeedType = 0;
    std::vector<std::int32_t> frames;
    std::vector<std::vector<std::uint8_t>> masks;
    bool hasSequence = false;  // entry version 2 and later: an embedded sequence
    Sequence sequence;         // written when hasSequence
    bool hasNineSlice = false;  // entry version 3 and later
    NineSlice nineSlice;
    std::vector<std::uint8_t> payload;  // kind 1 and 2: written as the payload, as given
    // Kind 1 with hasVector: the payload version (vector.version), from 8 the frames as its page
    // entries, then the vector data; payload is not written.
    bool hasVector = false;
    Vector vector;
};
// One atlas page of a skeleton payload: its encoded image (PNG) and the size it declares.
struct SSkeletonPage {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> image;
};
// A kind-2 payload of version 0 to 3 for Sprite::payload, its two texts scrambled as the
// runtime expects. Versions 0 and 1 take the first page only.
std::vector<std::uint8_t> SkeletonPayload(std::uint32_t version, const std::string& json, const std::string& atlas,
                                          const std::vector<SSkeletonPage>& pages);
// One BGND entry; tile fields are written for header major version 2 with tilesetVersion 2 on.
struct Background {
    std::string name;
    bool empty = false;
    bool transparent = false, smooth = false, preload = false;
    std::int32_t tpag = -1;  // TPAG index; -1 writes offset 0
    std::int32_t tilesetVersion = 2;
    std::int32_t tileWidth = 0, tileHeight = 0, tileBorderX = 0, tileBorderY = 0, tileColumns = 0;
    std::int32_t framesPerTile = 0, tileCount = 0;
    std::int64_t frameTime = 0;
    std::vector<std::uint32_t> tileIds;  // tileCount x framesPerTile
};
// One SOND entry; its data is entry `dataIndex` of its group's AUDO chunk.
struct Sound {
    bool empty = false;  // an empty slot (offset 0)
    std::string name = "snd";
    std::int32_t kind = 101;  // 101 a WAVE in memory, 1 to 100 streamed from a file, 102/103 compressed
    std::string fileName;     // empty: offset 0
    float volume = 1;
    std::int32_t group = 0;
    std::int32_t dataIndex = 0;
};
// One AUDO entry: a whole sound file; `absent` writes offset 0.
struct SAudioEntry {
    std::vector<std::uint8_t> bytes;
    bool absent = false;
};
// One FONT entry, in the layout of the header's bytecode version (17 and later: a float size and
// the two ascender fields). Glyph records (16 bytes and 4 per kerning pair) follow the entry in
// the chunk, in the order given (the runtime expects them sorted by character).
struct SFontKerning {
    std::int16_t other = 0, amount = 0;
};
struct FontGlyph {
    std::uint16_t character = 0;
    std::int16_t x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0;
    std::vector<SFontKerning> kerning;
};
struct Font {
    std::string name;      // empty writes name offset 0
    bool empty = false;    // a slot with offset 0
    std::string faceName;  // empty writes offset 0
    float size = 12;
    bool bold = false, italic = false;
    std::uint32_t rangeWord = 32;  // first | charset << 16 | (anti-alias + 1) << 24
    std::int32_t last = 127;
    std::int32_t tpag = -1;        // TPAG index; -1 writes offset 0
    float scaleX = 1, scaleY = 1;
    std::int32_t ascenderOffset = 0, ascender = 0;
    std::vector<FontGlyph> glyphs;
};
// SHDR: each stage is a reflection blob (buffers, variables, samplers, inputs around the byte
// code), or the build tool's error text in place of a stage that did not compile.
struct SShaderBuffer {
    std::string name;
    std::int32_t slot = 0;  // register
    std::int32_t size = 16;  // bytes
};
struct SShaderVariable {
    std::string name;
    std::int32_t buffer = 0;  // index among the stage's buffers
    std::int32_t offset = 0, size = 16, kind = 3, columns = 4, rows = 1, elements = 0;
};
struct ShaderSampler {
    std::string name;
    std::int32_t slot = 0;
};
struct ShaderInput {
    std::string semantic;
    std::int32_t index = 0;
};
struct SShaderStage {
    bool present = true;
    std::string errorText;  // not empty: the slot holds this text instead of a blob
    std::vector<SShaderBuffer> buffers;
    std::vector<SShaderVariable> variables;
    std::vector<ShaderSampler> samplers;
    std::vector<ShaderInput> inputs;
    std::string assembly;                // shader-model 4/5 assembly (tools/dxbcasm) for the byte code
    std::vector<std::uint8_t> byteCode;  // used when there is no assembly
};
struct Shader {
    bool empty = false;  // an empty slot (offset 0)
    std::string name = "shader";
    std::int32_t type = 1;
    std::int32_t version = -1;  // extra-block version; -1: none (bit 31 clear)
    std::vector<std::string> attributes;
    SShaderStage vertex, pixel;  // slots 7 and 8
};
// The reflection blob of a stage, as the SHDR entry's slot holds it (byte code assembled).
bool ShaderBlob(const SShaderStage& stage, std::vector<std::uint8_t>* out, std::string* error);

// EXTN: packages of files with their functions, and options. An empty text is written as
// offset 0.
struct SExtensionFunction {
    std::string name, externalName;
    std::int32_t id = 0, kind = 12, resultType = 2;  // types: 1 a text, 2 a number
    std::vector<std::int32_t> argumentTypes;
    bool absent = false;  // a zero offset in the list
};
struct SExtensionFile {
    std::string name, initFunction, finalFunction;
    std::int32_t kind = 1;
    std::vector<SExtensionFunction> functions;
    bool absent = false;
};
struct SExtensionOption {
    std::string name, value;
    std::int32_t type = 2;  // 0 a boolean, 1 a number, 2 a text
    bool absent = false;
};
struct SExtensionPackage {
    std::string label, name, third;
    std::vector<SExtensionFile> files;
    std::vector<SExtensionOption> options;
    bool absent = false;  // an empty slot
};

struct SRawChunk {
    std::string id;  // four letters
    std::vector<std::uint8_t> body;
};

// ROOM: every record is written inside the chunk, 4-aligned, after the entry that names it.
struct RoomBackground {
    std::int32_t visible = 0, foreground = 0, index = -1, x = 0, y = 0, tileH = 1, tileV = 1, hspeed = 0, vspeed = 0,
                 stretch = 0;
    bool absent = false;  // written as a zero offset in the list
};

struct SRoomView {
    std::int32_t visible = 0, x = 0, y = 0, width = 640, height = 480, portX = 0, portY = 0, portWidth = 640,
                 portHeight = 480, hborder = 32, vborder = 32, hspeed = -1, vspeed = -1, object = -1;
    bool absent = false;
};

struct SRoomInstance {
    std::int32_t x = 0, y = 0, object = 0, id = 0, creationCode = -1;
    float xscale = 1, yscale = 1, imageSpeed = 1;
    std::int32_t imageIndex = 0;
    std::uint32_t colour = 0xFFFFFFFF;
    float angle = 0;
    std::int32_t preCreateCode = -1;
};

struct RoomTile {
    std::int32_t x = 0, y = 0, background = 0, left = 0, top = 0, width = 16, height = 16, depth = 0, id = 0;
    float xscale = 1, yscale = 1;
    std::uint32_t colour = 0xFFFFFFFF;
};

// A sprite or sequence record of an assets layer (the same 44-byte shape).
struct SRoomLayerAsset {
    std::string name;
    std::int32_t index = 0, x = 0, y = 0;
    float xscale = 1, yscale = 1;
    std::uint32_t colour = 0xFFFFFFFF;
    float speed = 1;
    std::int32_t speedType = 0;
    float position = 0, angle = 0;  // image index (sprite) or head position (sequence)
};

struct SRoomLayerEffectParam {
    std::int32_t type = 0;  // 0 a float, 1 a colour, 2 a text
    std::string name, value;
};

// A filter or effect definition: its name and JSON text (FEDS).
struct EffectDefinition {
    std::string name, json;
};

struct SRoomLayer {
    std::string name;
    std::int32_t id = 0, kind = 2, depth = 0;  // kind: 1 background, 2 instances, 3 assets, 4 tiles, 6 effect
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    std::uint32_t visible = 1, effectsEnabled = 1;
    std::string effectType;  // empty: no effect
    std::vector<SRoomLayerEffectParam> effectParams;
    // background (kind 1)
    std::uint32_t bgVisible = 1, bgForeground = 0;
    std::int32_t bgSprite = -1;
    std::uint32_t bgTileH = 0, bgTileV = 0, bgStretch = 0, bgColour = 0xFFFFFFFF;
    float bgImageIndex = 0, bgImageSpeed = 0;
    std::int32_t bgSpeedType = 0;
    std::vector<std::int32_t> instanceIds;  // kind 2
    std::vector<RoomTile> tiles;            // kind 3
    std::vector<SRoomLayerAsset> sprites, sequences;
    std::int32_t tileset = -1, mapWidth = 0, mapHeight = 0;  // kind 4
    std::vector<std::uint32_t> cells;                        // mapWidth x mapHeight words
};

struct Room {
    bool empty = false;  // an empty slot (offset 0)
    std::string name = "room";
    std::string caption;  // empty: offset 0
    std::int32_t width = 640, height = 480, speed = 30;
    std::uint32_t persistent = 0, colour = 0xC0C0C0, showColour = 1;
    std::int32_t creationCode = -1;
    std::uint16_t flags = 0;  // bit 0 views enabled, 1 clear view background, 2 keep the display
    std::int16_t formatVersion = 2;  // layer list from 2 on, sequence list from 3 on
    std::vector<RoomBackground> backgrounds;
    std::vector<SRoomView> views;
    std::vector<SRoomInstance> instances;
    std::vector<RoomTile> tiles;
    std::uint32_t physics = 0;
    float gravityX = 0, gravityY = 10, pixelsToMetres = 0.1f;
    std::vector<SRoomLayer> layers;
    std::vector<std::int32_t> sequences;  // stored sequence indices (format version 3 and later)
};

// TAGS: the known tag texts and each tagged asset's key (kind << 24 | index) with its tags.
struct Tags {
    bool write = false;
    std::uint32_t version = 1;
    std::vector<std::string> tags;
    std::vector<std::pair<std::int32_t, std::vector<std::string>>> assets;
};

struct Project {
    Header header;
    bool hasOptions = true;
    Options options;
    bool hasLanguages = false;
    Languages languages;
    std::vector<std::string> strings;  // STRG entries beyond those the code adds
    std::vector<TexturePage> pages;
    std::vector<TexturePageEntry> tpag;
    bool writeTextures = false;        // TPAG and TXTR chunks even when empty
    std::vector<TextureGroup> textureGroups;  // TGIN when not empty
    std::vector<EmbeddedImage> embeddedImages;  // EMBI when not empty
    std::vector<Code> codes;
    std::vector<Script> scripts;
    std::vector<std::uint32_t> globalInit;
    std::vector<std::uint32_t> gameEnd;
    std::vector<std::string> features;
    std::vector<Object> objects;
    bool writeObjects = false;          // OBJT even when there are no objects
    std::vector<Room> rooms;
    bool writeRooms = false;  // a ROOM chunk even when there are no rooms
    std::vector<Path> paths;
    std::vector<TimeLine> timelines;
    std::vector<Sprite> sprites;
    std::vector<Background> backgrounds;
    std::vector<Font> fonts;
    std::vector<Shader> shaders;  // SHDR when not empty
    std::vector<Sequence> sequences;  // SEQN when not empty
    std::vector<SAnimCurveAsset> animCurves;  // ACRV (after SEQN) when not empty
    std::vector<EffectDefinition> effects;  // FEDS when not empty
    std::vector<SExtensionPackage> extensions;  // EXTN when not empty
    Tags tags;
    std::vector<Sound> sounds;             // SOND when not empty
    std::vector<std::string> audioGroups;  // AGRP names when not empty (entry 0: the main file)
    std::vector<SAudioEntry> audio;         // AUDO of the game-data file when not empty
    std::vector<SRawChunk> extraChunks;  // written after the others
};

// Where the builder put things (file offsets), for tests that damage a file on purpose.
struct Layout {
    std::map<std::string, std::uint32_t> chunkBody;  // by id
    std::map<std::string, std::uint32_t> chunkSize;
    std::vector<std::uint32_t> codeBlock;            // per code
    std::vector<std::uint32_t> stringEntry;          // STRG entry offsets (at the length word)
    std::map<std::string, std::uint32_t> stringIndex;  // STRG index of every text
    std::vector<std::uint32_t> objectEntry;          // OBJT entry per object (0 for an empty slot)
    std::vector<std::uint32_t> objectEventTypes;     // where each entry's event-type count lies
    std::vector<std::uint32_t> roomEntry;            // per room, 0 for an empty slot
    std::vector<std::uint32_t> pathEntry;            // PATH entry per path (0 for an empty slot)
    std::vector<std::uint32_t> timelineEntry;        // TMLN entry per time-line (0 for an empty slot)
    std::vector<std::uint32_t> spriteEntry;          // SPRT entry per sprite (0 for an empty slot)
    std::vector<std::uint32_t> backgroundEntry;      // BGND entry per background (0 for an empty slot)
    std::vector<std::uint32_t> soundEntry;           // SOND entry per sound (0 for an empty slot)
    std::vector<std::uint32_t> audioEntry;           // AUDO entry per sound file, at its length word
    std::vector<std::uint32_t> audioGroupEntry;      // AGRP entry per group
    std::vector<std::uint32_t> sequenceEntry;        // SEQN entry per sequence (0 for an empty slot)
    std::vector<std::uint32_t> animCurveEntry;       // ACRV entry per curve (0 for an empty slot)
    std::vector<std::uint32_t> fontEntry;            // FONT entry per font (0 for an empty slot)
    std::vector<std::vector<std::uint32_t>> fontGlyph;  // glyph records per font
    std::vector<std::uint32_t> shaderEntry;          // SHDR entry per shader (0 for an empty slot)
    std::vector<std::uint32_t> shaderVertexBlob;     // slot-7 blob per shader (0 when absent)
    std::vector<std::uint32_t> shaderPixelBlob;      // slot-8 blob per shader
};

// Builds the whole file. False with a message for a project it cannot write (unknown
// chunk-id length, references outside their code, a chain distance that does not fit).
bool Build(const Project& project, std::vector<std::uint8_t>* out, std::string* error, Layout* layout = nullptr);

// The page files of external pages, named as the runtime looks them up: "<dir>/<group>_<file
// number><extension>" (or without the folder) for a page an on-demand group lists, else
// "texture_<index>.qvtex".
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> PageFiles(const Project& project);

// "audiogroup<g>.dat": a FORM whose first chunk is AUDO (body at byte 16) holding `entries`.
std::vector<std::uint8_t> AudioGroupFile(const std::vector<SAudioEntry>& entries);

// Reads a project folder: "project.txt" (see docs/data-file.md) and the files it names.
bool LoadProject(const std::string& folder, Project* project, std::string* error);

// Code from our own word notation, one instruction per line:
//   words 0xC0050000 0x00000000         raw words
//   var   <name> [scope] [id]           the last instruction word refers to this variable
//   call  <name>                        the last instruction word calls this function
//   string <text>                       appended to the code's string list
//   ; comment
bool ParseWords(const std::string& text, Code* code, std::string* error);

// Code from assembly text (the VM assembler's syntax): every variable operand and every
// "call" becomes a named reference. False with the assembler's message on an error, or when
// this build has no assembler.
bool AssembleCode(const std::string& text, Code* code, std::string* error);

}  // namespace databuild
