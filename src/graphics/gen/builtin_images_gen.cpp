// Build-time generator of the built-in image table: draws the eighteen images and writes the
// table (see builtin_images.h) to the file named on the command line.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "../builtin_debug_font.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr double kPi = 3.14159265358979323846;

// Least significant byte first, whatever the build machine's own order: 1920 is written as 80 07
// 00 00 in hex. The four bytes must already exist in out.
void PutU32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// "RAW " image: 16-byte header, then width x height pixels R, G, B, A.
Bytes RawImage(int w, int h, const Bytes& rgba) {
    // The header takes w and h as given, so rgba must hold exactly w * h * 4 bytes.
    Bytes out(16 + rgba.size());
    std::memcpy(out.data(), "RAW ", 4);
    PutU32(out, 4, static_cast<std::uint32_t>(w));
    PutU32(out, 8, static_cast<std::uint32_t>(h));
    PutU32(out, 12, 0);
    std::memcpy(out.data() + 16, rgba.data(), rgba.size());
    return out;
}

// libpng hands over the encoded file piece by piece; the io pointer is the vector given to
// png_set_write_fn.
void Append(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
// The output is in memory, so there is nothing to flush.
void Flush(png_structp) {}

bool WritePNG(png_structp png, png_infop info, Bytes* out, int w, int h, int channels, std::vector<png_bytep>* rows) {
    // libpng reports an error by jumping back here with a non-zero value. The vectors belong to
    // PNGImage, so the jump skips no destructor of a local in this function.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, Append, Flush);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, w, h, 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows->data());
    png_write_end(png, nullptr);
    return true;
}

Bytes PNGImage(int w, int h, int channels, const Bytes& pixels) {
    std::vector<png_bytep> rows(h);
    // libpng wants non-const row pointers, though writing only reads them. They point into pixels,
    // which must outlive the write.
    for (int y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(pixels.data() + static_cast<std::size_t>(y) * w * channels);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    Bytes out;
    bool ok = info && WritePNG(png, info, &out, w, h, channels, &rows);
    // Runs on success and failure alike, and accepts pointers that are still null.
    png_destroy_write_struct(&png, &info);
    // Drops a half-written file, so an empty result means failure to the caller.
    if (!ok) out.clear();
    return out;
}

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// White pixels whose alpha comes from shape(dx, dy, r) over a 64 x 64 image, 4 x 4 supersampled.
Bytes Shape(const std::function<double(double, double, double)>& shape) {
    Bytes out;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            double sum = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    // Offsets are taken from the image centre to the middle of each subsample, so
                    // they run from -31.875 to 31.875.
                    double dx = x + (sx + 0.5) / 4 - 32, dy = y + (sy + 0.5) / 4 - 32;
                    // Clamped before averaging, so a shape may return any number, and a large
                    // value in one sample cannot make up for empty neighbours.
                    sum += Clamp01(shape(dx, dy, std::sqrt(dx * dx + dy * dy)));
                }
            // With 8 of 16 samples covered, alpha is 127.5, rounded to 128.
            out.insert(out.end(), {255, 255, 255, static_cast<std::uint8_t>(std::lround(sum / 16 * 255))});
        }
    return out;
}

// Smooth value noise on an integer lattice.
double Lattice(int x, int y, int seed) {
    // Unsigned arithmetic wraps, so negative coordinates are fine, and the same point and seed
    // give the same value from 0 to 1 on every build.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u +
                      static_cast<std::uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}
double Noise(double x, double y, int seed) {
    // floor rather than a plain cast, which would round -0.5 to cell 0 and make the fraction
    // negative.
    int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    double fx = x - ix, fy = y - iy;
    // Eases the fraction so the slope is zero at lattice lines and no creases show: 0.25 becomes
    // 0.15625 and 0.5 stays 0.5.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    double a = Lattice(ix, iy, seed), b = Lattice(ix + 1, iy, seed), c = Lattice(ix, iy + 1, seed),
           d = Lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}
