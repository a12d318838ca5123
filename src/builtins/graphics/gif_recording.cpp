#include "zarnith/graphics/gif_recording.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/value/builtin_result.h"

namespace {

constexpr int kMaxGifSide = 16384;
constexpr int kGifBufferSize = 16384;
constexpr std::int64_t kQuantiseMinimum = 503;

// The open recordings: a handle indexes the table; null is a free entry.
struct SGifRecording {
    std::vector<GifFileType*> gifs;
};
SGifRecording g_gif;

int BufferOf(GifFileType* gif) { return static_cast<int>(reinterpret_cast<std::intptr_t>(gif->UserData)); }

int AppendToBuffer(GifFileType* gif, const GifByteType* bytes, int count) {
    if (BufferManager_WriteBlock(BufferOf(gif), bytes, count) < 0) return 0;
    return count;
}

int CubeIndex(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<int>(32 * (r / 32) + 4 * (g / 32) + b / 64);
}

void FillCube(GifColorType* colours) {
    for (int r = 0; r < 8; ++r)
        for (int g = 0; g < 8; ++g)
            for (int b = 0; b < 4; ++b) {
                GifColorType& c = colours[32 * r + 4 * g + b];
                c.Red = static_cast<GifByteType>((r + 0.5) * 255 / 8);
                c.Green = static_cast<GifByteType>((g + 0.5) * 255 / 8);
                c.Blue = static_cast<GifByteType>((b + 0.5) * 255 / 4);
            }
}

GifFileType* GifAt(int handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= g_gif.gifs.size()) return nullptr;
    return g_gif.gifs[static_cast<std::size_t>(handle)];
}

void FreeFrames(SavedImage* frames, int count) {
    for (int i = 0; i < count; ++i) {
        GifFreeMapObject(frames[i].ImageDesc.ColorMap);
        std::free(frames[i].RasterBits);
        GifFreeExtensions(&frames[i].ExtensionBlockCount, &frames[i].ExtensionBlocks);
    }
    std::free(frames);
}

// giflib up to 5.2.1 closes a spewed encoder without freeing the saved frames, and the global
// colour map given to it is replaced by a copy it does free.
constexpr bool kSpewLeavesFrames =
    GIFLIB_MAJOR < 5 || (GIFLIB_MAJOR == 5 && (GIFLIB_MINOR < 2 || (GIFLIB_MINOR == 2 && GIFLIB_RELEASE <= 1)));

// Writes the whole file into its buffer and closes the encoder; the buffer index.
int Finish(int handle) {
    GifFileType* gif = GifAt(handle);
    const int buffer = BufferOf(gif);
    ColorMapObject* global = gif->SColorMap;
    SavedImage* frames = gif->SavedImages;
    const int frameCount = gif->ImageCount;
    EGifSpew(gif);
    g_gif.gifs[static_cast<std::size_t>(handle)] = nullptr;
    if (kSpewLeavesFrames) {
        GifFreeMapObject(global);
        FreeFrames(frames, frameCount);
    }
    return buffer;
}

// The NeuQuant network (floating-point form, three reserved neurons): channels blue, green, red.
class NeuralQuantiser {
public:
    NeuralQuantiser(const std::uint32_t* pixels, std::int64_t count) : m_pixels(pixels), m_count(count) {}

    void Run(std::uint8_t palette[768]) {
        Learn();
        Unbias();
        BuildIndex();
        for (int k = 0; k < 256; ++k) {
            palette[3 * k] = static_cast<std::uint8_t>(m_map[k][2]);
            palette[3 * k + 1] = static_cast<std::uint8_t>(m_map[k][1]);
            palette[3 * k + 2] = static_cast<std::uint8_t>(m_map[k][0]);
        }
    }

    int Search(std::uint32_t pixel) const {
        const int b = static_cast<int>((pixel >> 16) & 255), g = static_cast<int>((pixel >> 8) & 255),
                  r = static_cast<int>(pixel & 255);
        int best = 1000, answer = -1;
        int i = m_index[g], j = i - 1;
        auto consider = [&](int at, int greenGap) {
            int dist = greenGap + std::abs(m_map[at][0] - b);
            if (dist >= best) return;
            dist += std::abs(m_map[at][2] - r);
            if (dist < best) {
                best = dist;
                answer = at;
            }
        };
        while (i < 256 || j >= 0) {
            if (i < 256) {
                const int gap = m_map[i][1] - g;
                if (gap >= best) {
                    i = 256;
                } else {
                    consider(i, std::abs(gap));
                    ++i;
                }
            }
            if (j >= 0) {
                const int gap = g - m_map[j][1];
                if (gap >= best) {
                    j = -1;
                } else {
                    consider(j, std::abs(gap));
                    --j;
                }
            }
        }
        return answer;
    }

private:
    static constexpr int kReserved = 3;
    static constexpr double kBeta = 1.0 / 1024, kBetaGamma = 1.0;

