/*
 * Turns INI text into linked lists of sections and keys, answers lookups and edits on those lists,
 * and turns them back into text. The constructor loads a file through the installed services, or
 * plain file access when none are installed, and Parse builds the lists from m_text and then
 * releases it. Edits only touch the lists and set m_changed; ToText is the step that also saves
 * the file. Parsed and new entries go to the head of their list, so lists run from newest to
 * oldest. One mutex guards the shared services, but an IniFile takes no lock for its own lists.
 */
#include "zarnith/foundation/ini_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "zarnith/foundation/memory_manager.h"

namespace {

// Guards both g_services and g_servicesInstalled, which must change together. Services() hands out
// a copy, so file callbacks run without this lock held.
std::mutex g_servicesLock;
SIniFileServices g_services;
bool g_servicesInstalled = false;

// The extra byte holds the terminator and also keeps a zero-length request from reaching the
// allocator as size 0, so a null result always means the allocation failed.
char* CopyText(const char* text, std::size_t length) {
    auto* out = static_cast<char*>(MEM_ALLOC_NOCLEAR(length + 1));
    if (!out) return nullptr;
    if (length) std::memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

char* CopyText(const char* text) { return CopyText(text ? text : "", text ? std::strlen(text) : 0); }

// Plain-path file access, used until the file layer installs the save area and the bundle.
void* ReadPlainFile(const char* name, int* size) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return nullptr;
    void* data = nullptr;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    // The upper bound keeps the length within the int reported through size. The spare byte makes
    // an empty file yield a non-null block, which tells it apart from a missing one; that byte is
    // not set, so readers must go by size.
    if (length >= 0 && length < 0x7FFFFFFF && std::fseek(f, 0, SEEK_SET) == 0) {
        data = MEM_ALLOC_NOCLEAR(static_cast<std::size_t>(length) + 1);
        if (data && std::fread(data, 1, static_cast<std::size_t>(length), f) != static_cast<std::size_t>(length)) {
            MEM_FREE(data);
            data = nullptr;
        }
    }
    std::fclose(f);
    if (data) *size = static_cast<int>(length);
    return data;
}

bool WritePlainFile(const char* name, const void* data, std::size_t size) {
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(name).parent_path();
    // The error code overload keeps a failure from throwing; if the directory is still absent,
    // fopen below fails and reports it. A bare file name has no parent and skips this.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::FILE* f = std::fopen(name, "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose comes first in the test so the file is closed even after a short write, and its
    // result counts because buffered bytes may only reach the disk here.
    return std::fclose(f) == 0 && ok;
}

SIniFileServices Services() {
    std::lock_guard<std::mutex> guard(g_servicesLock);
    if (g_servicesInstalled) return g_services;
    SIniFileServices plain;
    plain.readSaveFile = ReadPlainFile;
    plain.writeSaveFile = WritePlainFile;
    return plain;
}

// The comment starters count as white space so that the loop in SkipWhiteSpace is entered for them
// and can drop the rest of their line.
bool IsWhiteSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == ';'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void FreeKey(SIniKey* key) {
    MEM_FREE(key->name);
    MEM_FREE(key->value);
    MEM_FREE(key);
}

void FreeSection(SIniSection* section) {
    for (SIniKey* key = section->keys; key;) {
        SIniKey* next = key->next;
        FreeKey(key);
        key = next;
    }
    MEM_FREE(section->name);
    MEM_FREE(section);
}

// Takes ownership of name even on failure, so callers can pass an unchecked CopyText result. Only
// name is filled in; keys and next rely on MEM_ALLOC returning cleared memory.
SIniSection* NewSection(char* name) {
    auto* section = static_cast<SIniSection*>(MEM_ALLOC(sizeof(SIniSection)));
    if (!section || !name) {
        MEM_FREE(section);
        MEM_FREE(name);
        return nullptr;
    }
    section->name = name;
    return section;
}

// Owns both strings from the call on, as NewSection does: if any of the three allocations failed,
// the others are released here.
SIniKey* NewKey(char* name, char* value) {
    auto* key = static_cast<SIniKey*>(MEM_ALLOC(sizeof(SIniKey)));
    if (!key || !name || !value) {
        MEM_FREE(key);
        MEM_FREE(name);
        MEM_FREE(value);
        return nullptr;
    }
    key->name = name;
    key->value = value;
    return key;
}

}  // namespace

