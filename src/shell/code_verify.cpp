// Verifying the loaded bytecode once every reference chain is linked: a block that cannot be
// run safely fails the load (see zarnith/vm/verifier.h for what is proven).
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "loader_internal.h"
#include "zarnith/shell/loader_services.h"
#include "zarnith/vm/script.h"
#include "zarnith/vm/verifier.h"

bool Wad_VerifyCode(const SWadView& file) {
    if (!g_Wad.hasCode || g_Wad.failed) return !g_Wad.failed;
    const SLoaderServices& s = Loader_Services();
    SVerifyLimits limits;
    limits.stringCount = g_Wad.stringCount;
    if (s.functionCount) limits.builtinCount = s.functionCount();
    limits.scriptCount = Script_Count();
    int hook = -1;
    if (s.functionFind && s.functionFind("@@try_hook@@", &hook)) limits.tryHookIndex = hook;

    // Entries sharing a block (a script and the functions declared in it) are verified together.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<int>> blocks;
    for (int i = 0; i < static_cast<int>(g_Wad.codes.size()); ++i) {
        const SWadCodeEntry& e = g_Wad.codes[static_cast<std::size_t>(i)];
        if (e.length) blocks[{e.blockOffset, e.length}].push_back(i);
    }
    SVerifyResult result;
    std::vector<std::int32_t> starts;
    for (const auto& [block, entries] : blocks) {
        starts.clear();
        for (int i : entries) starts.push_back(static_cast<std::int32_t>(g_Wad.codes[static_cast<std::size_t>(i)].startOffset));
        if (!file.Has(block.first, block.second)) {
            Load_Fail("Error on load\nBytecode at %u lies outside the file\n", block.first);
            return false;
        }
        const auto* words = reinterpret_cast<const std::uint32_t*>(file.data + block.first);
        if (VM_VerifyCode(words, static_cast<std::int32_t>(block.second), starts.data(), static_cast<int>(starts.size()),
                          limits, &result))
            continue;
        // Name the entry the refused instruction belongs to: the last start at or before it.
        const SWadCodeEntry* named = nullptr;
        for (int i : entries) {
            const SWadCodeEntry& e = g_Wad.codes[static_cast<std::size_t>(i)];
            if (static_cast<std::int32_t>(e.startOffset) <= result.offset && (!named || e.startOffset >= named->startOffset))
                named = &e;
        }
        if (!named) named = &g_Wad.codes[static_cast<std::size_t>(entries.front())];
        Load_Fail("Error on load\nCode %s is refused at offset %d: %s\n", named->name ? named->name : "<unnamed>",
                  static_cast<int>(result.offset), result.message.c_str());
        return false;
    }
    return true;
}
