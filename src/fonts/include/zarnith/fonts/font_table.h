// The font table: fonts by index with their asset names. Indices are stable: a deleted font
// leaves an empty slot that nothing fills again, and fonts added at run time take the index after
// the last slot, named "__newfont<index>". Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/foundation/wad_reader.h"

class CFontZN;
struct FT_LibraryRec_;

struct SFontTable {
    std::vector<CFontZN*> fonts;    // owned; null marks an empty slot
    std::vector<char*> names;       // owned asset names; null for an empty slot
    FT_LibraryRec_* freetype = nullptr;  // one FreeType handle for the process, made by Font_Init
    bool addAntiAlias = true;       // fonts added from files render anti-aliased (font_add_enable_aa)
};
extern SFontTable g_FontTable;

// Start of a game-data load: the FreeType handle when there is none yet, then an empty table.
void Font_Init();
// Program end: cache pages released, every font and name freed, the FreeType handle closed.
void Font_Shutdown();

// The FONT reader. Entries use the layout of bytecode version 17 on, or the older one. Every
// offset is checked against the file; a bad entry fails the chunk with "font N: ..." and leaves
// the table empty.
bool FONT_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, int bytecodeVersion, std::string& error);

int Font_Add(const char* fileName, float size, bool bold, bool italic, int first, int last);
int Font_AddSprite(int sprite, int first, bool proportional, int separation);
int Font_AddSpriteExt(int sprite, const char* characters, bool proportional, int separation);
// False outside the table or for an empty slot (never filled again), and when the sprite font
// does not build; the slot keeps its name.
bool Font_ReplaceSprite(int index, int sprite, int first, bool proportional, int separation);
bool Font_ReplaceSpriteExt(int index, int sprite, const char* characters, bool proportional, int separation);
// Null outside the table or for an empty slot.
CFontZN* Font_Get(int index);
bool Font_Exists(int index);
bool Font_Delete(int index);
// The lowest index holding a font of exactly that name, else -1.
int Font_FindByName(const char* name);
// "<undefined>" unless Font_Exists.
const char* Font_GetName(int index);
int Font_Count();
