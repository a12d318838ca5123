// Tests that run the real launch in process on a game our builder makes from a project folder:
// the sandbox, the game file in its game folder, and the launch's records reset afterwards.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/platform/process.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/launch_services.h"

class LaunchSandboxTest : public SandboxTest {
protected:
    void TearDown() override {
        platform::CrashSignals_Uninstall();
        g_LaunchServices = SLaunchServices{};
        g_CommandLine = SCommandLineSettings{};
        SandboxTest::TearDown();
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
