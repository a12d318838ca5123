// Texture groups and the load manager over the recording back end: pages of on-demand groups read
// from their files over frames, status, fallback lending, cancelling, refusals, page file names,
// and synchronous requests that can never finish.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../files/temp_folder.h"
#include "imagefix/codec_writers.h"
#include "imagefix/qoif_writer.h"
#include "zarnith/foundation/job_manager.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/files/load_save.h"
#include "zarnith/graphics/embedded_images.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/render_backend/recording/recording.h"

namespace {

// Jobs the test runs when it chooses: a read "in flight" is one still in this list.
std::vector<std::pair<TLoadSaveJobFunction, void*>> g_jobs;
std::int64_t DeferJob(TLoadSaveJobFunction job, void* data) {
    g_jobs.emplace_back(job, data);
    return std::int64_t(g_jobs.size());
}
void RunJobs() {
    std::vector<std::pair<TLoadSaveJobFunction, void*>> jobs;
    jobs.swap(g_jobs);
    for (auto& [job, data] : jobs) job(data);
}

// The bytes standing for the game-data file: images there are never freed with their texture.
std::string g_gameData;
bool InGameData(const void* p) {
    const char* c = static_cast<const char*>(p);
    return c >= g_gameData.data() && c < g_gameData.data() + g_gameData.size();
}

class TextureGroups : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        Texture_ResetTable();
        g_Recording.Clear();
        TextureLoadManager_Create();
        LoadSave_SetJobQueue(DeferJob);
        Texture_SetGameDataTest(InGameData);
    }
    void TearDown() override {
        RunJobs();
        TextureLoadManager_Destroy();
        LoadSave_SetJobQueue(nullptr);
        EMBI_FreeAll();
        TextureGroup_FreeAll();
        Texture_FreeAll();
        Texture_SetGameDataTest(nullptr);
        g_gameData.clear();
        EXPECT_EQ(g_Recording.textures, 0);
        SandboxTest::TearDown();
    }
    static std::string Png(int w, int h) {
        std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 0x40);
        std::vector<std::uint8_t> png = imagefix::EncodePNGRGBA(rgba.data(), w, h);
        return std::string(png.begin(), png.end());
    }
    // Group 0: "Level2", pages in "tex/Level2_<n>.dat"; one page per entry of fileNumbers.
    std::vector<int> MakeGroup(const std::vector<int>& fileNumbers, int loadType = 1) {
        STextureGroup g;
        g.name = "Level2";
        g.directory = "tex";
        g.extension = ".dat";
        g.loadType = loadType;
        g.loaded = loadType == 0;
        std::vector<int> ids;
        for (std::size_t i = 0; i < fileNumbers.size(); ++i) {
            STXTREntry e;
            e.width = 64, e.height = 32;
            e.fileNumber = fileNumbers[i];
            ids.push_back(Texture_LoadTXTREntry(int(i), e));
            g.textures.push_back(std::int32_t(i));
        }
        g.chunkTextureCount = std::int32_t(g.textures.size());
        g_TextureGroups.groups = {g};
        TextureGroup_RemapTextures();
        TextureGroup_AssignPages();
        return ids;
    }
    static int Status() { return TextureGroup_GetStatus(0); }
    static std::vector<int> StatusOverFrames(int frames) {
        std::vector<int> seen;
        for (int i = 0; i < frames; ++i) {
            RunJobs();
            g_pTextureLoadManager->Update();
            seen.push_back(Status());
        }
        return seen;
    }
};