// Passing null goes back to plain file access.
void IniFile_SetServices(const SIniFileServices* services) {
    std::lock_guard<std::mutex> guard(g_servicesLock);
    g_servicesInstalled = services != nullptr;
    g_services = services ? *services : SIniFileServices{};
}

IniFile::IniFile() = default;

IniFile::IniFile(const char* fileName, bool load) {
    if (fileName) m_fileName = CopyText(fileName);
    if (load && m_fileName) {
        SIniFileServices s = Services();
        int size = 0;
        void* data = s.readSaveFile ? s.readSaveFile(m_fileName, &size) : nullptr;
        // The bundle is asked only when the save file gave nothing, so a saved copy overrides the
        // bundled one.
        if (!data && s.readBundleFile) data = s.readBundleFile(m_fileName, &size);
        if (data && size < 0) size = 0;
        // The buffer is taken over, not copied, and later released with MEM_FREE, so a read
        // service must return a block that MEM_FREE accepts. It needs no terminator, since parsing
        // is bounded by m_length.
        m_text = static_cast<char*>(data);
        m_length = data ? static_cast<std::size_t>(size) : 0;
    }
    Parse();
}

IniFile::~IniFile() {
    FreeAll();
    MEM_FREE(m_fileName);
    MEM_FREE(m_text);
}

void IniFile::FreeAll() {
    for (SIniSection* section = m_sections; section;) {
        SIniSection* next = section->next;
        FreeSection(section);
        section = next;
    }
    m_sections = nullptr;
}

bool IniFile::ParseText(const char* text) { return ParseText(text, text ? std::strlen(text) : 0); }

// Null text, or a failed copy, leaves m_text null; Parse then returns false and the sections
// already held stay as they were.
bool IniFile::ParseText(const char* text, std::size_t length) {
    MEM_FREE(m_text);
    m_text = nullptr;
    m_length = 0;
    if (text) {
        m_text = CopyText(text, length);
        if (m_text) m_length = length;
    }
    return Parse();
}

// Replaces the current sections. False means there was no text to parse; text without a single
// section still returns true and leaves the list empty.
bool IniFile::Parse() {
    if (!m_text) return false;
    FreeAll();
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_text);
    m_position = 0;
    m_line = 0;
    // Steps over a UTF-8 byte order mark. The length test comes first because three bytes are
    // read.
    if (m_length > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB) m_position = bytes[2] == 0xBF ? 3 : 0;

    // Whatever stands before the first "[" is skipped, so keys there belong to no section and are
    // lost.
    SIniSection* current = ReadSection();
    m_sections = current;
    while (current && m_position < m_length) {
        if (SIniKey* key = ReadKey()) {
            // With "a=1" followed by "a=2" in one section, the list holds 2 before 1, so FindKey
            // returns the later line.
            key->next = current->keys;
            current->keys = key;
        } else if (m_position < m_length && m_text[m_position] == '[') {
            SIniSection* section = ReadSection();
            if (!section) continue;  // a "[" without "]" has consumed the rest
            section->next = m_sections;
            m_sections = section;
            current = section;
        }
    }
    // Names and values are separate copies by now, so nothing points into the text any more.
    MEM_FREE(m_text);
    m_text = nullptr;
    m_length = 0;
    return true;
}

// The flag is only ever raised, so the caller must clear it first. A comment counts as crossing a
// line end once the end of its line is consumed.
void IniFile::SkipWhiteSpace(bool* crossedLineEnd) {
    while (m_position < m_length && IsWhiteSpace(m_text[m_position])) {
        char c = m_text[m_position];
        if (c == '#' || c == ';') {
            while (m_position < m_length && !IsLineEnd(m_text[m_position])) ++m_position;
            if (m_position < m_length) {
                ++m_position;
                ++m_line;
                if (crossedLineEnd) *crossedLineEnd = true;
            }
            continue;
        }
        if (c == '\n') ++m_line;
        if (IsLineEnd(c) && crossedLineEnd) *crossedLineEnd = true;
        ++m_position;
    }
}

