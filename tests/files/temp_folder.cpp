/*
 * Gives a test a private folder tree and puts the process back afterwards. Create makes the tree,
 * saves the current folder and two environment variables, points them into the tree and then sets
 * up the global game-folder state; Remove undoes this and deletes the tree. The two must be
 * paired, because what they change belongs to the whole process. The other helpers hold no state.
 */
#include "temp_folder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "zarnith/files/game_folders.h"
#include "zarnith/files/load_save.h"

namespace fs = std::filesystem;

void TempSandbox::Create() {
    std::string pattern = (fs::temp_directory_path() / "zarnith-files-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Canonical, so that it compares equal to the current folder as the system reports it.
    m_root = fs::canonical(pattern).string();
    m_oldCwd = fs::current_path().string();
    // The value is copied because the setenv below may invalidate getenv's pointer; the flag tells
    // an unset variable from an empty one.
    if (const char* h = std::getenv("HOME")) {
        m_hadHome = true;
        m_oldHome = h;
    }
    if (const char* x = std::getenv("XDG_DATA_HOME")) {
        m_hadXdg = true;
        m_oldXdg = x;
    }
    ::setenv("HOME", (m_root + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root + "/xdg").c_str(), 1);
    fs::create_directories(GameDir());
    std::ofstream(GameDir() + "/data.win", std::ios::binary) << "FORM";
    fs::current_path(GameDir());

    GameFolders_Reset();
    FileAllowList_Clear(FileAllowList_Read());
    FileAllowList_Clear(FileAllowList_Write());
    GameFolders_SetDataFile((GameDir() + "/data.win").c_str());
    GameFolders_SetGameName("TestGame");
}

void TempSandbox::Remove() {
    fs::current_path(m_oldCwd);
    if (m_hadHome) ::setenv("HOME", m_oldHome.c_str(), 1);
    else ::unsetenv("HOME");
    if (m_hadXdg) ::setenv("XDG_DATA_HOME", m_oldXdg.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    GameFolders_Reset();
    FileAllowList_Clear(FileAllowList_Read());
    FileAllowList_Clear(FileAllowList_Write());
    std::error_code ec;
    // Make everything removable again (tests leave read-only entries behind).
    for (auto it = fs::recursive_directory_iterator(m_root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Changing permissions follows links, so a link is skipped lest its target outside the
        // tree be altered. A folder becomes readable here before the increment descends into it.
        if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_root, ec);
}

void SandboxTest::WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool SandboxTest::ReadFile(const std::string& path, std::string* content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    *content = ss.str();
    return true;
}

bool SandboxTest::Exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

void SandboxTest::MakeDirs(const std::string& path) { fs::create_directories(path); }

std::string RunShellCommand(const std::string& command, int* status) {
    std::string output;
    *status = -1;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    // Reached only after the output is read to its end; pclose then waits for the command and
    // yields its wait status.
    const int raw = ::pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}