double Fractal(double x, double y, int seed) {
    // The weights add up to 1, which keeps the sum within 0 to 1. Each finer layer has its own
    // seed.
    return 0.5 * Noise(x, y, seed) + 0.3 * Noise(x * 2, y * 2, seed + 1) + 0.2 * Noise(x * 4, y * 4, seed + 2);
}

// Distance from (px, py) to the segment from the origin to (ex, ey).
double SegmentDistance(double px, double py, double ex, double ey) {
    // t is how far along the segment the nearest point lies, clamped to its ends. For end (28, 0),
    // point (30, 0) gives t = 1 and distance 2. The end must not be the origin, or this divides by
    // zero.
    double t = std::clamp((px * ex + py * ey) / (ex * ex + ey * ey), 0.0, 1.0);
    return std::hypot(px - ex * t, py - ey * t);
}

// Five-pointed star, one point straight up: a ten-vertex polygon, tested by ray casting.
bool InStar(double dx, double dy) {
    double vx[10], vy[10];
    for (int i = 0; i < 10; ++i) {
        // Even vertices are the tips and odd ones the notches, 36 degrees apart. y grows downward,
        // so the negated cosine puts vertex 0 at (0, -31), the top.
        double radius = i % 2 ? 12.5 : 31.0, a = i * kPi / 5;
        vx[i] = radius * std::sin(a);
        vy[i] = -radius * std::cos(a);
    }
    bool inside = false;
    // j trails i and starts at the last vertex, which closes the outline. An odd number of crossed
    // edges means inside. The first test also rules out level edges, for which the division would
    // be by zero.
    for (int i = 0, j = 9; i < 10; j = i++)
        if ((vy[i] > dy) != (vy[j] > dy) && dx < (vx[j] - vx[i]) * (dy - vy[i]) / (vy[j] - vy[i]) + vx[i]) inside = !inside;
    return inside;
}

// The order of the list is the order in the table, where these follow the plain white image, so
// moving an entry changes its index.
std::vector<Bytes> ParticleShapes() {
    std::vector<Bytes> shapes;
    shapes.push_back(Shape([](double dx, double dy, double) { return std::fabs(dx) < 2 && std::fabs(dy) < 2 ? 1.0 : 0.0; }));
    // Subtracting r from the radius gives a solid disc with a one-pixel soft rim: at r = 31 the
    // value is 0.5, and below 30.5 it clamps to 1.
    shapes.push_back(Shape([](double, double, double r) { return 31.5 - r; }));
    shapes.push_back(Shape([](double, double, double) { return 1.0; }));
    // Full out to 1.5 pixels from the axis and gone at 2.5. The sixth power holds off the fade
    // along the length: halfway out the factor is still 63/64.
    shapes.push_back(Shape([](double dx, double dy, double) { return (2.5 - std::fabs(dy)) * (1 - std::pow(std::fabs(dx) / 32, 6)); }));
    shapes.push_back(Shape([](double dx, double dy, double) { return InStar(dx, dy) ? 1.0 : 0.0; }));
    // A thin ring around radius 29.5, full within 0.75 of it and gone at 1.75.
    shapes.push_back(Shape([](double, double, double r) { return 1.75 - std::fabs(r - 29.5); }));
    // A broad ring that peaks at radius 23 and reaches zero at 15 and 31.
    shapes.push_back(Shape([](double, double, double r) { return 1 - std::fabs(r - 23) / 8; }));
    shapes.push_back(Shape([](double, double, double r) { return 1 - r / 31.5; }));
    shapes.push_back(Shape([](double dx, double dy, double r) {
        double glow = std::pow(Clamp01(1 - r / 31.5), 3);
        double rays = std::exp(-std::fabs(dx)) * Clamp01(1 - std::fabs(dy) / 32) +
                      std::exp(-std::fabs(dy)) * Clamp01(1 - std::fabs(dx) / 32);
        return glow + rays;
    }));
    shapes.push_back(Shape([](double dx, double dy, double r) {
        double best = 0;
        for (int k = 0; k < 4; ++k) {
            double a = k * kPi / 4;
            double d = std::fabs(dx * std::sin(a) - dy * std::cos(a));
            best = std::max(best, std::exp(-d * 1.5));
        }
        return best * Clamp01(1 - r / 32);
    }));
    shapes.push_back(Shape([](double dx, double dy, double r) {
        return 1.6 * Clamp01(1 - r / 30) * (0.55 + 0.45 * Fractal(dx / 7 + 10, dy / 7 + 10, 3));
    }));
    shapes.push_back(Shape([](double dx, double dy, double r) {
        // Noise below 0.25 turns negative and clamps to clear, which tears holes in the cloud.
        return 2.2 * Clamp01(1 - r / 31) * (Fractal(dx / 10 + 3, dy / 10 + 7, 11) - 0.25);
    }));
    shapes.push_back(Shape([](double dx, double dy, double r) {
        return 0.8 * Clamp01(1 - (r / 31.5) * (r / 31.5)) * Fractal(dx / 12 + 5, dy / 12 + 1, 23);
    }));
    shapes.push_back(Shape([](double dx, double dy, double r) {
        // d is a signed distance, negative inside, so taking the minimum joins the parts into one
        // outline.
        double d = r - 3;  // small centre
        for (int k = 0; k < 6; ++k) {
            double a = k * kPi / 3, ex = 28 * std::cos(a), ey = 28 * std::sin(a);
            d = std::min(d, SegmentDistance(dx, dy, ex, ey) - 1.2);
            // Two short branches on each arm.
            for (double at : {0.55, 0.8})
                for (double side : {-1.0, 1.0}) {
                    // Each branch starts 15.4 or 22.4 pixels along the arm and leaves it at 45
                    // degrees.
                    double bx = ex * at, by = ey * at, ba = a + side * kPi / 4;
                    d = std::min(d, SegmentDistance(dx - bx, dy - by, 7 * std::cos(ba), 7 * std::sin(ba)) - 0.9);
                }
        }
        // Turns the distance into coverage with a one-pixel soft edge: 1 at d = -0.5, 0 at d =
        // 0.5.
        return 0.5 - d;
    }));
    return shapes;
}

