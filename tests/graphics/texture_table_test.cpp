// The texture table over the recording back end: slots, the pages of TXTR entries and of run-time
// images, their sizes and texel sizes, and what freeing keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefix/codec_writers.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/render_backend/recording/recording.h"

namespace {

// Drives the global texture table through its functions and checks each result twice: in the
// table's own pages and in the calls and live-texture count kept by the recording back end. Every
// test starts from a reset table, which is why expected ids count up from 0. After every test the
// fixture frees all pages and expects no live textures, so a leaked texture fails the test that
// leaked it.
class TextureTable : public ::testing::Test {
protected:
    void SetUp() override {
        Texture_ResetTable();
        // Cleared after the reset, so nothing the reset might record reaches a test.
        g_Recording.Clear();
    }
    void TearDown() override {
        Texture_FreeAll();
        EXPECT_EQ(g_Recording.textures, 0) << "every texture the table owned was freed";
        EXPECT_TRUE(g_TextureTable.pages.empty());
    }
    // Matches a whole recorded line, arguments included, anywhere since the last clear; it says
    // nothing about order or repeats.
    static bool Has(const std::string& call) {
        for (const std::string& c : g_Recording.calls)
            if (c == call) return true;
        return false;
    }
    static std::vector<std::uint8_t> Png(int w, int h) {
        std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 0x80);
        return imagefix::EncodePNGRGBA(rgba.data(), w, h);
    }
};

TEST_F(TextureTable, FreedRunTimeSlotsAreReusedAndTxtrPagesKeepTheirs) {
    const std::vector<std::uint8_t> png = Png(16, 8);
    const int a = Texture_CreateFromImageBlob(png.data(), int(png.size()));
    const int b = Texture_CreateFromImageBlob(png.data(), int(png.size()));
    STXTREntry entry;
    entry.image = png.data();
    entry.imageSize = std::uint32_t(png.size());
    const int page = Texture_LoadTXTREntry(0, entry);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(page, 2);
    // The back-end texture carries its table slot as its id.
    EXPECT_EQ(Texture_GetBackend(b)->textureId, b);

    Texture_Free(b);
    EXPECT_EQ(Texture_Find(b), nullptr);
    Texture_Free(page);
    const STexturePage* kept = Texture_Find(page);
    ASSERT_NE(kept, nullptr) << "a TXTR page keeps its slot";
    EXPECT_EQ(kept->texture, nullptr);
    EXPECT_EQ(kept->width, 16);
    EXPECT_EQ(Texture_Get(page), nullptr) << "without its image it is not drawn";
    // Slots 1 and 2 both lack an image here, but only 1 is free, since 2 still belongs to its TXTR
    // entry. The table therefore stays at three pages.
    EXPECT_EQ(Texture_CreateFromImageBlob(png.data(), int(png.size())), b) << "the lowest free slot";
    EXPECT_EQ(g_TextureTable.pages.size(), 3u);
    // One below the range, one just past the last slot, and one far outside: each is ignored, and
    // the UV width falls back to 1.
    for (int id : {-1, 3, 99}) {
        Texture_Free(id);
        EXPECT_EQ(Texture_Find(id), nullptr);
        EXPECT_EQ(Texture_GetBackend(id), nullptr);
        EXPECT_EQ(Texture_GetWidthUV(id), 1.0f);
    }
}

