// A current room in layer mode with the layer group registered; console lines are collected.
#pragma once

#include <cstdio>
#include <string>

#include "../../library/library_test_support.h"
#include "test_game.h"
#include "vm_test_support.h"
#include "zarnith/foundation/console.h"
#include "zarnith/objects/instance.h"
#include "zarnith/builtins/rooms/layer_builtins.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/function_registry.h"

// A global because the debugger sink is a plain function pointer, whose lambda cannot capture the
// fixture. Being inline, it is one object even when several test files include this header.
inline std::string g_layerConsole;

// Puts the layer globals into a known state before each test and clears them again afterwards.
// Tests work on Room(), collect output through Console(), and must make the room current again if
// they cleared it.
class LayerBuiltinsTest : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (Function_FindBuiltin("layer_get_id") < 0) Layer_InitFunctions();
        g_InstanceSettings.layerMode = true;
        g_LayerManager.targetRoom = -1;
        // With the counters at zero, the layer ids a test sees do not depend on the tests run
        // before it.
        g_LayerManager.lastLayerId = 0;
        g_LayerManager.highestLoadedLayerId = 0;
        g_LayerManager.drawDepthForced = false;
        g_LayerManager.forcedDepth = 0;
        g_layerConsole.clear();
        Console_SetDebuggerSink([](const char* text) { g_layerConsole += text; });
        Console_SetDebuggerForwarding(true);
        world = std::make_unique<TestWorld>();
    }
    void TearDown() override {
        // Forwarding stops before the sink is removed, so no line is sent to a null sink in
        // between.
        Console_SetDebuggerForwarding(false);
        Console_SetDebuggerSink(nullptr);
        world.reset();
        // Entries queued by layer_depth would otherwise remain after the room they concern is
        // gone.
        g_DepthChangedList.Clear();
        g_LayerManager.targetRoom = -1;
        g_LayerManager.drawDepthForced = false;
        g_InstanceSettings.layerMode = false;
        LibraryTest::TearDown();
    }
    CRoom* Room() { return world->room.get(); }
    CLayer* Layer(std::int32_t depth, const char* name = nullptr) { return CLayerManager::AddLayer(Room(), depth, name); }
    // An instance of the object on the layer.
    CInstance* OnLayer(CLayer* layer, int object, int id) {
        CInstance* i = world->Make(object, id);
        CLayerManager::AddInstanceToLayer(Room(), layer, i);
        return i;
    }
    // The console lines since the last call, without the interpreter's code-release notes.
    static std::string Console() {
        std::string text;
        // Cuts the text just past each newline; a last piece without one still counts as a line.
        for (std::size_t at = 0; at < g_layerConsole.size();) {
            std::size_t end = g_layerConsole.find('\n', at);
            end = end == std::string::npos ? g_layerConsole.size() : end + 1;
            const std::string line = g_layerConsole.substr(at, end - at);
            if (line.rfind("Script_Free called", 0) != 0) text += line;
            at = end;
        }
        g_layerConsole.clear();
        return text;
    }
    // Show() with numbers in full ("number 4294967295"), for answers that are words of 32 bits.
    std::string Answer(const std::string& expression) {
        const RValue& v = Eval(expression);
        if (RValue_Kind(v) != eRValueKind_number) return Describe(v);
        char text[48];
        // 17 significant digits show any 32-bit word exactly, without rounding or an exponent.
        std::snprintf(text, sizeof(text), "number %.17g", v.val);
        return text;
    }
    std::unique_ptr<TestWorld> world;
};
