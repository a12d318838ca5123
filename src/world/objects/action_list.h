// The action list of an event in the game data (an object's event or a time-line moment): a
// count, then file offsets of 36-byte action records, of which only the first one's code index
// (at byte 32) is used.
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/foundation/wad_reader.h"

// Reads the list at the reader's position, checking the count, the action record and its code
// index against the chunk. `owner` names the list in messages ("an event's", "a moment's") and
// `codeOwner` the code index ("event", "moment"). *hasAction is false for a list without actions.
bool ActionList_ReadCode(CWadReader& chunk, CWadReader& list, const char* owner, const char* codeOwner,
                         bool* hasAction, std::int32_t* code, std::string& why);
