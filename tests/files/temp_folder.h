// A fresh temporary folder per test, with HOME and XDG_DATA_HOME pointing inside it so that no
// test ever touches the real home, and the file-sandbox state reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

// The folder itself, for fixtures that derive from another fixture.
class TempSandbox {
public:
    void Create();
    void Remove();

    // Root of the temporary folder (no trailing separator).
    const std::string& Root() const { return m_root; }
    // Game folder: Root()/game, holding the game-data file; the current folder while it exists.
    std::string GameDir() const { return m_root + "/game"; }
    // Save area for the game "TestGame": Root()/xdg/TestGame/.
    std::string SaveDir() const { return m_root + "/xdg/TestGame/"; }

private:
    std::string m_root;
    std::string m_oldCwd;
    std::string m_oldHome;
    std::string m_oldXdg;
    bool m_hadHome = false;
    bool m_hadXdg = false;
};

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override { m_sandbox.Create(); }
    void TearDown() override { m_sandbox.Remove(); }

    const std::string& Root() const { return m_sandbox.Root(); }
    std::string GameDir() const { return m_sandbox.GameDir(); }
    std::string SaveDir() const { return m_sandbox.SaveDir(); }

public:
    static void WriteFile(const std::string& path, const std::string& content);
    static bool ReadFile(const std::string& path, std::string* content);
    static bool Exists(const std::string& path);
    static void MakeDirs(const std::string& path);

private:
    TempSandbox m_sandbox;
};

// Runs a shell command and returns what it wrote to its standard output; status receives its
// exit status (-1 when it did not exit).
std::string RunShellCommand(const std::string& command, int* status);
