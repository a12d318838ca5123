// Vector sprites of a game's data whose shapes are filled with the bitmaps they carry (JPEG with
// and without the payload's shared tables, JPEG with a separate alpha plane, PNG and GIF),
// drawn by the draw builtins headless on the real back end and compared with a stored image
// (tolerance 2), and at the centre of every image quarter with the colour it was made from.
#include <zlib.h>

#include <array>
#include <cstdlib>

#include "../../library/library_test_support.h"
#include "../../render_backend/backend_test_util.h"
#include "imagefix/codec_writers.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/builtins/sprites/sprite_draw_builtins.h"
#include "zarnith/sprites/vector_sprite.h"
#include "zarnith/value/function_registry.h"

namespace {

using backendtest::ResetBackEnd;
using databuild::VectorFill;
using databuild::VectorItem;
using databuild::SVectorRecord;
using gputest::Image;
using gputest::Rgba;
using libtest::Call;
using libtest::Num;

constexpr int kSize = 64;
constexpr int kSide = 16;  // every image and every filled square, in pixels
const std::uint32_t kBackground = Rgba(40, 40, 40);

// The four quarter colours (top left, top right, bottom left, bottom right) of each image;
// JPEG-friendly: flat 8 x 8 blocks.
using Quarters = std::array<std::array<std::uint8_t, 4>, 4>;
const Quarters kShared = {{{230, 40, 40, 255}, {40, 200, 60, 255}, {40, 60, 220, 255}, {240, 240, 240, 255}}};
const Quarters kJpeg = {{{240, 200, 40, 255}, {40, 200, 200, 255}, {200, 40, 200, 255}, {20, 20, 20, 255}}};
const Quarters kAlpha = {{{250, 120, 20, 255}, {250, 120, 20, 96}, {20, 120, 250, 255}, {20, 120, 250, 96}}};
const Quarters kPng = {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 0}}};
const Quarters kGif = {{{255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}, {0, 0, 0, 0}}};
const Quarters kPlain = {{{120, 220, 120, 255}, {220, 120, 120, 255}, {120, 120, 220, 255}, {220, 220, 120, 255}}};

int Quarter(int x, int y) { return (y >= kSide / 2 ? 2 : 0) + (x >= kSide / 2 ? 1 : 0); }

std::vector<std::uint8_t> Samples(const Quarters& q, int channels) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            out.insert(out.end(), q[Quarter(x, y)].begin(), q[Quarter(x, y)].begin() + channels);
    return out;
}

std::vector<std::uint8_t> Jpeg(const Quarters& q) {
    return imagefix::EncodeJPEG(Samples(q, 3).data(), kSide, kSide, 3, 100, false);
}

// A whole JPEG cut into the shared form: its quantisation and Huffman tables between a start
// and an end marker, and the rest of the stream without them.
void SplitTables(const std::vector<std::uint8_t>& jpeg, std::vector<std::uint8_t>* tables,
                 std::vector<std::uint8_t>* image) {
    *tables = {0xFF, 0xD8};
    *image = {0xFF, 0xD8};
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xDA) break;  // the scan runs to the end
        const std::size_t end = at + 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        std::vector<std::uint8_t>* to = marker == 0xDB || marker == 0xC4 ? tables : image;
        to->insert(to->end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.begin() + std::ptrdiff_t(end));
        at = end;
    }
    tables->insert(tables->end(), {0xFF, 0xD9});
    image->insert(image->end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.end());
}

std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& bytes) {
    uLongf size = compressBound(uLong(bytes.size()));
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, bytes.data(), uLong(bytes.size())), Z_OK);
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> Gif(const Quarters& q) {
    imagefix::SGIFDescription gif;
    gif.screenWidth = gif.screenHeight = kSide;
    for (const auto& c : q) gif.globalColours.push_back({c[0], c[1], c[2]});
    imagefix::SGIFFrame frame;
    frame.width = frame.height = kSide;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) frame.indices.push_back(std::uint8_t(Quarter(x, y)));
    frame.hasControl = true;
    frame.controlFlags = 1;
    frame.transparentIndex = 3;
    gif.frames = {frame};
    return imagefix::EncodeGIF(gif);
}