TEST_F(TextureGroups, PageFilesLoadOverFramesWithTheirStatus) {
    MakeDirs(GameDir() + "/tex");
    WriteFile(GameDir() + "/tex/Level2_3.dat", Png(20, 10));
    WriteFile(GameDir() + "/tex/Level2_4.dat", Png(8, 8));
    const std::vector<int> ids = MakeGroup({3, 4});
    ASSERT_EQ(Status(), 0);
    ASSERT_EQ(g_TextureTable.pages[std::size_t(ids[0])]->group, 0);

    // Queued, not done: false although the load runs.
    EXPECT_FALSE(g_pTextureLoadManager->LoadGroup(0, false, true));
    EXPECT_EQ(Status(), 1);
    EXPECT_FALSE(g_pTextureLoadManager->LoadGroup(0, false, true)) << "a second request while one is queued";
    EXPECT_EQ(g_pTextureLoadManager->groupRequests.size(), 1u);
    // Read, texture made, finished; then the group request ends.
    EXPECT_EQ(StatusOverFrames(4), (std::vector<int>{1, 1, 2, 2}));
    EXPECT_TRUE(g_pTextureLoadManager->groupRequests.empty());
    EXPECT_TRUE(g_pTextureLoadManager->pageRequests.empty());
    const STexturePage* p = Texture_Find(ids[0]);
    ASSERT_TRUE(p && p->texture && !p->borrowed);
    EXPECT_EQ(p->width, 20);
    EXPECT_FLOAT_EQ(p->texelWidth, 1.0f / 20);
    EXPECT_EQ(p->texture->textureId, ids[0]);

    // The GPU copies: fetched as soon as the back end has made the last one, before the requests end.
    EXPECT_FALSE(g_pTextureLoadManager->LoadGroup(0, true, true));
    EXPECT_EQ(StatusOverFrames(4), (std::vector<int>{2, 3, 3, 3}));
    EXPECT_FALSE(g_pTextureLoadManager->LoadGroup(0, true, true)) << "nothing left to do";
    EXPECT_TRUE(g_pTextureLoadManager->groupRequests.empty());

    // The back end tells the group whenever a copy goes or comes, whoever asked for it.
    GR_D3D_FlushTexture(Texture_Find(ids[1])->texture);
    EXPECT_EQ(Status(), 2);
    GR_D3D_PrefetchTexture(Texture_Find(ids[1])->texture);
    EXPECT_EQ(Status(), 3);

    // Unloading gives the pages back without image, ready to load again.
    EXPECT_TRUE(g_pTextureLoadManager->UnloadGroup(0));
    EXPECT_EQ(Texture_Find(ids[0])->texture, nullptr);
    EXPECT_EQ(Status(), 0);
}

// Fetched pages are decoded by a job worker (run here by hand, so each frame is seen); the main
// thread then makes the texture and uploads the worker's pixels as its GPU copy. Without workers
// the page is made as a plain load and its copy fetched after.
TEST_F(TextureGroups, FetchedPagesDecodeOnAWorkerThenOnlyUpload) {
    const std::string png = Png(20, 10);
    const std::vector<std::uint8_t> rgba(6 * 4 * 4, 0x80);
    const std::vector<std::uint8_t> qoif = imagefix::EncodeQOIF(rgba.data(), 6, 4);
    struct Case {
        const char* name;
        std::string file;
        bool workers;
        bool cancel;             // cancelled while the worker decodes
        std::vector<int> states; // the page request's state after each frame; -1 gone
        const char* upload;      // the upload call expected, or null
        int status;              // the group's status at the end
        int loadError;
    };
    const Case cases[] = {
        {"png", png, true, false, {2, 4, 4, 8, -1}, "UploadDecodedTexture 20 10", 3, 0},
        {"compact form", std::string(qoif.begin(), qoif.end()), true, false, {2, 4, 4, 8, -1},
         "UploadDecodedTexture 6 4", 3, 0},
        {"damaged png", png.substr(0, 40), true, false, {2, 4, 4, -1}, nullptr, 0, -1},
        {"cancelled", png, true, true, {2, 4, 4, 9, -1}, nullptr, 0, 0},
        {"no workers", png, false, false, {2, 5, 7, 8, -1}, nullptr, 3, 0},
    };
    MakeDirs(GameDir() + "/tex");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(GameDir() + "/tex/Level2_0.dat", c.file);
        const std::vector<int> ids = MakeGroup({0});
        JobManager pool(1);  // a worker never started: its jobs run when the test says
        JobManager* previous = g_pJobManager;
        if (c.workers) g_pJobManager = &pool;
        g_Recording.calls.clear();
        g_pTextureLoadManager->LoadGroup(0, true, true);
        std::vector<int> states;
        for (std::size_t frame = 0; frame < c.states.size(); ++frame) {
            if (frame == 3) {
                if (c.cancel) g_pTextureLoadManager->CancelGroupRequests(0, true);
                if (c.workers) {
                    EXPECT_TRUE(pool.Worker(0)->RunOne()) << "the decode job";
                }
            }
            RunJobs();
            g_pTextureLoadManager->Update();
            const auto& pages = g_pTextureLoadManager->pageRequests;
            states.push_back(pages.empty() ? -1 : pages[0]->state);
            // The decode starts only once the main thread has the file bytes.
            if (frame == 1 && c.workers) {
                EXPECT_EQ(pool.Worker(0)->Queued(), 1u);
            }
        }
        // State 6 passes within the frame that takes the worker's result.
        EXPECT_EQ(states, c.states);
        StatusOverFrames(2);  // the group request sees its pages and ends
        EXPECT_TRUE(g_pTextureLoadManager->groupRequests.empty());
        bool uploaded = false, prefetched = false;
        for (const std::string& call : g_Recording.calls) {
            uploaded |= c.upload && call == c.upload;
            prefetched |= call == "PrefetchTexture";
        }
        EXPECT_EQ(uploaded, c.upload != nullptr) << g_Recording.Text();
        EXPECT_EQ(prefetched, !c.workers);
        EXPECT_EQ(Status(), c.status);
        const STexturePage* p = Texture_Find(ids[0]);
        EXPECT_EQ(p->loadError, c.loadError);
        EXPECT_EQ(p->texture != nullptr, c.status == 3);
        g_pJobManager = previous;
        Texture_FreeAll();
    }
}