    void Learn() {
        for (int c = 0; c < 3; ++c) {
            m_net[0][c] = 0;
            m_net[1][c] = 255;
            m_net[2][c] = 0;
        }
        for (int i = kReserved; i < 256; ++i)
            for (int c = 0; c < 3; ++c) m_net[i][c] = (i - kReserved) * 255.0 / 253.0;
        for (int i = 0; i < 256; ++i) {
            m_freq[i] = 1.0 / 256;
            m_bias[i] = 0;
        }
        const std::int64_t n = m_count;
        const std::int64_t samples = n / 30;
        // Frames under 3000 pixels would give a period of 0: they learn every sample.
        std::int64_t delta = samples / 100;
        if (delta < 1) delta = 1;
        const std::int64_t step = n % 499 ? 499 : n % 491 ? 491 : n % 487 ? 487 : 503;
        std::int64_t alpha = 1024, radius = 2048;
        int rad = static_cast<int>(radius >> 6);
        if (rad <= 1) rad = 0;
        std::int64_t pos = 0;
        for (std::int64_t i = 0; i < samples; ++i) {
            const std::uint32_t p = m_pixels[pos];
            const double colour[3] = {static_cast<double>((p >> 16) & 255), static_cast<double>((p >> 8) & 255),
                                      static_cast<double>(p & 255)};
            if (i == 0)
                for (int c = 0; c < 3; ++c) m_net[2][c] = colour[c];
            int chosen = -1;
            for (int k = 0; k < kReserved && chosen < 0; ++k)
                if (m_net[k][0] == colour[0] && m_net[k][1] == colour[1] && m_net[k][2] == colour[2]) chosen = k;
            if (chosen < 0) chosen = Contest(colour);
            if (chosen >= kReserved) {
                const double a = static_cast<double>(alpha) / 1024.0;
                Move(chosen, a, colour);
                if (rad > 0) MoveNeighbours(chosen, a, rad, colour);
            }
            pos += step;
            while (pos >= n) pos -= n;
            if ((i + 1) % delta == 0) {
                alpha -= alpha / 39;
                radius -= radius / 30;
                rad = static_cast<int>(radius >> 6);
                if (rad <= 1) rad = 0;
            }
        }
    }

    void Move(int at, double a, const double colour[3]) {
        for (int c = 0; c < 3; ++c) m_net[at][c] -= (m_net[at][c] - colour[c]) * a;
    }

    void MoveNeighbours(int chosen, double a, int rad, const double colour[3]) {
        const int hi = std::min(chosen + rad, 256), lo = std::max(chosen - rad, 2);
        const double rr = static_cast<double>(rad) * rad;
        for (int d = 1;; ++d) {
            const int up = chosen + d, down = chosen - d;
            if (up >= hi && down <= lo) break;
            const double f = a * (rr - static_cast<double>(d - 1) * (d - 1)) / rr;
            if (up < hi) Move(up, f, colour);
            if (down > lo) Move(down, f, colour);
        }
    }

    int Contest(const double colour[3]) {
        double bestDist = 1e30, bestBiased = 1e30;
        int best = -1, bestBiasedAt = -1;
        for (int i = kReserved; i < 256; ++i) {
            const double dist = std::fabs(m_net[i][0] - colour[0]) + std::fabs(m_net[i][1] - colour[1]) +
                                std::fabs(m_net[i][2] - colour[2]);
            if (dist < bestDist) {
                bestDist = dist;
                best = i;
            }
            const double biased = dist - m_bias[i];
            if (biased < bestBiased) {
                bestBiased = biased;
                bestBiasedAt = i;
            }
            m_freq[i] -= kBeta * m_freq[i];
            m_bias[i] += kBetaGamma * m_freq[i];
        }
        m_freq[best] += kBeta;
        m_bias[best] -= kBetaGamma;
        return bestBiasedAt;
    }