VectorItem Bitmap(int id, int type, std::vector<std::uint8_t> blob1, std::vector<std::uint8_t> blob2 = {}) {
    VectorItem b;
    b.kind = 2;
    b.id = id;
    b.bitmapType = type;
    b.width = b.height = kSide;
    b.blobs[0] = std::move(blob1);
    b.blobs[1] = std::move(blob2);
    return b;
}

// A square of `kSide` pixels at (x, y) whose fill maps `texels` image texels over its side.
VectorItem Square(int bitmapId, int fillKind, float texels) {
    databuild::VectorMesh m;
    m.fill = 0;
    const float s = kSide * 20.0f;
    m.points = {0, 0, s, 0, s, s, 0, s};
    m.triangles = {0, 1, 2, 0, 2, 3};
    VectorFill fill;
    fill.type = 3;
    fill.bitmapKind = fillKind;
    fill.bitmapId = bitmapId;
    fill.matrix[0] = fill.matrix[4] = texels / s;  // twips to texels
    databuild::VectorSubshape sub;
    sub.fills = {fill};
    sub.meshes = {m};
    VectorItem item;
    item.id = 100 + bitmapId;
    item.subshapes = {sub};
    return item;
}

SVectorRecord Place(int item, int depth, float x, float y) {
    SVectorRecord r;
    r.item = item;
    r.depth = depth;
    r.matrix[2] = x * 20;
    r.matrix[5] = y * 20;
    return r;
}

// A kind-1 entry whose one frame shows the shapes at the pixel positions given.
databuild::Sprite VectorSprite(const char* name, std::vector<VectorItem> bitmaps, std::vector<VectorItem> shapes,
                               const std::vector<std::pair<float, float>>& at, std::vector<std::uint8_t> tables) {
    databuild::Sprite sp;
    sp.name = name;
    sp.kind = 1;
    sp.hasVector = true;
    sp.width = sp.height = kSize;
    sp.bboxRight = sp.bboxBottom = kSize - 1;
    databuild::Vector& v = sp.vector;
    v.version = 7;  // the images travel in the payload
    v.jpegTables = std::move(tables);
    v.items = std::move(bitmaps);
    const int first = int(v.items.size());
    v.items.insert(v.items.end(), shapes.begin(), shapes.end());
    v.bounds[1] = v.bounds[3] = kSize * 20;
    v.frames.resize(1);
    for (std::size_t i = 0; i < at.size(); ++i)
        v.frames[0].records.push_back(Place(first + int(i), int(i) + 1, at[i].first, at[i].second));
    return sp;
}

class VectorBitmapPixels : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (Function_FindBuiltin("draw_self") < 0) SpriteDraw_InitFunctions();
        ASSERT_TRUE(backendtest::StartPixelFrame(kSize, kBackground));
        GR_SetViewBounds(0, 0, kSize, kSize, 0);
        g_MatricesDirty = true;
    }
    void TearDown() override {
        Sprite_ClearAll();
        Texture_FreeAll();
        GR_Shutdown();
        ResetBackEnd();
        g_DrawState = SDrawState();
        LibraryTest::TearDown();
    }
    // The sprites read by the SPRT reader from a file our builder writes.
    void Load(const std::vector<databuild::Sprite>& sprites) {
        databuild::Project p;
        p.header.majorVersion = 2;
        p.sprites = sprites;
        std::string why;
        databuild::Layout layout;
        ASSERT_TRUE(databuild::Build(p, &m_bytes, &why, &layout)) << why;
        ASSERT_TRUE(SPRT_Load(SWadView{m_bytes.data(), std::uint32_t(m_bytes.size())}, layout.chunkBody["SPRT"],
                              layout.chunkSize["SPRT"], 2, why))
            << why;
    }
    std::vector<std::uint8_t> m_bytes;
};

