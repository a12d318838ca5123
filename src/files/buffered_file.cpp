/*
 * Presents a file as a growing buffer held wholly in memory. Open loads the content, the read,
 * write and seek calls then work on the buffer and its position, and only Close stores it. A
 * writable file must therefore end through Close: the destructor frees the buffer and path without
 * saving.
 */
#include "zarnith/files/buffered_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "files_text.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/memory_manager.h"

namespace {

// Covers the space and the codes 9 to 13: tab, line feed, vertical tab, form feed and carriage
// return.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

}  // namespace

void* CBufferedFile::operator new(std::size_t size) { return MemoryManager::Alloc(size, __FILE__, __LINE__, true); }
void CBufferedFile::operator delete(void* p) { MemoryManager::Free(p); }

CBufferedFile::~CBufferedFile() {
    delete m_buffer;
    MemoryManager::Free(m_path);
}

CBufferedFile* CBufferedFile::Open(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    bool text = std::strchr(mode, 't') != nullptr;
    bool append = std::strchr(mode, 'a') != nullptr;
    // An append mode both reads and writes. A plain "w" does not read, so it starts empty and
    // replaces the old content at Close, while "r+" loads first and writes from the start.
    bool reads = append || std::strchr(mode, 'r') != nullptr;
    bool writes = append || std::strchr(mode, 'w') != nullptr || std::strchr(mode, '+') != nullptr;
    // A path the sandbox refused arrives empty: writing there would lose the content at close.
    if (!*path) return nullptr;

    auto* file = new CBufferedFile();
    std::int32_t loaded = 0;
    bool haveData = false;
    if (reads) {
        void* data = LoadSave_ReadBundleFile(path, &loaded);
        if (!data) data = LoadSave_ReadSaveFile(path, &loaded);
        if (data) {
            haveData = true;
            file->m_buffer = new Buffer_Standard(loaded, buffer_grow, 1);
            if (loaded > 0) std::memcpy(file->m_buffer->Data(), data, static_cast<std::size_t>(loaded));
            MemoryManager::Free(data);
            const unsigned char* bytes = file->m_buffer->Data();
            // Skips a UTF-8 byte order mark in text mode by moving the position only; the three
            // bytes stay in the buffer and are saved again with the rest.
            if (text && loaded >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) file->m_buffer->Seek(buffer_seek_start, 3);
        }
    }
    if (writes) {
        if (haveData && append) file->m_buffer->Seek(buffer_seek_end, 0);
        if (!haveData) file->m_buffer = new Buffer_Standard(0, buffer_grow, 1);
        // The content was copied straight into the buffer's memory, which does not count it as
        // used. Close saves only the used part, so without this line an untouched file would lose
        // its loaded bytes.
        file->m_buffer->RaiseUsedSize(std::max<std::int64_t>(loaded, file->m_buffer->Position()));
        file->m_path = MemoryManager_Strdup(path);
        file->m_writable = true;
    } else if (!haveData) {
        delete file;
        return nullptr;
    }
    file->m_text = text;
    return file;
}

// Copies the bytes, so the caller keeps its own. No path is set and the file is not marked
// writable, so Close stores nothing and returns true.
CBufferedFile* CBufferedFile::FromBytes(const void* bytes, std::int64_t length) {
    if (length < 0 || length > IBuffer::kMaxSize) return nullptr;
    auto* file = new CBufferedFile();
    file->m_buffer = new Buffer_Standard(static_cast<std::int32_t>(length), buffer_grow, 1);
    if (length > 0) std::memcpy(file->m_buffer->Data(), bytes, static_cast<std::size_t>(length));
    file->m_buffer->RaiseUsedSize(length);
    return file;
}

bool CBufferedFile::Close(CBufferedFile* file) {
    if (!file) return false;
    bool stored = true;
    // The file is deleted whether or not the save succeeds, so a caller that gets false cannot try
    // again with it.
    if (file->m_writable && file->m_path) stored = file->m_buffer->Save(file->m_path, 0, file->m_buffer->UsedSize());
    delete file;
    return stored;
}