TEST_F(TextureGroups, DrawingAPageLendsTheFallbackUntilItsGroupIsIn) {
    MakeDirs(GameDir() + "/tex");
    WriteFile(GameDir() + "/tex/Level2_0.dat", Png(16, 16));
    const std::vector<int> ids = MakeGroup({0});
    const std::string fallbackPng = Png(2, 2);
    void* fallbackBlob = MEM_ALLOC(fallbackPng.size());  // the texture's, freed with it
    std::memcpy(fallbackBlob, fallbackPng.data(), fallbackPng.size());
    const int lender = Texture_CreateFromImageBlob(fallbackBlob, int(fallbackPng.size()));
    STexturePageEntry entry{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, std::int16_t(lender)};
    g_EmbeddedImages.images = {{"my_fallbacktexture", &entry}};
    g_EmbeddedImages.fallback = &g_EmbeddedImages.images[0];

    STexturePage* p = Texture_Get(ids[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->borrowed);
    EXPECT_EQ(p->texture, Texture_Find(lender)->texture);
    EXPECT_EQ(Status(), 1) << "drawing queued the whole group";
    EXPECT_EQ(Texture_GetBackend(ids[0]), nullptr) << "a lent texture is not the page's own";
    Texture_Get(ids[0]);
    EXPECT_EQ(g_pTextureLoadManager->groupRequests.size(), 1u) << "asked again, not queued again";

    StatusOverFrames(6);
    EXPECT_FALSE(p->borrowed);
    EXPECT_NE(p->texture, Texture_Find(lender)->texture);
    EXPECT_EQ(Texture_Get(ids[0]), p);

    // With implicit loading off nothing is queued; a "__QV__" group still loads.
    g_pTextureLoadManager->UnloadGroup(0);
    g_pTextureLoadManager->implicitLoading = 0;
    EXPECT_EQ(Texture_Get(ids[0]), p);
    EXPECT_TRUE(p->borrowed);
    EXPECT_TRUE(g_pTextureLoadManager->groupRequests.empty());
    g_EmbeddedImages.fallback = nullptr;
    p->texture = nullptr, p->borrowed = 0;
    EXPECT_EQ(Texture_Get(ids[0]), nullptr) << "nothing to lend: nothing to draw";
    p->internalGroup = 1;
    Texture_Get(ids[0]);
    EXPECT_EQ(g_pTextureLoadManager->groupRequests.size(), 1u);
}

TEST_F(TextureGroups, CancellingDiscardsReadsInFlight) {
    MakeDirs(GameDir() + "/tex");
    WriteFile(GameDir() + "/tex/Level2_1.dat", Png(4, 4));
    const std::vector<int> ids = MakeGroup({1});
    g_pTextureLoadManager->LoadGroup(0, true, true);
    g_pTextureLoadManager->Update();  // the read is started, its job not run yet
    ASSERT_EQ(g_jobs.size(), 1u);
    g_pTextureLoadManager->CancelGroupRequests(0, true);
    StatusOverFrames(3);
    EXPECT_TRUE(g_pTextureLoadManager->pageRequests.empty());
    EXPECT_TRUE(g_pTextureLoadManager->groupRequests.empty());
    EXPECT_EQ(Texture_Find(ids[0])->texture, nullptr);
    EXPECT_EQ(Status(), 0);
}

TEST_F(TextureGroups, SynchronousRequestsEndEvenWhenPagesNeverLoad) {
    struct Case {
        const char* what;
        std::vector<int> files;  // file numbers; only file 5 exists
        bool extraId;            // the list also names a texture id beyond the table
        bool loaded;
    };
    const Case cases[] = {
        {"all present", {5}, false, true},
        {"a file missing", {5, 6}, false, false},
        {"an id outside the table", {5}, true, false},
    };
    MakeDirs(GameDir() + "/tex");
    WriteFile(GameDir() + "/tex/Level2_5.dat", Png(4, 4));
    for (const Case& c : cases) {
        Texture_FreeAll();
        const std::vector<int> ids = MakeGroup(c.files);
        if (c.extraId) g_TextureGroups.groups[0].textures.push_back(999);
        EXPECT_EQ(g_pTextureLoadManager->LoadGroup(0, true, false), c.loaded) << c.what;
        EXPECT_TRUE(g_pTextureLoadManager->groupRequests.empty()) << c.what;
        EXPECT_TRUE(g_pTextureLoadManager->pageRequests.empty()) << c.what;
        EXPECT_NE(Texture_Find(ids[0])->texture, nullptr) << c.what;
        if (c.files.size() > 1) {
            EXPECT_EQ(Texture_Find(ids[1])->loadError, -1) << c.what;
            EXPECT_TRUE(g_TextureGroups.groups[0].failed) << c.what;
        }
    }
}

TEST_F(TextureGroups, RefusalsAndUnknownGroups) {
    g_gameData = Png(4, 4);
    STXTREntry e;
    e.image = reinterpret_cast<const std::uint8_t*>(g_gameData.data());
    e.imageSize = std::uint32_t(g_gameData.size());
    const int id = Texture_LoadTXTREntry(0, e);
    STextureGroup inFile;
    inFile.name = "Default";
    inFile.loaded = 1;
    inFile.textures = {id};
    g_TextureGroups.groups = {inFile};
    EXPECT_FALSE(g_pTextureLoadManager->UnloadGroup(0)) << "is in WAD";
    EXPECT_NE(Texture_Find(id)->texture, nullptr);
    for (int g : {-1, 1}) {
        EXPECT_FALSE(g_pTextureLoadManager->UnloadGroup(g));
        EXPECT_FALSE(g_pTextureLoadManager->LoadGroup(g, false, true));
        EXPECT_EQ(TextureGroup_GetStatus(g), -1);
    }
    EXPECT_TRUE(g_pTextureLoadManager->groupRequests.empty());
    int index = -1;
    EXPECT_EQ(TextureGroup_Find("Default", &index), &g_TextureGroups.groups[0]);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(TextureGroup_Find("default"), nullptr);
    EXPECT_EQ(TextureGroup_FindByTexture(id), &g_TextureGroups.groups[0]);
}

TEST_F(TextureGroups, PageFileNamesComeFromTheGroupAndStayInTheGameFolders) {
    struct Case {
        const char* name;
        const char* directory;
        const char* extension;
        int group;  // -1: the page has no group
        std::string expected;
    };
    const Case cases[] = {
        {"Level2", "tex", ".dat", 0, "tex/Level2_3.dat"},
        {"Level2", "", ".dat", 0, "Level2_3.dat"},
        {"Level2", nullptr, nullptr, 0, "Level2_3"},
        {"Level2", "tex", ".dat", -1, "texture_7.qvtex"},
        {"Level2", "../outside", ".dat", 0, ""},
        {"Level2", "/etc", ".dat", 0, ""},
        {"../up", nullptr, nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        STextureGroup g;
        g.name = c.name, g.directory = c.directory, g.extension = c.extension;
        g_TextureGroups.groups = {g};
        STexturePage page;
        page.group = c.group;
        page.fileNumber = 3;
        page.txtrIndex = 7;
        EXPECT_EQ(TextureGroup_PageFileName(page), c.expected) << c.name << " " << (c.directory ? c.directory : "-");
    }
}

TEST_F(TextureGroups, ThePageFileInTheSaveAreaWins) {
    MakeDirs(GameDir() + "/tex");
    MakeDirs(SaveDir() + "tex");
    WriteFile(GameDir() + "/tex/Level2_2.dat", Png(8, 8));
    WriteFile(SaveDir() + "tex/Level2_2.dat", Png(12, 6));
    const std::vector<int> ids = MakeGroup({2});
    EXPECT_TRUE(g_pTextureLoadManager->LoadGroup(0, false, false));
    EXPECT_EQ(Texture_Find(ids[0])->width, 12);
}

}  // namespace
