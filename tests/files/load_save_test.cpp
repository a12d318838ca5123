// Whole-file reads and writes under faults: non-regular files, oversized files, interrupted saves,
// and the asynchronous bundle read.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../foundation/await.h"
#include "temp_folder.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/job_manager.h"
#include "zarnith/foundation/memory_manager.h"

namespace fs = std::filesystem;

// The size starts at 99 so that a failed read which wrote to it would show.
// LoadSave_SaveFileExists and LoadSave_ReadSaveFile take names relative to the save area, while
// LoadSave_OpenFile takes a full path, hence the SaveDir() prefix there.
TEST_F(SandboxTest, FoldersAndPipesAreNotFiles) {
    MakeDirs(SaveDir() + "adir");
    EXPECT_FALSE(LoadSave_SaveFileExists("adir"));
    std::int32_t size = 99;
    EXPECT_EQ(LoadSave_ReadSaveFile("adir", &size), nullptr);
    EXPECT_EQ(size, 99);  // untouched on failure
    EXPECT_EQ(LoadSave_OpenFile((SaveDir() + "adir").c_str(), "rb"), nullptr);
    // Writing over a folder fails instead of replacing it.
    EXPECT_FALSE(LoadSave_WriteSaveFile("adir", "x", 1));
    EXPECT_TRUE(fs::is_directory(SaveDir() + "adir"));

    // Opening a pipe for reading would block until a writer comes: it is refused at once.
    ASSERT_EQ(::mkfifo((SaveDir() + "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(LoadSave_SaveFileExists("pipe"));
    EXPECT_EQ(LoadSave_ReadSaveFile("pipe", &size), nullptr);
    // Opening a pipe for writing can block as well, until a reader comes, so write mode has to be
    // refused before the open.
    EXPECT_EQ(LoadSave_OpenFile((SaveDir() + "pipe").c_str(), "wb"), nullptr);

    EXPECT_EQ(LoadSave_ReadFile((SaveDir() + "missing").c_str(), &size), nullptr);
}

// The size is reported through a 32-bit signed integer, whose largest value is 2147483647. The
// file made here has 1 << 31 = 2147483648 bytes, one more than that, so it is the smallest size
// that no longer fits.
TEST_F(SandboxTest, FilesOfTwoGigabytesAreRefused) {
    MakeDirs(SaveDir());
    const std::string path = SaveDir() + "huge.bin";
    WriteFile(path, "");
    // Sparse: takes no disk space.
    fs::resize_file(path, std::uintmax_t{1} << 31);
    std::int32_t size = 5;
    testing::internal::CaptureStdout();
    void* data = LoadSave_ReadSaveFile("huge.bin", &size);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 5);
    EXPECT_NE(printed.find("too large"), std::string::npos);
}

TEST_F(SandboxTest, InterruptedSaveLeavesTheOldFileWhole) {
    ASSERT_TRUE(LoadSave_WriteSaveFile("game.sav", "old content", 11));

    // Let the kernel cut writes short past 64 bytes, as a full disk would.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write fails with an error instead, and the save code gets to handle it.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. An unprivileged process cannot raise its hard limit again,
    // so changing that one would make the restore below fail.
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<char> big(4096, 'n');
    bool written = LoadSave_WriteSaveFile("game.sav", big.data(), static_cast<std::int64_t>(big.size()));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler belong to the whole process, so both are put back before the checks, where
    // a failed ASSERT would leave the test early.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    std::string content;
    ASSERT_TRUE(ReadFile(SaveDir() + "game.sav", &content));
    EXPECT_EQ(content, "old content");
    // The folder must hold game.sav alone: a failed save leaves no partial or temporary file
    // behind.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(SaveDir())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"game.sav"});
}

namespace {

// Points at the running test's own vector, since the queue function has no parameter for it. It
// must be set before a job is queued and cleared before that vector goes away.
std::vector<std::thread>* g_jobThreads = nullptr;

// Stands in for the job queue by giving each job its own thread. The result is the number of
// threads so far, 1 for the first job, and so never the negative value that means refusal.
std::int64_t ThreadJobQueue(TLoadSaveJobFunction job, void* data) {
    g_jobThreads->emplace_back([job, data] { job(data); });
    return static_cast<std::int64_t>(g_jobThreads->size());
}

struct AsyncResult {
    std::atomic<int> calls{0};
    std::string data;
    std::int32_t size = -1;
    bool gotNull = false;
    std::thread::id thread;
};

// The callback owns the buffer and has to free it. A failed read arrives as a null pointer with
// size 0.
void OnRead(void* data, std::int32_t size, void* user) {
    auto* r = static_cast<AsyncResult*>(user);
    r->gotNull = data == nullptr;
    if (data) r->data.assign(static_cast<char*>(data), static_cast<std::size_t>(size));
    r->size = size;
    r->thread = std::this_thread::get_id();
    MemoryManager::Free(data);
    // Counted last: the atomic increment publishes the plain fields written above to a thread that
    // sees the new count.
    ++r->calls;
}

}  // namespace

TEST_F(SandboxTest, AsyncBundleReadRunsOnAWorker) {
    std::vector<std::thread> threads;
    g_jobThreads = &threads;
    LoadSave_SetJobQueue(ThreadJobQueue);
    WriteFile(GameDir() + "/texture.bin", "pixels");

    AsyncResult found;
    AsyncResult missing;
    EXPECT_TRUE(LoadSave_ReadBundleFileAsync("texture.bin", OnRead, &found));
    // True means only that the job was queued. That the file is missing comes out later, through
    // the callback.
    EXPECT_TRUE(LoadSave_ReadBundleFileAsync("nothing.bin", OnRead, &missing));
    EXPECT_FALSE(LoadSave_ReadBundleFileAsync(nullptr, OnRead, &found));
    EXPECT_FALSE(LoadSave_ReadBundleFileAsync("texture.bin", nullptr, &found));
    // The jobs write into found and missing, so they must have ended before the results are read.
    for (auto& t : threads) t.join();

    EXPECT_EQ(found.calls, 1);
    EXPECT_EQ(found.data, "pixels");
    EXPECT_EQ(found.size, 6);
    EXPECT_NE(found.thread, std::this_thread::get_id());
    EXPECT_EQ(missing.calls, 1);
    EXPECT_TRUE(missing.gotNull);
    EXPECT_EQ(missing.size, 0);

    // A queue that refuses the job makes the call fail, and nothing runs.
    LoadSave_SetJobQueue([](TLoadSaveJobFunction, void*) -> std::int64_t { return -1; });
    AsyncResult refused;
    EXPECT_FALSE(LoadSave_ReadBundleFileAsync("texture.bin", OnRead, &refused));
    EXPECT_EQ(refused.calls, 0);
    // Null brings back the default queue, so that later tests do not reach ThreadJobQueue with its
    // cleared vector pointer.
    LoadSave_SetJobQueue(nullptr);
    g_jobThreads = nullptr;
}

TEST_F(SandboxTest, AsyncBundleReadUsesTheJobWorkersByDefault) {
    WriteFile(GameDir() + "/page.bin", "texture page");
    LoadSave_SetJobQueue(nullptr);
    AsyncResult none;
    EXPECT_FALSE(LoadSave_ReadBundleFileAsync("page.bin", OnRead, &none));  // no workers yet

    JobManager manager(1);
    manager.StartWorkers();
    g_pJobManager = &manager;
    AsyncResult result;
    EXPECT_TRUE(LoadSave_ReadBundleFileAsync("page.bin", OnRead, &result));
    EXPECT_TRUE(testwait::Await([&] { return result.calls.load() > 0; }));
    // The global is cleared before the shutdown, so no new read can be queued on a manager that is
    // stopping, and it does not outlive the local object.
    g_pJobManager = nullptr;
    manager.Shutdown();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.data, "texture page");
    EXPECT_NE(result.thread, std::this_thread::get_id());
}