// The quarter centres of an image drawn at (x, y), `scale` wide and `scale` high per texel and
// `repeats` times across, over the background.
void ExpectQuarters(const Image& frame, const char* what, const Quarters& q, int x, int y, int tolerance,
                    float xscale = 1, int repeats = 1, std::uint32_t tint = 0xFFFFFF) {
    const int step = int(kSide * xscale) / repeats;
    for (int i = 0; i < 4; ++i) {
        const int px = x + (i % 2 ? 3 : 1) * step / 4, py = y + (i / 2 ? 3 : 1) * kSide / repeats / 4;
        // Blended by the image's alpha, the frame's alpha too.
        std::uint32_t c[4];
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t drawn = k < 3 ? q[i][k] * ((tint >> (8 * k)) & 0xFF) / 255 : q[i][3];
            const std::uint32_t back = (kBackground >> (8 * k)) & 0xFF;
            c[k] = (drawn * q[i][3] + back * (255 - q[i][3]) + 127) / 255;
        }
        EXPECT_TRUE(gputest::Near(frame.At(std::uint32_t(px), std::uint32_t(py)), Rgba(c[0], c[1], c[2], c[3]), tolerance))
            << what << " quarter " << i << " at (" << px << ", " << py << ")";
    }
}

TEST_F(VectorBitmapPixels, EachEmbeddedImageKindFillsItsShape) {
    std::vector<std::uint8_t> tables, abbreviated;
    SplitTables(Jpeg(kShared), &tables, &abbreviated);
    const std::vector<std::uint8_t> withAlpha = Samples(kAlpha, 4);
    std::vector<std::uint8_t> alphaPlane;
    for (std::size_t i = 3; i < withAlpha.size(); i += 4) alphaPlane.push_back(withAlpha[i]);
    const std::vector<std::uint8_t> png = imagefix::EncodePNGRGBA(Samples(kPng, 4).data(), kSide, kSide);
    // The PNG repeats twice each way (a wrapping fill); the others clamp.
    const databuild::Sprite shared = VectorSprite(
        "spr_shared",
        {Bitmap(1, 0, abbreviated), Bitmap(2, 1, Jpeg(kJpeg)), Bitmap(3, 2, Jpeg(kAlpha), Deflate(alphaPlane)),
         Bitmap(4, 3, png), Bitmap(5, 4, Gif(kGif))},
        {Square(1, 1, kSide), Square(2, 1, kSide), Square(3, 3, kSide), Square(4, 0, 2 * kSide), Square(5, 1, kSide)},
        {{0, 0}, {20, 0}, {40, 0}, {0, 20}, {20, 20}}, tables);
    // The same type without shared tables: the image's own.
    const databuild::Sprite plain =
        VectorSprite("spr_plain", {Bitmap(1, 0, Jpeg(kPlain))}, {Square(1, 2, kSide)}, {{0, 0}}, {});
    Load({shared, plain});
    for (int sprite = 0; sprite < 2; ++sprite) {
        const CSprite* s = Sprite_Data(sprite);
        ASSERT_NE(s, nullptr);
        for (int i = 0; i < s->m_numVectorItems; ++i) {
            if (s->m_vectorItems[i].kind != eVectorItem_Bitmap) continue;
            EXPECT_GE(s->m_vectorItems[i].texture, 0) << "sprite " << sprite << " bitmap " << i;
        }
    }

    Eval(Call("draw_sprite", {Num(0), Num(0), Num(0), Num(0)}));
    Eval(Call("draw_sprite", {Num(1), Num(0), Num(40), Num(20)}));
    // Twice as wide, tinted yellow: the texels times the colour.
    Eval(Call("draw_sprite_ext", {Num(1), Num(0), Num(0), Num(40), Num(2), Num(1), Num(0), Num(0x00FFFF), Num(1)}));
    const Image frame = backendtest::GrabFrame(kSize, kSize);

    ExpectQuarters(frame, "shared tables", kShared, 0, 0, 10);
    ExpectQuarters(frame, "JPEG", kJpeg, 20, 0, 10);
    ExpectQuarters(frame, "JPEG with alpha", kAlpha, 40, 0, 10);
    ExpectQuarters(frame, "PNG", kPng, 0, 20, 2, 1, 2);
    ExpectQuarters(frame, "GIF", kGif, 20, 20, 2);
    ExpectQuarters(frame, "JPEG, own tables", kPlain, 40, 20, 10);
    ExpectQuarters(frame, "tinted", kPlain, 0, 40, 10, 2, 1, 0x00FFFF);
    EXPECT_TRUE(gputest::MatchesExpected(frame, "vector_bitmaps", ZARNITH_SPRITES_BUILTINS_EXPECTED_DIR));
}

}  // namespace
