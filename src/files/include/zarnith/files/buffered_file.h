// An open file held whole in memory: opening reads the file into a growable buffer, reads, writes
// and seeks work on that buffer, and closing writes it back into the save area when it was opened
// for writing. Nothing reaches the disk between open and close, so byte-by-byte access costs no
// system calls. Paths are sandbox paths (see load_save.h).
#pragma once

#include <cstdint>

class IBuffer;

class CBufferedFile {
public:
    // Mode letters, each tested on its own: "t" text (a UTF-8 byte-order mark is skipped), "r"
    // read, "w" write, "a" append (read and write, position at the end), "+" write. Null when
    // nothing could be read and the mode does not write.
    static CBufferedFile* Open(const char* path, const char* mode);
    // A read-only file over a copy of the bytes; no path, never written.
    static CBufferedFile* FromBytes(const void* bytes, std::int64_t length);
    // Writes the content back when writable, then frees the file. Returns whether the content
    // was stored (true for a file that had nothing to store).
    static bool Close(CBufferedFile* file);

    std::int64_t Read(void* destination, std::int64_t elementSize, std::int64_t count);
    std::int64_t Write(const void* source, std::int64_t elementSize, std::int64_t count);
    // Lone line feeds become CR LF.
    std::int64_t WriteText(const char* text);
    // 0xFF at or past the end; the position advances either way.
    int ReadByte();
    // Skips white space, parses the longest decimal number there; the characters parsed.
    int ReadReal(double* out);
    // Origins 0 start, 1 current, 2 end; others leave the position. Returns the position.
    std::int64_t Seek(std::int64_t offset, int origin);
    std::int64_t Tell() const;
    bool Eof() const;
    bool Eoln() const;

    // The file's length (the larger of the loaded length and the furthest byte written).
    std::int64_t Length() const;
    bool Writable() const { return m_writable; }
    const char* Path() const { return m_path; }

    static void* operator new(std::size_t size);
    static void operator delete(void* p);

private:
    CBufferedFile() = default;
    ~CBufferedFile();

    IBuffer* m_buffer = nullptr;  // the bytes; position = file position, used size = content
    bool m_text = false;          // opened with "t"
    char* m_path = nullptr;       // where to write back (owned); only when opened for writing
    bool m_writable = false;      // the content is stored at close
};
