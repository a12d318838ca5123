// The in-memory model of an ini text: named sections of key/value pairs, a tolerant parser and
// a writer. Behind the game's ini builtins and the runtime's own "options.ini".
//
// Sections, and the keys of each section, are kept newest first and written in that order, so
// a file read and written back lists them in reverse. Names and values compare byte for byte.
//
// Reading rules, in short: a UTF-8 byte-order mark is skipped; "#" and ";" start comments; text
// before the first "[" is ignored; a key name runs up to the next "=" (even across lines, so a
// stray line without "=" joins the next key's name); a key whose value would start on a later
// line is dropped; a value in double quotes or apostrophes runs to the same quote or the line
// end, an unquoted one to the line end or a comment, without trailing blanks.
#pragma once

#include <cstddef>

struct SIniKey {
    SIniKey* next;
    char* name;   // owned
    char* value;  // owned, never null
};

struct SIniSection {
    SIniSection* next;
    SIniKey* keys;  // newest first
    char* name;    // owned
};

// Where files come from and go to; the file layer installs the save area and the bundle.
// Without services the name is used as a plain path for reading and writing.
struct SIniFileServices {
    // The whole file (freed with MEM_FREE) and its size, or null.
    void* (*readSaveFile)(const char* name, int* size) = nullptr;
    void* (*readBundleFile)(const char* name, int* size) = nullptr;
    // Writes the bytes to the named save-area file, making its folders first.
    bool (*writeSaveFile)(const char* name, const void* data, std::size_t size) = nullptr;
};
void IniFile_SetServices(const SIniFileServices* services);  // null restores the plain paths

class IniFile {
public:
    // With `load`, reads the file (save area first, else the bundle) and parses it; a missing
    // file gives an empty model.
    IniFile(const char* fileName, bool load);
    // An empty model without a file: it is never written anywhere.
    IniFile();
    ~IniFile();  // frees everything; never writes
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Copies the text (up to its NUL) and parses it into the model.
    bool ParseText(const char* text);
    // Same, for bytes that may hold NULs or lack a terminator.
    bool ParseText(const char* text, std::size_t length);

    SIniSection* FindSection(const char* name) const;
    SIniKey* FindKey(const char* section, const char* key) const;
    SIniSection* Sections() const { return m_sections; }

    // Creates the section and key as needed (each prepended) and stores a copy of the value
    // (null stores the empty text). Section "SYSTEM_COMMAND" is not stored: key
    // "INI_FILE_FLUSH" with value "NOW" writes the file at once.
    bool SetKey(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);

    // The whole text, CR LF line ends, values quoted (free with MEM_FREE). When the model
    // changed and has a file name, the text is also written to the save-area file.
    char* ToText();

    const char* FileName() const { return m_fileName; }
    bool Changed() const { return m_changed; }

private:
    bool Parse();
    void SkipWhiteSpace(bool* crossedLineEnd);
    SIniSection* ReadSection();
    SIniKey* ReadKey();
    void FreeAll();

    char* m_fileName = nullptr;
    char* m_text = nullptr;  // only while parsing
    std::size_t m_length = 0;
    std::size_t m_position = 0;
    int m_line = 0;
    SIniSection* m_sections = nullptr;  // newest first
    bool m_changed = false;
};
