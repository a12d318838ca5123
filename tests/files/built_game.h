// Builds a project folder with the data-file builder and runs it in the real program, in the
// sandbox's game folder: what a game prints is what the test reads.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "temp_folder.h"

// The program's output; a build that fails is a test failure, with the builder's message.
inline std::string BuildAndRunGame(const std::string& databuild, const std::string& program,
                                   const std::string& project, const std::string& gameDir) {
    int status = -1;
    const std::string built = RunShellCommand(databuild + " " + project + " " + gameDir + "/data.win 2>&1", &status);
    EXPECT_EQ(status, 0) << built;
    if (status != 0) return "";
    const std::string out = RunShellCommand("cd " + gameDir + " && " + program + " -game data.win 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}