TEST_F(TextureTable, TxtrEntriesWithAndWithoutTheirImage) {
    const std::vector<std::uint8_t> png = Png(40, 20);
    struct {
        bool inFile;
        std::uint32_t flags, mips;
        int width, height, fileNumber;
        // expected
        int pageW, pageH;
        // Compared as the last argument of the recorded call, where std::to_string turns true into
        // "1". The case without an image never reads it.
        bool scalable;
    } const cases[] = {
        {true, 1, 3, 0, 0, 0, 40, 20, true},
        {true, 0, 0, 0, 0, 0, 40, 20, false},
        {false, 0, 2, 256, 128, 7, 256, 128, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        STXTREntry e;
        e.flags = c.flags;
        e.mipLevels = c.mips;
        e.image = c.inFile ? png.data() : nullptr;
        e.imageSize = c.inFile ? std::uint32_t(png.size()) : 0;
        e.width = c.width, e.height = c.height, e.fileNumber = c.fileNumber;
        // Keeps a call recorded for an earlier case from satisfying this one.
        g_Recording.calls.clear();
        const int id = Texture_LoadTXTREntry(index, e);
        ASSERT_EQ(g_TextureTable.txtrToId.size(), std::size_t(index + 1));
        EXPECT_EQ(g_TextureTable.txtrToId[std::size_t(index)], id);
        const STexturePage* p = Texture_Find(id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->txtrIndex, index);
        EXPECT_EQ(p->fileNumber, c.fileNumber);
        EXPECT_EQ(p->mipLevels, int(c.mips));
        // With an image the size comes from the PNG, 40 x 20, although the entry says 0 x 0;
        // without one the entry's own 256 x 128 is used.
        EXPECT_EQ(p->width, c.pageW);
        EXPECT_EQ(p->textureHeight, c.pageH);
        EXPECT_FLOAT_EQ(p->texelWidth, 1.0f / float(c.pageW));
        if (c.inFile) {
            ASSERT_NE(p->texture, nullptr);
            EXPECT_TRUE(Has("CreateTextureFromImage " + std::to_string(png.size()) + " " + std::to_string(c.scalable)));
            EXPECT_EQ((p->texture->flags & kTexMipmapMark) != 0, c.mips != 0);
            EXPECT_EQ(p->texture->mipCount, int(c.mips));
        } else {
            EXPECT_EQ(p->texture, nullptr) << "an on-demand page starts without an image";
        }
        ++index;
    }
}

TEST_F(TextureTable, RunTimePagesTheirSizesAndUv) {
    // A 100 x 50 image on a 128 x 64 texture spans 100/128 of u.
    const std::vector<std::uint8_t> png = Png(128, 64);
    const int id = Texture_CreateFromImageData(100, 50, png.data(), int(png.size()));
    EXPECT_FLOAT_EQ(Texture_GetWidthUV(id), 100.0f / 128.0f);
    EXPECT_FLOAT_EQ(Texture_GetHeightUV(id), 50.0f / 64.0f);
    // Bare pixels, 4 x 3 x 4 = 48 bytes, rather than an encoded image, so a different back-end
    // call is expected.
    std::vector<std::uint8_t> raw(4 * 3 * 4, 0xFF);
    const int rawId = Texture_CreateFromImageData(4, 3, raw.data(), int(raw.size()));
    EXPECT_TRUE(Has("CreateTextureFromPixels 4 3"));
    EXPECT_EQ(Texture_Find(rawId)->textureWidth, 4);

    // Surfaces: formats 1 and 2 ask for back-end formats 12 and 13; depth while it is enabled.
    g_Recording.calls.clear();
    Texture_CreateRenderTarget(64, 32, true, false, 1);
    Texture_CreateRenderTarget(64, 32, true, false, 2, false);
    Texture_CreateRenderTarget(8, 8, false, false, 0);
    // Comparing the whole text also fixes the order and rules out extra calls. The fourth number
    // drops from 6 to 2 when the last argument is false, and is 0 for the surface whose third
    // argument is false.
    EXPECT_EQ(g_Recording.Text(), "CreateTexture 64 32 0 6 12\nCreateTexture 64 32 0 2 13\nCreateTexture 8 8 0 0 6\n");

    const std::uint8_t alpha[6] = {0, 50, 100, 150, 200, 255};
    const int glyphs = Texture_CreateFromAlpha8(3, 2, alpha);
    ASSERT_GE(glyphs, 0);
    EXPECT_TRUE(Has("SetTextureData 3 2"));
    // A zero width yields -1 instead of a page.
    EXPECT_EQ(Texture_CreateFromAlpha8(0, 2, alpha), -1);
}

TEST_F(TextureTable, FreeingALentPageKeepsTheLendersTexture) {
    const std::vector<std::uint8_t> png = Png(8, 8);
    const int lender = Texture_CreateFromImageBlob(png.data(), int(png.size()));
    const int page = Texture_CreateFromImageBlob(png.data(), int(png.size()));
    STexturePage* p = Texture_Find(page);
    // The page's own texture must go before its pointer is overwritten, or nothing would free it
    // and the count in TearDown would stay above zero.
    GR_D3D_FreeSurface(p->texture);
    p->texture = Texture_GetBackend(lender);
    p->borrowed = 1;
    EXPECT_EQ(Texture_Get(page), nullptr) << "a lent page is not ready";
    // Taken after the page's own texture is gone, so any drop from here on could only be the
    // lender's.
    const int before = g_Recording.textures;
    Texture_Free(page);
    EXPECT_EQ(g_Recording.textures, before) << "the lent texture is not destroyed";
    EXPECT_NE(Texture_GetBackend(lender), nullptr);
}

}  // namespace
