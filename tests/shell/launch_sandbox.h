// Tests that run the real launch in process on a game our builder makes from a project folder:
// the sandbox, the game file in its game folder, and the launch's records reset afterwards.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/platform/gpu/window_events.h"
#include "zarnith/platform/process.h"
#include "zarnith/shell/frame_loop.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/launch_trace.h"

class LaunchSandboxTest : public SandboxTest {
protected:
    void TearDown() override {
        platform::CrashSignals_Uninstall();
        platform::gpu::SetWindowEventSource(nullptr);
        g_LaunchTrace = SLaunchTrace{};
        g_CommandLine = SCommandLineSettings{};
        SandboxTest::TearDown();
    }
    // Runs `after` once after each frame of the main loop: the loop pumps the window's events
    // after every frame, and the first pump that sees a new frame count stands for the frame.
    static void AfterEachFrame(void (*after)()) {
        static void (*s_after)() = nullptr;
        static std::int64_t s_seen = 0;
        s_after = after;
        s_seen = g_FrameState.frameCount;
        platform::gpu::SetWindowEventSource([](std::vector<SWindowInput>*) {
            if (g_FrameState.frameCount != s_seen) {
                s_seen = g_FrameState.frameCount;
                s_after();
            }
            return false;
        });
    }
    // The project folder built into GameDir()/fileName.
    void BuildGame(const std::string& folder, const std::string& fileName) {
        databuild::Project project;
        std::string error;
        ASSERT_TRUE(databuild::LoadProject(folder, &project, &error)) << error;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(databuild::Build(project, &bytes, &error)) << error;
        std::ofstream(GameDir() + "/" + fileName, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};