Bytes GlyphSheet() {
    using namespace builtin_font;
    Bytes out(static_cast<std::size_t>(kSheetWidth) * kSheetHeight * 4, 0);
    // Clear pixels are white as well, so filtering between ink and background does not darken the
    // glyph edges.
    for (std::size_t i = 0; i < out.size(); i += 4) out[i] = out[i + 1] = out[i + 2] = 255;
    for (int c = 0; c < kGlyphCount; ++c) {
        // One byte for each row, with bit 4 as the leftmost of five pixels: 0x11 inks the first
        // and last columns.
        const std::uint8_t* rows = GlyphRows(c);
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx)
                if (rows[gy] & (0x10 >> gx)) {
                    int x = CellX(c) + kInkLeft + gx, y = CellY(c) + kInkTop + gy;
                    out[(static_cast<std::size_t>(y) * kSheetWidth + x) * 4 + 3] = 255;
                }
    }
    return out;
}

Bytes Glow() {
    Bytes out;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            double r = std::hypot(x + 0.5 - 32, y + 0.5 - 32);
            double a = std::pow(Clamp01(1 - r / 32), 2);
            out.insert(out.end(), {255, 255, 255, static_cast<std::uint8_t>(std::lround(a * 255))});
        }
    return out;
}

Bytes Splash() {
    const int w = 1920, h = 1080;
    Bytes out(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        // 0 on the top row and 1 on the bottom, so the colour runs from 28, 30, 40 to 14, 15, 22.
        double t = static_cast<double>(y) / (h - 1);
        std::uint8_t c[3] = {static_cast<std::uint8_t>(28 - 14 * t), static_cast<std::uint8_t>(30 - 15 * t),
                             static_cast<std::uint8_t>(40 - 18 * t)};
        for (int x = 0; x < w; ++x) std::memcpy(&out[(static_cast<std::size_t>(y) * w + x) * 3], c, 3);
    }
    // The name in the debug glyphs, scaled up, with a bar beneath.
    const char* name = "ZARNITH";
    const int scale = 20, advance = 6 * scale, length = static_cast<int>(std::strlen(name));
    // The last letter has no gap after it, so seven letters take 7 * 120 - 20 = 820 pixels; left
    // is 550 and top is 430.
    const int left = (w - (length * advance - scale)) / 2, top = (h - 7 * scale) / 2 - 40;
    // x1 and y1 are excluded, and nothing is clipped, so the rectangle must lie inside the image.
    auto fill = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                std::uint8_t* p = &out[(static_cast<std::size_t>(y) * w + x) * 3];
                p[0] = 232;
                p[1] = 234;
                p[2] = 242;
            }
    };
    for (int i = 0; i < length; ++i) {
        const std::uint8_t* rows = builtin_font::GlyphRows(name[i]);
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx)
                if (rows[gy] & (0x10 >> gx))
                    fill(left + i * advance + gx * scale, top + gy * scale, left + i * advance + (gx + 1) * scale,
                         top + (gy + 1) * scale);
    }
    // As wide as the name, 550 to 1370, on rows 610 to 619.
    fill(left, top + 9 * scale, w - left, top + 9 * scale + scale / 2);
    return out;
}