std::int64_t CBufferedFile::Read(void* destination, std::int64_t elementSize, std::int64_t count) {
    return m_buffer->ReadBytes(destination, elementSize, count);
}

std::int64_t CBufferedFile::Write(const void* source, std::int64_t elementSize, std::int64_t count) {
    std::int64_t written = m_buffer->WriteBytes(source, elementSize, count);
    m_buffer->RaiseUsedSize(m_buffer->Position());
    return written;
}

std::int64_t CBufferedFile::WriteText(const char* text) {
    if (!text || !*text) return 0;
    std::size_t length = std::strlen(text);
    std::size_t lone = 0;
    // Counts the line feeds without a carriage return first, so that the copy is allocated at its
    // exact length. The text "a\nb\r\n" has one and grows from 5 bytes to 6; the returned count
    // includes the added bytes.
    for (std::size_t i = 0; i < length; ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++lone;
    if (lone == 0) return Write(text, 1, static_cast<std::int64_t>(length));
    auto* wide = static_cast<char*>(MemoryManager::Alloc(length + lone, __FILE__, __LINE__, false));
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) wide[out++] = '\r';
        wide[out++] = text[i];
    }
    std::int64_t written = Write(wide, 1, static_cast<std::int64_t>(out));
    MemoryManager::Free(wide);
    return written;
}

int CBufferedFile::ReadByte() {
    unsigned char byte = 0xFF;
    if (m_buffer->ReadBytes(&byte, 1, 1) == 1) return byte;
    // A read that fails still asks to move one byte on. Since 0xFF can also be stored data,
    // callers need Eof to tell the two apart.
    m_buffer->Seek(buffer_seek_start, m_buffer->Position() + 1);
    return 0xFF;
}

int CBufferedFile::ReadReal(double* out) {
    const char* bytes = reinterpret_cast<const char*>(m_buffer->Data());
    std::int64_t end = m_buffer->Size();
    std::int64_t p = m_buffer->Position();
    while (p < end && IsSpace(static_cast<unsigned char>(bytes[p]))) ++p;
    double value = 0;
    int used = 0;
    if (p < end) {
        // strtod needs a terminator: parse a bounded copy so it never reads past the content.
        std::int64_t rest = std::min<std::int64_t>(end - p, 4096);
        char scratch[4097];
        std::memcpy(scratch, bytes + p, static_cast<std::size_t>(rest));
        scratch[rest] = '\0';
        char* stop = scratch;
        value = std::strtod(scratch, &stop);
        used = static_cast<int>(stop - scratch);
    }
    // The position ends after the number, or after the skipped spaces when there is none. For "
    // 12.5x" from 0 it ends at 5, on the x, and the result is 4, as spaces are not counted.
    m_buffer->Seek(buffer_seek_start, p + used);
    *out = used ? value : 0;
    return used;
}

std::int64_t CBufferedFile::Seek(std::int64_t offset, int origin) {
    if (origin == 0) m_buffer->Seek(buffer_seek_start, offset);
    else if (origin == 1) m_buffer->Seek(buffer_seek_relative, offset);
    else if (origin == 2) m_buffer->Seek(buffer_seek_end, offset);
    return m_buffer->Position();
}

std::int64_t CBufferedFile::Tell() const { return m_buffer->Position(); }
bool CBufferedFile::Eof() const { return m_buffer->Position() >= m_buffer->Size(); }
bool CBufferedFile::Eoln() const {
    // The end counts as a line end, and testing it first keeps the byte read below inside the
    // content.
    if (Eof()) return true;
    unsigned char c = m_buffer->Data()[m_buffer->Position()];
    return c == '\r' || c == '\n';
}
std::int64_t CBufferedFile::Length() const { return m_buffer->Size(); }