// The name is taken verbatim, without trimming: for "[ab]" at position 0, start is 1, end is 3 and
// parsing resumes at 4. Null means no complete header was left, or memory ran out.
SIniSection* IniFile::ReadSection() {
    SkipWhiteSpace(nullptr);
    while (m_position < m_length && m_text[m_position] != '[') ++m_position;
    if (m_position >= m_length) return nullptr;
    std::size_t start = ++m_position;
    while (m_position < m_length && m_text[m_position] != ']') ++m_position;
    if (m_position >= m_length) return nullptr;
    std::size_t end = m_position++;
    return NewSection(CopyText(m_text + start, end - start));
}

// Null does not mean the section is over: it also covers a key without a value and a failed
// allocation. Parse tells these apart by looking at the character where reading stopped.
SIniKey* IniFile::ReadKey() {
    SkipWhiteSpace(nullptr);
    if (m_position >= m_length || m_text[m_position] == '[') return nullptr;

    std::size_t nameStart = m_position;
    while (m_position < m_length && m_text[m_position] != '=') ++m_position;
    if (m_position >= m_length) return nullptr;
    std::size_t nameEnd = m_position++;
    while (nameEnd > nameStart && IsBlank(m_text[nameEnd - 1])) --nameEnd;

    bool crossed = false;
    // This also passes over a comment, so "a=;x" followed by a line end yields no key. An "a="
    // that ends the text crosses no line end and yields an empty value.
    SkipWhiteSpace(&crossed);
    if (crossed) return nullptr;  // nothing after "=" on the key's own line

    std::size_t valueStart, valueEnd;
    char quote = m_position < m_length ? m_text[m_position] : '\0';
    if (quote == '"' || quote == '\'') {
        // Inside quotes "#" and ";" are ordinary characters. The value ends at the same quote
        // character or, if that is missing, at the line end; anything after the closing quote is
        // ignored.
        valueStart = ++m_position;
        while (m_position < m_length && m_text[m_position] != quote && !IsLineEnd(m_text[m_position])) ++m_position;
        valueEnd = m_position;
        while (m_position < m_length && !IsLineEnd(m_text[m_position])) ++m_position;
    } else {
        // An unquoted value ends at a comment, and blanks before it are trimmed: "a=b ;c" gives
        // "b".
        valueStart = m_position;
        while (m_position < m_length) {
            char c = m_text[m_position];
            if (IsLineEnd(c) || c == '#' || c == ';') break;
            ++m_position;
        }
        valueEnd = m_position;
        while (valueEnd > valueStart && (m_text[valueEnd - 1] == ' ' || m_text[valueEnd - 1] == '\t')) --valueEnd;
    }
    return NewKey(CopyText(m_text + nameStart, nameEnd - nameStart),
                  CopyText(m_text + valueStart, valueEnd - valueStart));
}

// Names must match exactly, including case. The result still belongs to the list and is gone once
// the section is deleted or the text is parsed again.
SIniSection* IniFile::FindSection(const char* name) const {
    if (!name) return nullptr;
    for (SIniSection* section = m_sections; section; section = section->next)
        if (std::strcmp(section->name, name) == 0) return section;
    return nullptr;
}

SIniKey* IniFile::FindKey(const char* section, const char* key) const {
    SIniSection* s = FindSection(section);
    if (!s || !key) return nullptr;
    for (SIniKey* k = s->keys; k; k = k->next)
        if (std::strcmp(k->name, key) == 0) return k;
    return nullptr;
}

