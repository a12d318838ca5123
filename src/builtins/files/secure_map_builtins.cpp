// The secure map builtins. They register in the data-structure group between the maps and the
// priority queues; they live here, beside the JSON conversions, digests and buffers they are made of.
#include "zarnith/builtins/files/secure_map.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/files/digest.h"
#include "zarnith/builtins/files/json.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/library/platform_builtins.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"

SSecureMapKeys g_SecureMapKeys;

namespace {

constexpr int kPrefixLength = 80;

void Digest(const std::string& input, std::uint32_t words[5]) {
    SSHA1Context sha;
    SHA1_Reset(&sha);
    SHA1_Input(&sha, input.data(), static_cast<std::uint32_t>(input.size()));
    SHA1_Result(&sha);
    std::memcpy(words, sha.digest, sizeof(sha.digest));
}

ZARNITH_ROUTINE(F_SecureSave) {
    SetNumber(result, 0);
    const std::int32_t map = ArgInt(argc, args, 0);
    const char* name = ArgText(argc, args, 1);
    if (!name) return;
    const std::string block = DS_SecureMapEncode(map);
    LoadSave_WriteSaveFile(name, block.data(), static_cast<std::int64_t>(block.size()));
}

ZARNITH_ROUTINE(F_SecureLoad) {
    SetNumber(result, -1);
    const char* name = ArgText(argc, args, 0);
    if (!name) return;
    std::int32_t size = 0;
    // The block read carries one zero byte after the data, which ends the body's text.
    char* data = static_cast<char*>(LoadSave_ReadSaveFile(name, &size));
    if (!data) return;
    if (size >= kPrefixLength && DS_MatchMachinePrefix(data)) SetNumber(result, DS_SecureMapDecode(data + kPrefixLength));
    MemoryManager::Free(data);
}

ZARNITH_ROUTINE(F_SecureSaveBuffer) {
    SetNumber(result, 0);
    const std::int32_t map = ArgInt(argc, args, 0);
    const std::int32_t buffer = ArgInt(argc, args, 1);
    // Released also when the write raises for a bad buffer handle.
    struct STextValue {
        RValue value = RValue_Undefined();
        ~STextValue() { RValue_MakeUndefined(&value); }
    } text;
    RValue_CreateString(&text.value, DS_SecureMapEncode(map).c_str());
    SetNumber(result, BufferManager_Write(buffer, buffer_text, text.value));
}

ZARNITH_ROUTINE(F_SecureLoadBuffer) {
    SetNumber(result, -1);
    IBuffer* buffer = BufferManager_Get(ArgInt(argc, args, 0));
    if (!buffer) return;
    char block[kPrefixLength + 1] = {};
    buffer->ReadBytes(block, 1, kPrefixLength);
    if (!DS_MatchMachinePrefix(block)) return;
    // Everything after a prefix at the start; a wrap buffer wraps round for the rest.
    const std::int64_t want = static_cast<std::int64_t>(buffer->Size()) - (kPrefixLength - 1);
    if (want <= 0) return;
    std::vector<char> body(static_cast<std::size_t>(want) + 1, '\0');
    buffer->ReadBytes(body.data(), 1, want);
    SetNumber(result, DS_SecureMapDecode(body.data()));
}

}  // namespace

void DS_GetMachinePrefix(char out[81]) {
    const SSecureMapKeys& keys = g_SecureMapKeys;
    const std::string id = OS_GetMachineGUID();
    std::string masked(id.rbegin(), id.rend());
    for (char& c : masked) c = static_cast<char>(static_cast<unsigned char>(c) ^ keys.mask);
    std::uint32_t first[5], second[5];
    Digest(keys.firstSalt + id, first);
    Digest(masked + keys.secondSalt, second);
    for (int i = 0; i < 5; ++i) std::snprintf(out + 16 * i, 17, "%08x%08x", first[i], second[i]);
    out[kPrefixLength] = '\0';
}

bool DS_MatchMachinePrefix(const char* block) {
    char prefix[kPrefixLength + 1];
    DS_GetMachinePrefix(prefix);
    // The built prefix holds no zero byte, so a block shorter than 80 characters never matches.
    return std::strncmp(prefix, block, kPrefixLength) == 0;
}

std::string DS_SecureMapEncode(std::int32_t map) {
    char prefix[kPrefixLength + 1];
    DS_GetMachinePrefix(prefix);
    char* json = nullptr;
    JSON_MapToText(map, &json);
    const char* text = json ? json : "{ }";
    // The zero byte ending the JSON text goes into the body.
    const std::int64_t length = static_cast<std::int64_t>(std::strlen(text)) + 1;
    std::vector<char> encoded(static_cast<std::size_t>(Base64_EncodedLength(length)) + 1, '\0');
    Base64_Encode(text, length, encoded.data(), static_cast<std::int64_t>(encoded.size()));
    MemoryManager::Free(json);
    return std::string(prefix) + encoded.data();
}

std::int32_t DS_SecureMapDecode(const char* body) {
    // Room for every byte the text can decode to and a terminating zero after them.
    const std::size_t room = std::strlen(body) * 3 / 4 + 4;
    std::vector<char> decoded(room, '\0');
    Base64_Decode(body, decoded.data(), static_cast<std::int64_t>(room), true);
    return JSON_TextToMap(decoded.data(), -1);
}

void SecureMap_InitFunctions() {
    const SFunctionRow rows[] = {
        {"ds_map_secure_save", F_SecureSave, 2, "map, file name → 0"},
        {"ds_map_secure_load", F_SecureLoad, 1, "file name → map id or -1"},
        {"ds_map_secure_save_buffer", F_SecureSaveBuffer, 2, "map, buffer → result code"},
        {"ds_map_secure_load_buffer", F_SecureLoadBuffer, 1, "buffer → map id or -1"},
    };
    Function_AddTable(rows);
}