    void Unbias() {
        for (int i = 0; i < 256; ++i) {
            for (int c = 0; c < 3; ++c) {
                int v = static_cast<int>(m_net[i][c] + 0.5);
                m_map[i][c] = v < 0 ? 0 : (v > 255 ? 255 : v);
            }
            m_map[i][3] = i;
        }
    }

    void BuildIndex() {
        int previous = 0, start = 0;
        for (int i = 0; i < 256; ++i) {
            int smallest = i, value = m_map[i][1];
            for (int j = i + 1; j < 256; ++j)
                if (m_map[j][1] < value) {
                    smallest = j;
                    value = m_map[j][1];
                }
            if (smallest != i)
                for (int c = 0; c < 4; ++c) std::swap(m_map[i][c], m_map[smallest][c]);
            if (value != previous) {
                m_index[previous] = (start + i) >> 1;
                for (int j = previous + 1; j < value; ++j) m_index[j] = i;
                previous = value;
                start = i;
            }
        }
        m_index[previous] = (start + 255) >> 1;
        for (int j = previous + 1; j < 256; ++j) m_index[j] = 255;
    }

    const std::uint32_t* m_pixels;
    std::int64_t m_count;
    double m_net[256][3];
    double m_freq[256], m_bias[256];
    int m_map[256][4];
    int m_index[256] = {};
};

}  // namespace

void Gif_Quantise(const std::uint32_t* pixels, std::int64_t count, std::uint8_t palette[768],
                  std::uint8_t* indices) {
    auto q = std::make_unique<NeuralQuantiser>(pixels, count);
    q->Run(palette);
    for (std::int64_t i = 0; i < count; ++i) indices[i] = static_cast<std::uint8_t>(q->Search(pixels[i]));
}

void Gif_CloseAll() {
    for (GifFileType*& gif : g_gif.gifs) {
        if (!gif) continue;
        const int buffer = BufferOf(gif);
        // The frames are ours to free: not every release of giflib frees them on closing.
        FreeFrames(gif->SavedImages, gif->ImageCount);
        gif->SavedImages = nullptr;
        gif->ImageCount = 0;
        int error = 0;
        EGifCloseFile(gif, &error);
        BufferManager_Delete(buffer);
        gif = nullptr;
    }
    g_gif.gifs.clear();
}

void F_GifOpen(RValue& result, CInstance*, CInstance*, std::int32_t argc, RValue* args) {
    SetNumber(result, -1);
    if (argc < 2) {
        Error_Raise("gif_open: must specify dimensions for gif");
        return;
    }
    const int width = ArgInt(argc, args, 0), height = ArgInt(argc, args, 1);
    if (width <= 0 || height <= 0 || width > kMaxGifSide || height > kMaxGifSide) {
        Console_Main().Output("gif_open: %d x %d is not a size a gif can have (1 to %d)\n", width, height,
                              kMaxGifSide);
        return;
    }
    std::size_t handle = 0;
    while (handle < g_gif.gifs.size() && g_gif.gifs[handle]) ++handle;
    if (handle == g_gif.gifs.size()) g_gif.gifs.resize(g_gif.gifs.empty() ? 1 : g_gif.gifs.size() * 2, nullptr);
    const int buffer = BufferManager_Create(kGifBufferSize, buffer_grow, 1);
    if (buffer < 0) return;
    int error = 0;
    GifFileType* gif =
        EGifOpen(reinterpret_cast<void*>(static_cast<std::intptr_t>(buffer)), AppendToBuffer, &error);
    if (!gif) {
        BufferManager_Delete(buffer);
        return;
    }
    gif->SWidth = width;
    gif->SHeight = height;
    gif->SColorResolution = 8;
    GifColorType cube[256];
    FillCube(cube);
    gif->SColorMap = GifMakeMapObject(256, cube);
    gif->SBackGroundColor = 0;
    if (argc >= 3) {
        const auto colour = static_cast<std::uint32_t>(ArgInt(argc, args, 2));
        gif->SBackGroundColor = CubeIndex(colour & 255, (colour >> 8) & 255, (colour >> 16) & 255);
    }
    g_gif.gifs[handle] = gif;
    SetNumber(result, static_cast<double>(handle));
}