bool IniFile::SetKey(const char* section, const char* key, const char* value) {
    // Set before anything else, even for calls that then fail. The flush command below depends on
    // it, because ToText writes the file only when this flag is set.
    m_changed = true;
    // This section name is reserved for commands and never stored: the flush triple saves through
    // ToText and drops the text, and other keys are accepted without effect.
    if (section && std::strcmp(section, "SYSTEM_COMMAND") == 0) {
        if (key && value && std::strcmp(key, "INI_FILE_FLUSH") == 0 && std::strcmp(value, "NOW") == 0)
            MEM_FREE(ToText());
        return true;
    }
    if (!section || !key) return false;

    // Copied before the old value is released, so a failed allocation keeps the old value and a
    // caller may pass the key's own current value.
    char* copy = CopyText(value);
    if (!copy) return false;
    SIniKey* k = FindKey(section, key);
    if (!k) {
        SIniSection* s = FindSection(section);
        if (!s) {
            s = NewSection(CopyText(section));
            if (!s) {
                MEM_FREE(copy);
                return false;
            }
            s->next = m_sections;
            m_sections = s;
        }
        // The empty placeholder gives a new key a value to release, so new and existing keys share
        // the replacement below.
        k = NewKey(CopyText(key), CopyText(""));
        if (!k) {
            MEM_FREE(copy);
            return false;
        }
        k->next = s->keys;
        s->keys = k;
    }
    MEM_FREE(k->value);
    k->value = copy;
    return true;
}

bool IniFile::DeleteKey(const char* section, const char* key) {
    SIniSection* s = FindSection(section);
    if (!s || !key) return false;
    // Walking the links rather than the nodes lets the head be unlinked like any other entry. Only
    // the first match goes; an older duplicate would then be found instead.
    for (SIniKey** link = &s->keys; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->name, key) == 0) {
            SIniKey* gone = *link;
            *link = gone->next;
            FreeKey(gone);
            m_changed = true;
            return true;
        }
    }
    return false;
}

bool IniFile::DeleteSection(const char* section) {
    if (!section) return false;
    for (SIniSection** link = &m_sections; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->name, section) == 0) {
            SIniSection* gone = *link;
            *link = gone->next;
            FreeSection(gone);
            m_changed = true;
            return true;
        }
    }
    return false;
}

// Measures first, then writes, and the two passes must agree because put checks no bounds. The 4
// covers brackets and line end, the 5 covers "=", two quotes and line end: section "A" with k=1
// takes 5 + 7 = 12 bytes. The caller releases the result with MEM_FREE.
char* IniFile::ToText() {
    std::size_t size = 0;
    for (SIniSection* s = m_sections; s; s = s->next) {
        size += std::strlen(s->name) + 4;
        for (SIniKey* k = s->keys; k; k = k->next) size += std::strlen(k->name) + std::strlen(k->value) + 5;
    }
    auto* text = static_cast<char*>(MEM_ALLOC_NOCLEAR(size + 1));
    if (!text) return nullptr;
    char* out = text;
    auto put = [&out](const char* part, std::size_t n) {
        std::memcpy(out, part, n);
        out += n;
    };
    for (SIniSection* s = m_sections; s; s = s->next) {
        put("[", 1);
        put(s->name, std::strlen(s->name));
        put("]\r\n", 3);
        for (SIniKey* k = s->keys; k; k = k->next) {
            // A value holding double quotes would be cut at the first one when read back;
            // apostrophes quote it just as well and keep it whole.
            char quote = std::strchr(k->value, '"') && !std::strchr(k->value, '\'') ? '\'' : '"';
            put(k->name, std::strlen(k->name));
            put("=", 1);
            put(&quote, 1);
            put(k->value, std::strlen(k->value));
            put(&quote, 1);
            put("\r\n", 2);
        }
    }
    *out = '\0';

    if (m_changed && m_fileName) {
        // The size passed on leaves out the terminator, and the text is returned whether or not
        // the save succeeds.
        SIniFileServices s = Services();
        // The flag stays set when the write fails, so that a later flush tries again.
        if (s.writeSaveFile && s.writeSaveFile(m_fileName, text, size)) m_changed = false;
    }
    return text;
}
