// Maps saved in a form tied to the machine that wrote them: an 80-character prefix built from the
// machine identifier, then the base64 text of the map's JSON text with its terminating zero.
// Loading accepts only data carrying this machine's prefix. This binds a file to a machine; it
// does not hide it: the keys below ship with every copy of the runtime, so anyone can rebuild a
// prefix and read or forge the data.
#pragma once

#include <cstdint>
#include <string>

// The scrambling step's inputs. Files written with other values load nowhere else, so these
// stay as they are unless every saved file may be given up.
struct SSecureMapKeys {
    const char* firstSalt = "Zarnith secure map: machine";     // put before the identifier (first digest)
    const char* secondSalt = "Zarnith secure map: reversed";   // put after the masked identifier (second)
    std::uint8_t mask = 0x5C;                                  // XORed into each identifier byte (second)
};
extern SSecureMapKeys g_SecureMapKeys;

// This machine's 80 lowercase hexadecimal characters and a terminating zero, built anew.
void DS_GetMachinePrefix(char out[81]);
// True when the first 80 characters of block are this machine's prefix.
bool DS_MatchMachinePrefix(const char* block);

// The map's data in the secure form (an invalid handle saves "{ }").
std::string DS_SecureMapEncode(std::int32_t map);
// The new map a secure body (the base64 text after the prefix, zero-terminated) holds, or -1.
std::int32_t DS_SecureMapDecode(const char* body);

// Registers the four secure map builtins, between DS_InitFunctions and
// DSPriorityAndGrid_InitFunctions in the data-structure group.
void SecureMap_InitFunctions();
