// A plain width x height array of 32-bit pixels (bytes R, G, B, A in memory, row 0 on top)
// with the operations run-time sprites and backgrounds need.
#pragma once

#include <cstdint>

struct IBitmap;
class TBitmap;

struct SBitmap32Pixels {
    int size = 0;                      // width x height x 4
    std::uint32_t* pixels = nullptr;   // owned, from the memory manager
};

// Bounds of the opaque pixels; allocated zero-filled from the memory manager, freed by the
// caller with MemoryManager::Free.
struct SOpaqueBounds {
    float minX, minY, maxX, maxY;
};

class CBitmap32 {
public:
    CBitmap32() = default;  // empty
    // A filled image; colour is 0xRRGGBB and the pixels are opaque. Sides below 1 become 1.
    CBitmap32(int width, int height, std::uint32_t colour);
    virtual ~CBitmap32();
    CBitmap32(const CBitmap32&) = delete;
    CBitmap32& operator=(const CBitmap32&) = delete;

    void InitFromTBitmap(IBitmap* bitmap, bool removeBackground, bool smoothEdges);
    void InitFromTBitmapKeepAlpha(IBitmap* bitmap, bool removeBackground, bool smoothEdges);
    void InitFromTBitmapChoice(IBitmap* bitmap, bool removeBackground, bool smoothEdges, bool keepAlpha);
    void InitCopy(const CBitmap32& other);
    void InitCrop(const CBitmap32& source, int x, int y, int width, int height);
    void Assign(const CBitmap32& other);

    SOpaqueBounds* GetOpaqueBounds() const;
    TBitmap* ToTBitmap() const;
    SBitmap32Pixels* GetPixelBuffer() { return &m_buffer; }
    const SBitmap32Pixels* GetPixelBuffer() const { return &m_buffer; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    bool IsValid() const { return m_valid != 0; }

    void ApplyAlphaMask(const CBitmap32* mask);
    void Resize(int newWidth, int newHeight);

private:
    void MakeEmpty();
    bool Allocate(int width, int height);
    void RemoveBackground();
    void SmoothEdges();
    void FinishConversion(bool removeBackground, bool smoothEdges);

    std::uint8_t m_valid = 0;
    int m_width = 0;
    int m_height = 0;
    SBitmap32Pixels m_buffer;
};
