/*
 * Splits a command line into tokens and turns the options it recognises into fields of one shared
 * settings object, g_CommandLine. A parse first resets part of that object, then walks the text
 * from left to right, and an option that takes a value pulls the next token from the same parser.
 * The tokenizer also records what it reads in g_CommandLine.arguments, so reading a token changes
 * shared state. Going the other way, an argv array can be joined into one line, quoted so that the
 * tokenizer splits it at the same places.
 */
#include "zarnith/shell/command_line.h"

#include <climits>
#include <cstring>

#include "zarnith/foundation/debug_flags.h"
#include "zarnith/foundation/console.h"
#include "zarnith/value/gc.h"

SCommandLineSettings g_CommandLine;

namespace {

// Blanks and control characters. Bytes from 0x80 belong to tokens: they are the UTF-8 of
// non-ASCII names, which must reach the file layer whole.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 32; }

// atoi without its undefined overflow: out-of-range values clamp to the int range.
int ToInt(const std::string& text) {
    // Parsing stops at the first character that is not a digit, so "12ab" gives 12 and an empty
    // token gives 0.
    const char* p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Stopping just past 2147483648 keeps the next multiplication within long long, yet lets
        // "-2147483648" through exactly. "99999999999" stops at 9999999999 and is clamped to
        // INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Keeps only a pointer to the text, which must outlive the parser. Next() returns a reference to
// the one token buffer, overwritten by the following call; at the end of the text it yields an
// empty string.
struct SParser {
    explicit SParser(const char* line) : text(line) {}
    const char* text;
    std::size_t position = 0;
    std::string token;

    bool AtEnd() const { return !text || text[position] == '\0'; }
    const std::string& Next() {
        position = CommandLine_NextToken(position, text, token);
        return token;
    }
};

// Fields not listed here, such as gameFile or trace, keep their values from an earlier parse.
void ResetPerParse(SCommandLineSettings& s) {
    s.codeExecution = true;
    s.debugOverlayFlags = 0;
    s.debug = false;
    s.noNativeCalls = false;
    s.recordInput = false;
    s.playbackInput = false;
    s.noAudio = false;
    s.inAWindow = false;
    s.arguments.clear();
}

// Applies one token; options that take values read them from the parser.
void ApplyOption(const std::string& option, SParser& in, SCommandLineSettings& s) {
    const char* o = option.c_str();
    auto is = [o](const char* name) { return std::strcmp(o, name) == 0; };

    if (is("-debug")) {
        // Only effective before a game file is known: data.win beside the program, or "-game".
        if (s.gameFile.empty()) {
            s.debug = true;
            s.debugOverlayFlags = 2;
            s.physicsAssertReport = true;
        }
    } else if (is("-trace")) {
        s.trace = true;
    } else if (is("-vmtrace")) {
        s.vmTrace = true;
    } else if (is("-ext")) {
        s.noNativeCalls = true;
    } else if (is("-noerrors")) {
        s.showErrorDialogs = false;
        s.noErrors = true;
    } else if (is("-oldexec")) {
        s.codeExecution = false;
    } else if (is("-noaudio")) {
        s.noAudio = true;
    } else if (is("-inawindow")) {
        s.inAWindow = true;
    } else if (is("-minidump")) {
        s.crashDumps = true;
        s.fullMemoryDumps = false;
    } else if (is("-fullminidump")) {
        s.crashDumps = true;
        s.fullMemoryDumps = true;
    } else if (is("-outputdebugstring")) {
        s.outputDebugString = true;
        Console_SetSystemDebugger(true);
    } else if (is("-minidumpdir")) {
        s.minidumpDir = in.Next();
    } else if (is("-game")) {
        // The next token is taken whatever it looks like: "-game -debug" makes "-debug" the file
        // name.
        s.gameFile = in.Next();
    } else if (is("-exit")) {
        s.exitFile = in.Next();
    } else if (is("-dir")) {
        s.dir = in.Next();
    } else if (is("-qvdebugpath")) {
        s.qvdebugPath = in.Next();
    } else if (is("-record")) {
        s.recordInput = true;
        s.inputFile = in.Next();
    } else if (is("-software")) {
        s.software = true;
    } else if (is("-intel")) {
        s.intel = true;
    } else if (is("-audiodebug")) {
        // Added to the bits already set, so "-debug" followed by this gives 0x12 if no game file
        // was known.
        s.debugOverlayFlags |= 0x10;
    } else if (is("-networkdebug")) {
        s.networkDebug = true;
    } else if (is("-vanillaGFX")) {
        s.vanillaGFX = true;
    } else if (is("-playback")) {
        s.playbackInput = true;
        s.inputFile = in.Next();
    } else if (is("-output")) {
        s.outputFile = in.Next();
        Console_SetOutputFile(s.outputFile.c_str());
    } else if (is("-debugoutput")) {
        s.debugOutputFile = in.Next();
        Console_SetDebugOutputFile(s.debugOutputFile.c_str());
    } else if (is("-headless")) {
        s.headless = true;
        // Nothing runs frames headless: collection stays off unless the game asks for it.
        g_GCSettings.m_enabled = false;
        g_GCSettings.m_headless = true;
        s.crashDumps = true;
        s.fullMemoryDumps = false;
    } else if (is("-profiledump")) {
        // Takes two tokens, the file name first and then the frame count.
        s.profileDumpFile = in.Next();
        s.profileDumpFrames = ToInt(in.Next());
    } else if (is("-sleepmargin")) {
        s.sleepMargin = ToInt(in.Next());
        s.sleepMarginGiven = true;
    } else if (is("-multivb")) {
        s.multiVB = true;
    } else if (is("-novb")) {
        s.noVB = true;
    } else if (is("-compresstextures")) {
        s.compressTextures = true;
    } else if (is("-manualvsync")) {
        s.manualVSync = true;
    } else if (is("-nodirectinput")) {
        s.noDirectInput = true;
    } else if (is("-runTest")) {
        s.runTest = true;
    }
}

}  // namespace

// Returns the position just after the token, still on its separator, which the next call skips.
// Null text leaves the position unchanged and the token empty.
std::size_t CommandLine_NextToken(std::size_t position, const char* text, std::string& token) {
    token.clear();
    if (!text) return position;
    while (text[position] != '\0' && IsSeparator(text[position])) ++position;
    // Trailing blanks end here with an empty token that is not recorded, whereas a quoted empty
    // token ("") is.
    if (text[position] == '\0') return position;

    bool quoted = false;
    for (; text[position] != '\0'; ++position) {
        char c = text[position];
        if (c == '"') {
            // Quotes may open or close inside a token: a" b"c reads as "a bc". An unclosed quote
            // runs to the end of the text.
            quoted = !quoted;
            continue;
        }
        if (!quoted && IsSeparator(c)) break;
        if (token.size() < kCommandLineMaxToken) token += c;  // the rest of a longer token is dropped
    }
    // Past the limit a token is still returned to the caller, just not listed.
    if (g_CommandLine.arguments.size() < kCommandLineMaxArguments) g_CommandLine.arguments.push_back(token);
    return position;
}

void CommandLine_Parse(const char* text) {
    SCommandLineSettings& s = g_CommandLine;
    // Must come before the first token is read, since it clears the argument list that the
    // tokenizer fills.
    ResetPerParse(s);
    SParser in{text};
    while (!in.AtEnd()) {
        // Copied: reading an option's value reuses the token.
        std::string option = in.Next();
        ApplyOption(option, in, s);
    }
    // Published after the loop, once every option has had its say; null text therefore sets it to
    // 0.
    g_DebugFlags = s.debugOverlayFlags;
}

std::string CommandLine_FromArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (!argv[i]) continue;
        std::string arg;
        // An empty argument would vanish between blanks, so it is written as "".
        bool needsQuotes = argv[i][0] == '\0';
        for (const char* p = argv[i]; *p; ++p) {
            // The tokenizer has no escape for a quote, and one left in would toggle quoting, so it
            // is dropped: a"b becomes ab.
            if (*p == '"') continue;
            if (IsSeparator(*p)) needsQuotes = true;
            arg += *p;
        }
        if (!line.empty()) line += ' ';
        if (needsQuotes) {
            line += '"';
            line += arg;
            line += '"';
        } else {
            line += arg;
        }
    }
    return line;
}
