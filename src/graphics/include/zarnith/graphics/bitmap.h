// Processor-side images laid out like a device-independent bitmap: a 52-byte header (file
// header tail and a 40-byte information header) followed by the pixel rows, row 0 on top.
// TBitmap wraps one such block; BitmapLoader hands out copies of one decoded RGBA image.
#pragma once

#include <cstdint>

// Byte offsets inside a bitmap block.
constexpr int kBitmapDataOffsetField = 8;
constexpr int kBitmapInfoSizeField = 12;
constexpr int kBitmapWidthField = 16;
constexpr int kBitmapHeightField = 20;
constexpr int kBitmapPlanesField = 24;
constexpr int kBitmapBitsField = 26;
constexpr int kBitmapCompressionField = 28;
constexpr int kBitmapHeaderSize = 52;

// Pixel formats; every bitmap the engine makes is kBitmapFormat32.
enum eBitmapFormat : int {
    kBitmapFormat1 = 1,
    kBitmapFormat4 = 2,
    kBitmapFormat8 = 3,
    kBitmapFormat15 = 4,
    kBitmapFormat16 = 5,
    kBitmapFormat24 = 6,
    kBitmapFormat32 = 7,
};

struct IBitmap {
    virtual ~IBitmap() = default;
    virtual int SetWidth(int width) = 0;
    virtual int GetWidth() = 0;
    virtual int SetHeight(int height) = 0;
    virtual int GetHeight() = 0;
    virtual int SetFormat(int format) = 0;
    virtual int GetFormat() = 0;
    virtual std::uint8_t* Lock(int row, std::uint8_t** rowOut, int* pitchOut) = 0;
    virtual void Unlock(int row) = 0;
    virtual void CopyFrom(IBitmap* other) = 0;
    virtual void FreePixels() = 0;
    virtual void* GetPalette() = 0;
    virtual int Attach(std::uint8_t* block, int byteSize) = 0;
};

class TBitmap final : public IBitmap {
public:
    static TBitmap* Create();

    TBitmap() = default;
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int SetWidth(int width) override;
    int GetWidth() override { return m_width; }
    int SetHeight(int height) override;
    int GetHeight() override { return m_height; }
    int SetFormat(int format) override;
    int GetFormat() override { return m_format; }
    std::uint8_t* Lock(int row, std::uint8_t** rowOut, int* pitchOut) override;
    void Unlock(int row) override {}
    void CopyFrom(IBitmap* other) override;
    void FreePixels() override;
    void* GetPalette() override { return m_palette; }
    // Adopts a block allocated by the caller through the memory manager.
    int Attach(std::uint8_t* block, int byteSize) override;

    int GetPitch() const { return m_pitch; }
    int GetChangeCount() const { return m_changeCount; }
    const std::uint8_t* GetBlock() const { return m_block; }
    int GetBlockSize() const { return m_blockSize; }

    static int PitchFor(int format, int width);
    static int BitsPerPixel(int format);
    static int FormatFromBits(int bits);

private:
    void Changed();

    std::uint8_t* m_block = nullptr;
    void* m_palette = nullptr;
    std::uint8_t* m_pixels = nullptr;
    int m_blockSize = 0;
    int m_format = kBitmapFormat32;
    int m_width = 0;
    int m_height = 0;
    int m_pitch = 0;
    int m_changeCount = -1;
};

struct IBitmapLoader {
    virtual ~IBitmapLoader() = default;
    virtual bool IsMultiFrame() = 0;
    virtual int GetFrameCount() = 0;
    virtual IBitmap* CreateBitmap(int n) = 0;
};

class BitmapLoader final : public IBitmapLoader {
public:
    // Copies width x height RGBA pixels into a bitmap block of its own.
    static BitmapLoader* CreateFromRGBA(const void* pixels, int width, int height);

    BitmapLoader() = default;  // empty: no image, frame count 0
    ~BitmapLoader() override;
    BitmapLoader(const BitmapLoader&) = delete;
    BitmapLoader& operator=(const BitmapLoader&) = delete;

    // A single image; callers cut it into a strip of frames themselves.
    bool IsMultiFrame() override { return false; }
    int GetFrameCount() override { return m_frameCount; }
    IBitmap* CreateBitmap(int n) override;

private:
    std::uint8_t* m_block = nullptr;
    int m_frameCount = 0;
    int m_unread = 0;
};
