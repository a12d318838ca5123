/*
 * Checks what the shell settles before a game runs: unpacking file names with "@" into folders,
 * finding the data file and its folder, and deciding whether and where the debug server listens.
 * Pure rules are tested with tables of cases, while the unpacking and path tests work on real
 * files in a sandbox. The last test goes through the real start-up path and reads the result from
 * the kernel's socket table. It works on global options and server state, which it puts back at
 * its end.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "zarnith/shell/at_expansion.h"
#include "zarnith/debugger/debug_server.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/debug_server_start.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/options.h"
#include "zarnith/shell/program_folders.h"

namespace fs = std::filesystem;

namespace {

TEST(AtNames, SplitKeepsOnlyNamesWithPlainParts) {
    struct Case {
        const char* name;
        std::vector<std::string> parts;  // empty: left alone
    };
    // A name is split only if it has an "@" and no part is empty, "." or "..". Three dots are an
    // ordinary file name, so "x@..." is split.
    const Case cases[] = {
        {"a@b@c", {"a", "b", "c"}}, {"sprites@hero.png", {"sprites", "hero.png"}},
        {"plain.txt", {}},          {"@lead", {}},
        {"trail@", {}},             {"a@@b", {}},
        {"..@x", {}},               {"a@..@b", {}},
        {"a@.@b", {}},              {"x@...", {"x", "..."}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parts;
        EXPECT_EQ(AtName_Split(c.name, &parts), !c.parts.empty()) << c.name;
        // A refused name must also leave the list empty, not holding the parts found before the
        // bad one.
        EXPECT_EQ(parts, c.parts) << c.name;
    }
}

class AtExpansionTest : public SandboxTest {};

TEST_F(AtExpansionTest, MovesPlainFilesIntoFoldersAndNothingElse) {
    const std::string g = GameDir();
    const std::string outside = Root() + "/outside";
    MakeDirs(outside);
    WriteFile(g + "/d1@d2@f", "moved");
    WriteFile(g + "/d1@g", "moved too");
    WriteFile(g + "/.hidden@x", "hidden");
    WriteFile(g + "/ro@x", "read-only");
    ::chmod((g + "/ro@x").c_str(), 0444);
    MakeDirs(g + "/dir@x");
    WriteFile(g + "/@lead", "");
    WriteFile(g + "/a@..@b", "");
    WriteFile(g + "/taken@f", "new");
    MakeDirs(g + "/taken");
    WriteFile(g + "/taken/f", "old");
    // A link named like a candidate, and a link where a folder would be created.
    WriteFile(outside + "/target", "outside");
    fs::create_symlink(outside + "/target", g + "/link@x");
    // "evil" leads out of the game folder, so moving evil@planted to evil/planted would write into
    // the outside folder.
    fs::create_symlink(outside, g + "/evil");
    WriteFile(g + "/evil@planted", "must stay");

    // The two are d1@d2@f and d1@g. They share the folder d1, so a folder that already exists must
    // not stop a move.
    EXPECT_EQ(Folders_ExpandAtNames(g.c_str()), 2);

    std::string text;
    ASSERT_TRUE(ReadFile(g + "/d1/d2/f", &text));
    EXPECT_EQ(text, "moved");
    EXPECT_TRUE(Exists(g + "/d1/g"));
    EXPECT_FALSE(Exists(g + "/d1@d2@f"));
    for (const char* kept : {"/.hidden@x", "/ro@x", "/dir@x", "/@lead", "/a@..@b", "/taken@f", "/evil@planted"}) {
        EXPECT_TRUE(Exists(g + kept)) << kept;
    }
    ASSERT_TRUE(ReadFile(g + "/taken/f", &text));
    EXPECT_EQ(text, "old");  // never replaced
    EXPECT_TRUE(fs::is_symlink(g + "/link@x"));
    EXPECT_FALSE(Exists(g + "/link"));
    EXPECT_FALSE(Exists(outside + "/planted"));  // the link was not followed
    // No empty folder is left for a skipped file, so the refusal has to come before the folder is
    // created.
    EXPECT_FALSE(Exists(g + "/ro"));
    EXPECT_FALSE(Exists(g + "/.hidden"));
    // Counts the entries of the outside folder: the link's target is still the only one.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST_F(AtExpansionTest, DefaultDataFileAndAbsolutePaths) {
    // The program (the test binary) has no data.win beside it; the working folder has one.
    EXPECT_EQ(Program_FindDefaultDataFile(), GameDir() + "/data.win");
    // From here the working folder has no data.win, so the search finds nothing and relative paths
    // start at the sandbox root.
    fs::current_path(Root());
    EXPECT_EQ(Program_FindDefaultDataFile(), "");
    EXPECT_EQ(Program_MakeAbsolute("game/./x/../data.win"), GameDir() + "/data.win");
    EXPECT_EQ(Program_MakeAbsolute("/abs/d.win"), "/abs/d.win");
    EXPECT_EQ(Program_FolderOf("/a/b/c.win"), "/a/b");
    EXPECT_EQ(Program_FolderOf("/c.win"), "/");
    EXPECT_EQ(Program_FolderOf("c.win"), ".");
    // The name is that of the test program, so it must follow the build target if that is renamed.
    EXPECT_EQ(fs::path(GetProgramPath()).filename(), "shell_launch_tests");
}

TEST(DebugServer, StartRule) {
    struct Case {
        bool disabled, debug, newDebugger, major2;
        bool start, newDebuggerAfter;
    };
    // The disabled flag wins. Without debug the server starts and switches newDebugger on. With
    // debug it starts only if newDebugger or major2 is set, and newDebugger keeps its value.
    const Case cases[] = {
        {true, false, false, true, false, false},  {false, false, false, false, true, true},
        {false, true, false, false, false, false}, {false, true, true, false, true, true},
        {false, true, false, true, true, false},
    };
    for (const Case& c : cases) {
        // The rule may write to the flag, so it gets a copy and not the constant table entry.
        bool newDebugger = c.newDebugger;
        EXPECT_EQ(DebugServer_ShouldStart(c.disabled, c.debug, &newDebugger, c.major2), c.start);
        EXPECT_EQ(newDebugger, c.newDebuggerAfter);
    }
}

TEST(DebugServer, ListensOnLoopbackUnlessOptionsNameAnotherHost) {
    struct Case {
        const char* debugIP;
        const char* address;
        const char* onlyPeer;
    };
    // Loopback names and addresses need no peer check, since the port stays on 127.0.0.1. A real
    // remote host opens the port on each interface, and onlyPeer then narrows it to that host.
    const Case cases[] = {
        {"", "127.0.0.1", ""},
        {"localhost", "127.0.0.1", ""},
        {"127.0.0.5", "127.0.0.1", ""},
        {"192.168.1.20", "0.0.0.0", "192.168.1.20"},
        // Not one host: the peer check would let every address in.
        {"0.0.0.0", "127.0.0.1", ""},
        {"255.255.255.255", "127.0.0.1", ""},
        {"224.0.0.1", "127.0.0.1", ""},
        {"0.1.2.3", "127.0.0.1", ""},
        {"250.1.2.3", "127.0.0.1", ""},
    };
    for (const Case& c : cases) {
        const SDebugListen listen = DebugServer_ListenAddress(c.debugIP);
        EXPECT_EQ(listen.address, c.address) << c.debugIP;
        EXPECT_EQ(listen.onlyPeer, c.onlyPeer) << c.debugIP;
    }
}

// The start-up path with "debugIP=0.0.0.0:PORT": the port is bound to the loopback address only
// (as the kernel's table of listening sockets shows), and the console says why.
TEST(DebugServer, AnyAddressInOptionsStillListensOnLoopbackOnly) {
    const int port = [] {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so the kernel picks a free one, which
        // getsockname reads back. The socket is closed before the server binds the same port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
        ::close(s);
        return int(ntohs(a.sin_port));
    }();
    // With disabled and debug both off, the start rule above starts the server and sets
    // newDebugger, which is why that option is cleared at the end.
    g_GameHeader.debugDisabled = 0;
    g_CommandLine.debug = false;
    g_IniOptions.debugIP = "0.0.0.0";
    g_IniOptions.debugPort = port;
    ::testing::internal::CaptureStdout();
    DebugServer_StartUp();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(g_DebugServer.started);
    EXPECT_NE(out.find("debugIP 0.0.0.0 is not one host: the debug port listens on 127.0.0.1 only"), std::string::npos)
        << out;
    // Local address of every listening TCP socket, as "ADDR:PORT" in hex (the address in network order).
    std::ifstream table("/proc/self/net/tcp");
    std::string line, local;
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        // State 0A is a listening socket. The port is compared with its colon, as in ":1F90" for
        // 8080, at the end of the local address.
        if (state == "0A" && address.size() > 5 && address.substr(address.size() - 5) == portHex) local = address;
    }
    // The bytes 7F 00 00 01 are printed as one little-endian word, giving 0100007F. A port open on
    // each interface would show 00000000.
    EXPECT_EQ(local, std::string("0100007F") + portHex);
    // The socket and the server are taken down before the state is reset, while that state still
    // describes them.
    DebuggerDestroyIPSocket();
    DbgServer_Destroy();
    g_DebugServer = SDebugServerState{};
    g_IniOptions.debugIP.clear();
    g_IniOptions.debugPort = -1;
    g_IniOptions.newDebugger = false;
}

}  // namespace