// The built-in default font's sheet: white ink on a clear background.
Bytes BoldSheet() {
    namespace b = builtin_font::bold;
    Bytes out(static_cast<std::size_t>(b::kSheetWidth) * b::kSheetHeight * 4, 0);
    for (std::size_t i = 0; i < out.size(); i += 4) out[i] = out[i + 1] = out[i + 2] = 255;
    // Row takes a character code, so kFirst is added, while the cell functions take the plain
    // index. These rows have six columns, with bit 5 leftmost.
    for (int i = 0; i < b::kGlyphCount; ++i)
        for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 6; ++col)
                if (b::Row(b::kFirst + i, r) & (0x20u >> col)) {
                    const int x = b::CellX(i) + builtin_font::kInkLeft + col, y = b::CellY(i) + builtin_font::kInkTop + r;
                    out[(static_cast<std::size_t>(y) * b::kSheetWidth + x) * 4 + 3] = 255;
                }
    return out;
}

bool WriteFile(const char* path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and the close is checked because buffered bytes
    // may fail only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    // "--font output" writes the built-in default font's sheet as a PNG.
    if (argc == 3 && std::strcmp(argv[1], "--font") == 0) {
        const Bytes png = PNGImage(builtin_font::bold::kSheetWidth, builtin_font::bold::kSheetHeight, 4, BoldSheet());
        return !png.empty() && WriteFile(argv[2], png) ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: builtin_images_gen output | --font output\n");
        return 2;
    }
    std::vector<Bytes> images;
    images.push_back(RawImage(64, 64, Bytes(64 * 64 * 4, 255)));
    for (const Bytes& shape : ParticleShapes()) images.push_back(RawImage(64, 64, shape));
    images.push_back(RawImage(builtin_font::kSheetWidth, builtin_font::kSheetHeight, GlyphSheet()));
    images.push_back(PNGImage(64, 64, 4, Glow()));
    images.push_back(PNGImage(1920, 1080, 3, Splash()));
    // One white image, fourteen shapes, the glyph sheet and two PNGs; a change to the list must
    // change this number too.
    if (images.size() != 18) return 1;
    for (const Bytes& image : images)
        if (image.empty()) {
            std::fprintf(stderr, "builtin_images_gen: encoding failed\n");
            return 1;
        }

    // The first 256 bytes hold the count and then a size and offset pair for each image, which
    // leaves room for 31 pairs.
    Bytes table(256, 0);
    PutU32(table, 0, static_cast<std::uint32_t>(images.size()));
    for (std::size_t i = 0; i < images.size(); ++i) {
        while (table.size() % 16) table.push_back(0);
        PutU32(table, 4 + 8 * i, static_cast<std::uint32_t>(images[i].size()));
        // Taken after the padding and before the append, so it is where this image starts, a
        // multiple of 16. The first starts at 256 and, being 16400 bytes long, puts the second at
        // 16656.
        PutU32(table, 8 + 8 * i, static_cast<std::uint32_t>(table.size()));
        table.insert(table.end(), images[i].begin(), images[i].end());
    }
    return WriteFile(argv[1], table) ? 0 : 1;
}
