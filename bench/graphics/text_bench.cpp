// Glyphs per frame through draw_text as scripts call it: an assembled program makes one call a
// line, in a TrueType font from tools/fontfix 16 pixels high, drawn into a 1280x720 frame and
// presented, on whatever renderer the GPU layer finds (llvmpipe here). "glyphs_at_60fps" is how
// many glyphs fit in a 60 fps frame; bench/graphics/love_text draws the same lines for LÖVE
// (compare_love.sh runs both). The face is written to $ZARNITH_TEXT_BENCH_DIR/fonts (default
// /tmp/zarnith_text_bench), where LÖVE reads it too.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../process_cpu_time.h"
#include "fontfix/fontfix.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/builtins/graphics/graphics_builtins.h"
#include "zarnith/fonts/text.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/string_table.h"
#include "zarnith/vmasm/assembler.h"

namespace {

constexpr const char* kLine = "The quick brown fox jumps over the lazy dog 0123";  // 48 glyphs
constexpr int kGlyphsPerLine = 48;

// Printable ASCII, each glyph a box with a diagonal and a notch that tells them apart: 16 pixels
// per em, advance 9.
fontfix::Font BenchFace() {
    fontfix::Font f;
    f.ppem = 16;
    f.ascender = 13;
    f.descender = 3;
    f.glyphs.push_back({32, 5, 0, 0, {}});
    for (std::uint32_t c = 33; c < 127; ++c) {
        std::vector<std::string> rows(11, std::string(7, '.'));
        for (int y = 0; y < 11; ++y) {
            rows[std::size_t(y)][0] = rows[std::size_t(y)][6] = '#';
            rows[std::size_t(y)][std::size_t(y * 6 / 10)] = '#';
        }
        rows[0] = rows[10] = "#######";
        rows[std::size_t(1 + c % 9)][std::size_t(1 + c % 5)] = '#';
        f.glyphs.push_back({c, 9, 1, 11, rows});
    }
    return f;
}

std::string BenchDir() {
    const char* dir = std::getenv("ZARNITH_TEXT_BENCH_DIR");
    return dir && *dir ? dir : "/tmp/zarnith_text_bench";
}

// One line's place: spread over the frame, as the LÖVE scene places it.
void LinePlace(int i, int* x, int* y) {
    *x = (i * 37) % 800;
    *y = (i * 17) % 704;
}

struct Program {
    vmasm::Program program;
    std::vector<std::uint8_t> stringBlob;       // the program's string table, as a game-data file holds it
    std::vector<std::uint32_t> stringOffsets;
    CCode* code = nullptr;
    explicit Program(int lines) {
        std::string source;
        for (int i = 0; i < lines; ++i) {
            int x, y;
            LinePlace(i, &x, &y);
            source += std::string("push.s \"") + kLine + "\"\nconv.s.v\n";
            source += "push.d " + std::to_string(y) + ".0\nconv.d.v\n";
            source += "push.d " + std::to_string(x) + ".0\nconv.d.v\n";
            source += "call.i draw_text argc=3\npopz.v\n";
        }
        source += "exit.i\n";
        vmasm::Error error;
        vmasm::CRuntimeNames names;
        if (!vmasm::Assemble(source, &program, &error, &names)) {
            std::fprintf(stderr, "%s\n", error.Text().c_str());
            std::abort();
        }
        program.BuildStringTable(&stringBlob, &stringOffsets);
        VM_SetStringTable(stringBlob.data(), stringOffsets.data(), static_cast<int>(stringOffsets.size()));
        code = new CCode(0x7FFFFFFF, 0);
        code->buffer = new VMBuffer();
        code->buffer->words = program.words.data();
        code->buffer->size = program.SizeBytes();
        code->name = "text_bench";
        code->flags = kCodeFlagNoLocals;
    }
    ~Program() { delete code; }
};

bool Setup() {
    static const bool ready = [] {
        VM_Init();
        VM_SetMaxLocals(8);
        Variable_InitNames(0, 0, 0);
        // The graphics library's families the text draws through (no shell here).
        Draw_InitFunctions();
        Font_InitFunctions();
        Text_InitFunctions();
        const std::string fonts = BenchDir() + "/fonts";
        std::filesystem::create_directories(fonts);
        const std::vector<std::uint8_t> ttf = fontfix::WriteTrueType(BenchFace());
        std::ofstream(fonts + "/zarnith_bench.ttf", std::ios::binary)
            .write(reinterpret_cast<const char*>(ttf.data()), std::streamsize(ttf.size()));
        setenv("XDG_DATA_HOME", BenchDir().c_str(), 1);
        return true;
    }();
    return ready;
}

void BM_TextFrame(benchmark::State& state) {
    const int lines = int(state.range(0));
    Setup();
    if (!GR_D3D_Init(nullptr, 1280, 720, 0)) {
        state.SkipWithError("no device");
        return;
    }
    Font_Init();
    g_DrawSettings.fontTexturePageSize = 1024;
    const int font = Font_Add("zarnith_bench.ttf", 12, false, false, 32, 126);  // 12 points: 16 pixels
    if (font < 0) {
        state.SkipWithError("no font");
        GR_Shutdown();
        return;
    }
    GR_SetFont(font);
    Program program(lines);
    GR_D3D_SetFrameTiming(60, 0, 0);  // no pacing: measure the work alone
    auto frame = [&] {
        GR_BeginFrame();
        GR_D3D_Clear(1, 0xFF202020u, 1.0f, 0);
        RValue result = RValue_Undefined();
        VM_Exec(program.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        GR_EndFrame(true);
    };
    // The first frame renders the glyphs into the cache and compiles the renderer's shaders.
    frame();
    if (g_TextState.textFont != Font_Get(font)) {
        state.SkipWithError("the program drew no text");
        GR_Shutdown();
        return;
    }
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) frame();
    state.counters["cpu_ms_per_frame"] = (ProcessCpuSeconds() - cpuBefore) * 1000.0 / double(state.iterations());
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["glyphs_at_60fps"] =
        benchmark::Counter(double(state.iterations()) * lines * kGlyphsPerLine / 60.0, benchmark::Counter::kIsRate);
    GR_FreeTextState();
    Font_Shutdown();
    GR_Shutdown();
}
BENCHMARK(BM_TextFrame)->Arg(100)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