void F_GifAddSurface(RValue& result, CInstance*, CInstance*, std::int32_t argc, RValue* args) {
    SetNumber(result, -1);
    GifFileType* gif = GifAt(ArgInt(argc, args, 0));
    const int surface = ArgInt(argc, args, 1);
    const int delay = ArgInt(argc, args, 2);
    const int x = argc >= 5 ? ArgInt(argc, args, 3) : 0, y = argc >= 5 ? ArgInt(argc, args, 4) : 0;
    const bool quantise = argc >= 6 ? ArgInt(argc, args, 5) != 0 : true;
    if (!gif || !Surface_Exists(surface)) return;
    const int w = Surface_GetWidth(surface), h = Surface_GetHeight(surface);
    const int width = gif->SWidth, height = gif->SHeight;
    const std::int64_t count = std::int64_t{width} * height;
    std::uint8_t* read = w > 0 && h > 0 ? Surface_ReadPixels(surface, 0, 0, w, h) : nullptr;
    SetNumber(result, 0);
    // Nothing read: no frame.
    if (!read) return;
    if (quantise && count < kQuantiseMinimum) {
        MEM_FREE(read);
        Error_Raise("Gif too small");
        return;
    }
    auto source = [&](int i, int j, std::uint32_t* out) {
        const std::int64_t sx = std::int64_t{x} + i, sy = std::int64_t{y} + j;
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) return false;
        std::memcpy(out, read + 4 * (sy * w + sx), 4);
        return true;
    };
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(count),
                                      static_cast<std::uint8_t>(gif->SBackGroundColor));
    ColorMapObject* colours;
    if (quantise) {
        std::vector<std::uint32_t> window(static_cast<std::size_t>(count), 0);
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) source(i, j, &window[static_cast<std::size_t>(std::int64_t{j} * width + i)]);
        std::uint8_t palette[768];
        Gif_Quantise(window.data(), count, palette, indices.data());
        GifColorType entries[256];
        for (int k = 0; k < 256; ++k) entries[k] = {palette[3 * k], palette[3 * k + 1], palette[3 * k + 2]};
        colours = GifMakeMapObject(256, entries);
    } else {
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) {
                std::uint32_t p;
                if (source(i, j, &p))
                    indices[static_cast<std::size_t>(std::int64_t{j} * width + i)] =
                        static_cast<std::uint8_t>(CubeIndex(p & 255, (p >> 8) & 255, (p >> 16) & 255));
            }
        colours = GifMakeMapObject(256, gif->SColorMap->Colors);
    }
    MEM_FREE(read);
    SavedImage* frame = GifMakeSavedImage(gif, nullptr);
    if (!frame) {
        GifFreeMapObject(colours);
        return;
    }
    frame->ImageDesc.Left = 0;
    frame->ImageDesc.Top = 0;
    frame->ImageDesc.Width = width;
    frame->ImageDesc.Height = height;
    frame->ImageDesc.Interlace = false;
    frame->ImageDesc.ColorMap = colours;
    frame->RasterBits = static_cast<GifByteType*>(std::malloc(static_cast<std::size_t>(count)));
    if (frame->RasterBits) std::memcpy(frame->RasterBits, indices.data(), static_cast<std::size_t>(count));
    static const GifByteType kLoop[3] = {1, 0, 0};
    GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                         const_cast<GifByteType*>(reinterpret_cast<const GifByteType*>("NETSCAPE2.0")));
    GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3,
                         const_cast<GifByteType*>(kLoop));
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType block[4];
    EGifGCBToExtension(&control, block);
    GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE, 4, block);
}

void F_GifSave(RValue& result, CInstance*, CInstance*, std::int32_t argc, RValue* args) {
    SetNumber(result, -1);
    const int handle = ArgInt(argc, args, 0);
    if (!GifAt(handle)) return;
    const int buffer = Finish(handle);
    if (IBuffer* b = BufferManager_Get(buffer)) b->Save(ArgText(argc, args, 1), 0, -1);
    BufferManager_Delete(buffer);
    SetNumber(result, 0);
}

void F_GifSaveBuffer(RValue& result, CInstance*, CInstance*, std::int32_t argc, RValue* args) {
    SetNumber(result, -1);
    const int handle = ArgInt(argc, args, 0);
    if (!GifAt(handle)) return;
    SetNumber(result, Finish(handle));
}
