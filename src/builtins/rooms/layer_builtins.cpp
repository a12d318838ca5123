// The layer group: layers of the target room, forced draw depth, the target room itself,
// drawing single tiles and tilemaps, and the registrar of every layer name. Each builtin reads an
// argument only when it was passed (the registry does not enforce the counts).
#include "zarnith/builtins/rooms/layer_builtins.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "layer_builtins_support.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms_draw/room_draw.h"
#include "zarnith/sprites/background.h"
#include "zarnith/builtins/sprites/sprite_draw_builtins.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/string_parse.h"

namespace layerbuiltins {

// Implements script functions that act on room layers and their elements, and registers them along
// with the background, sprite and sequence tables. A typical call writes a fallback into result,
// checks the argument count, resolves argument 0 to a layer or element of the target room, then
// reads or changes it, so an early return leaves the fallback for the script. The target room and
// the forced draw depth live in g_LayerManager and therefore last from one call to the next.
// Shared helpers come first, then file-local ones, the routines, and the tables that fix the
// registration order.
bool CountIs(std::int32_t argc, std::int32_t n, const char* name) {
    if (argc == n) return true;
    Error_Raise("%s() - wrong number of arguments", name);
    return false;
}

// The kind of the argument picks the lookup: a string is matched by name, anything else is read as
// an integer id. The string "3" therefore finds a layer named 3, not the layer with id 3. A null
// room or an argument that was not passed gives null, so callers need not test the room first.
CLayer* FindLayer(CRoom* room, std::int32_t argc, RValue* args, int index) {
    if (!room || index >= argc) return nullptr;
    if (RValue_Kind(args[index]) == eRValueKind_string)
        return CLayerManager::GetLayerFromName(room, ArgText(argc, args, index, ""));
    return CLayerManager::GetLayerFromID(room, ArgInt(argc, args, index));
}

// A missing room is reported with the same message as a missing layer, since FindLayer gives null
// for both. Callers still have to test the returned pointer and leave.
CLayer* FindLayerOrRaise(CRoom* room, std::int32_t argc, RValue* args, const char* message) {
    CLayer* layer = FindLayer(room, argc, args, 0);
    // The message goes through "%s" so that a percent sign in it is printed and not read as a
    // format.
    if (!layer) Error_Raise("%s", message);
    return layer;
}

// The milder counterpart of FindLayerOrRaise: it prints to the console and raises nothing, so the
// script carries on with whatever result the caller had already set.
CLayer* FindLayerOrSay(CRoom* room, std::int32_t argc, RValue* args, const char* line) {
    CLayer* layer = FindLayer(room, argc, args, 0);
    if (!layer) MAIN_CONSOLE("%s", line);
    return layer;
}

// The kind check is what lets callers static_cast the returned base pointer to the matching
// element class. An id that belongs to another kind of element gives null, just like an unknown
// id.
CLayerElementBase* FindElement(CRoom* room, std::int32_t argc, RValue* args, eLayerElementType kind) {
    if (!room || argc < 1) return nullptr;
    CLayerElementBase* e = CLayerManager::GetElementFromID(room, ArgInt(argc, args, 0));
    return e && e->m_type == kind ? e : nullptr;
}

// Turns result into a script array of numbers. A count of 0 skips the loop, so ids is not read and
// the result is an array to which nothing was written.
void SetIdArray(RValue& result, const std::int32_t* ids, std::int32_t count) {
    RValue_MakeUndefined(&result);
    RValue_CreateArray(&result);
    // Runs from the highest index down, so the first write already reaches the final length: three
    // ids are stored at 2, 1 and 0. The order of the ids in the array is still that of the input.
    for (std::int32_t i = count - 1; i >= 0; --i) {
        const RValue n = RValue_Number(ids[i]);
        Array_SetElement(&result, &n, nullptr, i);
    }
}

}  // namespace layerbuiltins

using namespace layerbuiltins;

namespace {

// Looked up afresh on each call, because a script can change the target room between two calls.
// The result can be null, which the helpers above accept.
CRoom* Target() { return CLayerManager::GetTargetRoomObj(); }

// A count check with a message of its own.
bool CountIsOr(std::int32_t argc, std::int32_t n, const char* message) {
    // Unlike CountIs, it takes the whole message and not just the function name, for routines
    // whose wording differs.
    if (argc == n) return true;
    Error_Raise("%s", message);
    return false;
}

// The layer of argument 0 in the target room, after setting the start result and checking the
// count; null when missing (with the console line, when given).
CLayer* StartLayer(RValue& result, double start, std::int32_t argc, RValue* args, std::int32_t n, const char* name,
                   const char* missing = nullptr) {
    // Must come before the checks: when the count is wrong or the layer is missing, this value is
    // what the script receives.
    SetNumber(result, start);
    if (!CountIs(argc, n, name)) return nullptr;
    // Without a missing text the lookup fails silently, which suits queries such as layer_exists,
    // where an absent layer is an ordinary answer.
    return missing ? FindLayerOrSay(Target(), argc, args, missing) : FindLayer(Target(), argc, args, 0);
}

// An instance with any bit of kInstanceFlags_Gone set is treated as if the id were unknown, so
// callers have one null case to handle.
CInstance* LiveInstance(std::int32_t id) {
    CInstance* inst = Instance_FindByID(id);
    return inst && !(inst->m_Instflags & kInstanceFlags_Gone) ? inst : nullptr;
}

// The draw depth of "draw_tile" and "draw_tilemap": the forced one, else self's, clamped.
float CallerDepth(CInstance* self) {
    // A forced depth is returned as it stands; the clamp below applies just to a depth taken from
    // the caller.
    if (g_LayerManager.drawDepthForced) return g_LayerManager.forcedDepth;
    // Without a calling instance the depth falls back to 0 before clamping.
    return GR_ClampDepth(self ? static_cast<float>(self->GetDepth()) : 0.0f);
}

// The graphics core's view bounds: what a draw event draws into.
SDrawRect ViewRect() {
    const float* b = g_GraphicsFrame.viewBounds;
    return SDrawRect{b[0], b[1], b[2], b[3]};
}

// The argument is read as text and matched by name here, without the choice between name and id
// that FindLayer makes. An unknown name leaves -1.
ZARNITH_ROUTINE(F_LayerGetID) {
    SetNumber(result, -1);
    if (!CountIs(argc, 1, "layer_get_id")) return;
    CRoom* room = Target();
    const char* name = ArgText(argc, args, 0);
    if (CLayer* layer = CLayerManager::GetLayerFromName(room, name)) SetNumber(result, layer->m_id);
}

// Several layers can share a depth, so the answer is an array in the room's list order: if layers
// 5 and 7 both sit at depth 100, asking for 100 gives [5, 7]. Dynamic layers are left out. A wrong
// count returns before result is touched.
ZARNITH_ROUTINE(F_LayerGetIDAtDepth) {
    if (!CountIsOr(argc, 1, "layer_get_id_at_depth() - takes a single argument")) return;
    const std::int32_t depth = ArgInt(argc, args, 0);
    std::vector<std::int32_t> ids;
    if (CRoom* room = Target())
        for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext)
            if (l->m_depth == depth && !l->m_dynamic) ids.push_back(l->m_id);
    // No match, or no target room, gives an array holding just -1, so a script can read element 0
    // without testing the length.
    if (ids.empty()) ids.push_back(-1);
    SetIdArray(result, ids.data(), static_cast<std::int32_t>(ids.size()));
}

// A missing layer gives -1, which is also a possible depth; the console line is what tells the two
// apart.
ZARNITH_ROUTINE(F_LayerGetDepth) {
    if (CLayer* layer = StartLayer(result, -1, argc, args, 1, "layer_get_depth",
                                   "layer_get_depth() - layer not found in current room\n"))
        SetNumber(result, layer->m_depth);
}

// The name is optional, so this checks for a minimum count where its neighbours demand an exact
// one.
ZARNITH_ROUTINE(F_LayerCreate) {
    SetNumber(result, -1);
    if (argc < 1) {
        Error_Raise("layer_create() - must have at least 1 argument");
        return;
    }
    const std::int32_t depth = ArgInt(argc, args, 0);
    // Null when no name was passed; the test after AddLayer relies on that to decide whether to
    // make one up.
    const char* name = ArgText(argc, args, 1);
    CRoom* room = Target();
    // Without a room the id is given but no record is made: no room would ever release it.
    if (!room) {
        SetNumber(result, CLayerManager::NewLayerID());
        return;
    }
    CLayer* layer = CLayerManager::AddLayer(room, depth, name);
    // The generated name contains the id, so it can be built only once AddLayer has assigned one.
    if (!name) {
        // Exactly large enough: "_layer_" takes 7 characters, a 32-bit id at most 8 hex digits,
        // and the terminator 1. Id 31 becomes "_layer_1f". A longer prefix would need a larger
        // buffer, or snprintf would cut off digits and names could collide.
        char text[16];
        std::snprintf(text, sizeof text, "%s_%x", "_layer", static_cast<unsigned>(layer->m_id));
        // Duplicated because text is a local array that ends with this block, while the layer
        // keeps the pointer.
        layer->m_pName = MemoryManager_Strdup(text);
    }
    SetNumber(result, layer->m_id);
}

ZARNITH_ROUTINE(F_LayerDestroy) {
    // Argument 0 may be a name, but destruction goes by id, so the layer is resolved first. The
    // result stays -1 on success too.
    if (CLayer* layer = StartLayer(result, -1, argc, args, 1, "layer_destroy",
                                   "layer_destroy() - layer not found in current room\n"))
        CLayerManager::DestroyLayer(Target(), layer->m_id);
}

ZARNITH_ROUTINE(F_LayerDestroyInstances) {
    SetNumber(result, -1);
    if (!CountIsOr(argc, 1, "layer_destroy_instances() - takes one argument")) return;
    CRoom* room = Target();
    CLayer* layer = FindLayerOrSay(room, argc, args, "layer_destroy_instances() - can't find specified layer\n");
    if (!layer) return;
    // Ids are gathered in a first pass and removed in a second, so the walk does not follow
    // m_flink out of an element that has just been removed. Elements of other kinds stay on the
    // layer.
    std::vector<std::int32_t> ids;
    for (CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink)
        if (e->m_type == eLayerElementType_Instance) ids.push_back(e->m_id);
    // By id, as a Destroy event may remove other elements of the layer.
    for (std::int32_t id : ids) CLayerManager::RemoveElement(room, id, false, true);
}

// Works in two ways. In the running room the live instance itself is moved; in any other target
// room just the room's element records are changed. The result is -1 in both cases.
ZARNITH_ROUTINE(F_LayerAddInstance) {
    SetNumber(result, -1);
    if (!CountIs(argc, 2, "layer_add_instance")) return;
    CRoom* room = Target();
    CLayer* layer = FindLayerOrRaise(room, argc, args, "layer_add_instance() - could not find specified layer in current room");
    // Also covers a null room, since the lookup then finds no layer; the code below can use room
    // without a test.
    if (!layer) return;
    const std::int32_t id = ArgInt(argc, args, 1);
    // Comparing the pointers tells whether the target is the room being run, where the id must
    // belong to a live instance.
    if (room == Run_Room) {
        CInstance* inst = LiveInstance(id);
        if (!inst) {
            Error_Raise("layer_add_instance() - could not find specified instance");
            return;
        }
        // Taken off its present layer before being added to the new one, so that the instance is
        // not listed on two layers.
        CLayerManager::RemoveInstance(room, inst);
        CLayerManager::AddInstanceToLayer(room, layer, inst);
        return;
    }
    // The id may already have an element in this room, which has to go before a new one is made
    // for the chosen layer.
    if (auto* found = room->m_InstanceElementLookup.Find(id)) {
        CLayerInstanceElement* e = found->v;
        if (e && e->m_layer) {
            // Can be null for an element that holds just an id. There is then nothing to compare,
            // and the element is removed directly.
            const CInstance* inst = e->m_pInstance;
            // Named is the layer the instance believes it is on.
            if (inst && inst->m_nLayerID != e->m_layer->m_id)
                MAIN_CONSOLE("Layer system integrity compromised, instance %d not on layer %d\n", id, inst->m_nLayerID);
            else
                CLayerManager::RemoveElement(room, e->m_id, true, false);
        }
    }
    // The new element carries the instance id alone; no CInstance is looked up or attached here.
    CLayerInstanceElement* e = CLayerManager::GetNewInstanceElement();
    e->m_instanceID = id;
    CLayerManager::AddNewElement(room, layer, e, false);
}

// Argument 1 has two meanings, told apart by its size: a value above 99999 is an instance id,
// anything lower an object index. So 100000 asks about one instance, and 99999 about the instances
// of an object.
ZARNITH_ROUTINE(F_LayerHasInstance) {
    SetBool(result, false);
    if (!CountIs(argc, 2, "layer_has_instance")) return;
    CLayer* layer =
        FindLayerOrSay(Target(), argc, args, "layer_has_instance() - could not find specified layer in current room\n");
    if (!layer) return;
    const std::int32_t v = ArgInt(argc, args, 1);
    if (v > 99999) {
        CInstance* inst = LiveInstance(v);
        if (!inst) {
            MAIN_CONSOLE("layer_has_instance() - could not find specified instance\n");
            return;
        }
        // For an instance id the answer comes from the instance's own flag and layer id, without
        // walking the layer. Both are needed: m_nLayerID counts only while the OnLayer flag is
        // set.
        SetBool(result, (inst->m_Instflags & eInstanceFlag_OnLayer) && inst->m_nLayerID == layer->m_id);
        return;
    }
    for (CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink) {
        if (e->m_type != eLayerElementType_Instance) continue;
        // May be null when the element has no instance attached; such elements cannot match an
        // object and are skipped.
        const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
        if (!inst) continue;
        // Matches the object itself or one of its descendants: if object 12 descends from object
        // 4, an instance of 12 makes a query for 4 true. The first match ends the walk.
        if (inst->i_objectindex == v || (inst->m_pObject && inst->m_pObject->IsDescendantOf(v))) {
            SetBool(result, true);
            return;
        }
    }
}

// The result stays -1 whether or not the layer was found; the console line is the sign of failure.
ZARNITH_ROUTINE(F_LayerSetVisible) {
    if (CLayer* layer = StartLayer(result, -1, argc, args, 2, "layer_set_visible",
                                   "layer_set_visible() - could not find specified layer in current room\n"))
        layer->m_visible = ArgBool(argc, args, 1);
}

ZARNITH_ROUTINE(F_LayerGetVisible) {
    if (CLayer* layer = StartLayer(result, 0, argc, args, 1, "layer_get_visible",
                                   "layer_get_visible() - could not find specified layer in current room\n"))
        SetTruth(result, layer->m_visible);
}

// Gives the numbers 0 and 1, not a boolean value. A wrong argument count still raises, but a
// missing layer is silent.
ZARNITH_ROUTINE(F_LayerExists) {
    if (StartLayer(result, 0, argc, args, 1, "layer_exists")) SetNumber(result, 1);
}

// The float setters and getters of a layer, by field.
template <float CLayer::*Field>
void SetLayerFloat(RValue& result, std::int32_t argc, RValue* args, const char* name) {
    // The field is a template argument, so each routine below is bound to its member at compile
    // time and they all share one set of checks. Setters leave -1 as the result.
    if (CLayer* layer = StartLayer(result, -1, argc, args, 2, name)) layer->*Field = ArgFloat(argc, args, 1);
}
template <float CLayer::*Field>
void GetLayerFloat(RValue& result, std::int32_t argc, RValue* args, const char* name) {
    // A missing layer reads as 0, the same as a layer whose field is 0, and no console line is
    // printed; a script that must know calls layer_exists.
    if (CLayer* layer = StartLayer(result, 0, argc, args, 1, name)) SetNumber(result, layer->*Field);
}

ZARNITH_ROUTINE(F_LayerX) { SetLayerFloat<&CLayer::m_xoffset>(result, argc, args, "layer_x"); }
ZARNITH_ROUTINE(F_LayerY) { SetLayerFloat<&CLayer::m_yoffset>(result, argc, args, "layer_y"); }
ZARNITH_ROUTINE(F_LayerGetX) { GetLayerFloat<&CLayer::m_xoffset>(result, argc, args, "layer_get_x"); }
ZARNITH_ROUTINE(F_LayerGetY) { GetLayerFloat<&CLayer::m_yoffset>(result, argc, args, "layer_get_y"); }
ZARNITH_ROUTINE(F_LayerHSpeed) { SetLayerFloat<&CLayer::m_hspeed>(result, argc, args, "layer_hspeed"); }
ZARNITH_ROUTINE(F_LayerVSpeed) { SetLayerFloat<&CLayer::m_vspeed>(result, argc, args, "layer_vspeed"); }
ZARNITH_ROUTINE(F_LayerGetHSpeed) { GetLayerFloat<&CLayer::m_hspeed>(result, argc, args, "layer_get_hspeed"); }
ZARNITH_ROUTINE(F_LayerGetVSpeed) { GetLayerFloat<&CLayer::m_vspeed>(result, argc, args, "layer_get_vspeed"); }

// The script value is handed over as a raw RValue, so args[1] is addressed directly. That is valid
// because StartLayer has already required exactly two arguments.
ZARNITH_ROUTINE(F_LayerScriptBegin) {
    if (CLayer* layer = StartLayer(result, -1, argc, args, 2, "layer_script_begin")) {
        layer->SetBeginScript(&args[1]);
        // Asks the layer after the value is stored, so the helper instance is requested just when
        // the layer really ends up with a script. Setting a value that leaves it without one does
        // not request it.
        if (layer->HasBeginScript()) CLayerManager::EnsureLayerScriptInstance();
    }
}

// Mirrors layer_script_begin for the end script; the count check again guards the direct use of
// args[1].
ZARNITH_ROUTINE(F_LayerScriptEnd) {
    if (CLayer* layer = StartLayer(result, -1, argc, args, 2, "layer_script_end")) {
        layer->SetEndScript(&args[1]);
        if (layer->HasEndScript()) CLayerManager::EnsureLayerScriptInstance();
    }
}

ZARNITH_ROUTINE(F_LayerShader) {
    if (CLayer* layer = StartLayer(result, -1, argc, args, 2, "layer_shader")) layer->m_shaderID = ArgInt(argc, args, 1);
}

// Hands back a copy of the stored script value, whatever its kind; -1 means that the layer was not
// found or the count was wrong.
ZARNITH_ROUTINE(F_LayerGetScriptBegin) {
    if (CLayer* layer = StartLayer(result, -1, argc, args, 1, "layer_get_script_begin"))
        SetCopy(result, &layer->m_beginScript);
}

ZARNITH_ROUTINE(F_LayerGetScriptEnd) {
    if (CLayer* layer = StartLayer(result, -1, argc, args, 1, "layer_get_script_end")) SetCopy(result, &layer->m_endScript);
}

ZARNITH_ROUTINE(F_LayerGetShader) {
    if (CLayer* layer = StartLayer(result, -1, argc, args, 1, "layer_get_shader")) SetNumber(result, layer->m_shaderID);
}

// Stores the index without checking that such a room exists. Later layer calls resolve it through
// Target, so a bad index shows up there and not here.
ZARNITH_ROUTINE(F_LayerSetTargetRoom) { g_LayerManager.targetRoom = ArgInt(argc, args, 0); }
ZARNITH_ROUTINE(F_LayerGetTargetRoom) { SetNumber(result, g_LayerManager.targetRoom); }
// The value -1 stands for no chosen room, and it is also what layer_get_target_room then reports.
ZARNITH_ROUTINE(F_LayerResetTargetRoom) { g_LayerManager.targetRoom = -1; }

// Unlike layer_get_id_at_depth, no match gives an array without ids and no -1 placeholder. Dynamic
// layers are skipped here as well.
ZARNITH_ROUTINE(F_LayerGetAll) {
    SetNumber(result, -1);
    if (!CountIsOr(argc, 0, "layer_get_all() - doesn't take any arguments")) return;
    std::vector<std::int32_t> ids;
    if (CRoom* room = Target())
        for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext)
            if (!l->m_dynamic) ids.push_back(l->m_id);
    SetIdArray(result, ids.data(), static_cast<std::int32_t>(ids.size()));
}

// Lists elements of every kind in list order, so a script has to call layer_get_element_type to
// tell them apart.
ZARNITH_ROUTINE(F_LayerGetAllElements) {
    SetNumber(result, -1);
    if (!CountIsOr(argc, 1, "layer_get_all_elements() - takes one argument")) return;
    CLayer* layer = FindLayerOrSay(Target(), argc, args, "layer_get_all_elements() - can't find specified layer\n");
    if (!layer) return;
    std::vector<std::int32_t> ids;
    for (CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink) ids.push_back(e->m_id);
    SetIdArray(result, ids.data(), static_cast<std::int32_t>(ids.size()));
}

// Accepts an id or a name. A layer that is not found leaves -1 without a console line, so the
// result may be a number where a string is expected.
ZARNITH_ROUTINE(F_LayerGetName) {
    SetNumber(result, -1);
    if (!CountIsOr(argc, 1, "layer_get_name() - takes a layer name or ID")) return;
    if (CLayer* layer = FindLayer(Target(), argc, args, 0)) SetText(result, layer->m_pName);
}

ZARNITH_ROUTINE(F_LayerDepth) {
    SetNumber(result, -1);
    if (!CountIsOr(argc, 2, "layer_depth() - wrong number of parameters")) return;
    CRoom* room = Target();
    // Tested separately so that a missing room returns quietly; otherwise FindLayerOrSay would
    // report a missing layer.
    if (!room) return;
    CLayer* layer = FindLayerOrSay(room, argc, args, "layer_depth() - can't find specified layer\n");
    if (!layer) return;
    const std::int32_t depth = ArgInt(argc, args, 1);
    // An unchanged depth stops here, which spares the layer a pointless move and keeps its
    // instances off the depth-changed list.
    if (depth == layer->m_depth) return;
    CLayerManager::SetLayerDepth(room, layer, depth, false);
    // Instances hold a depth of their own, so moving the layer is not enough: each attached
    // instance gets the new value and is put on g_DepthChangedList. Other element kinds are passed
    // over.
    for (CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink) {
        if (e->m_type != eLayerElementType_Instance) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
        if (!inst) continue;
        inst->i_depth = static_cast<float>(depth);
        g_DepthChangedList.Add(inst);
    }
}

// "layer_get_element_layer" and "layer_get_element_type": the element, or null after the
// builtin's console line.
CLayerElementBase* ElementOf(RValue& result, std::int32_t argc, RValue* args, const char* name, CLayer** layer) {
    // Sets the fallback for both callers, which write to result only after a successful lookup.
    SetNumber(result, -1);
    // The longest name passed in has 23 characters, so the finished text is 52 plus the
    // terminator. A name beyond this room would be cut short, not overrun the buffer.
    char message[96];
    std::snprintf(message, sizeof message, "%s() - takes a single parameter", name);
    if (!CountIsOr(argc, 1, message)) return nullptr;
    CRoom* room = Target();
    if (!room) {
        MAIN_CONSOLE("%s() - room is invalid\n", name);
        return nullptr;
    }
    // Besides returning the element, the lookup reports through layer which layer holds it, which
    // saves the caller a second search.
    CLayerElementBase* e = CLayerManager::GetElementFromID(room, ArgInt(argc, args, 0), layer);
    if (!e) MAIN_CONSOLE("%s() - can't find specified element\n", name);
    return e;
}

ZARNITH_ROUTINE(F_LayerGetElementLayer) {
    // Starts as null so that an element found without a layer can be told from a normal hit after
    // the call.
    CLayer* layer = nullptr;
    if (!ElementOf(result, argc, args, "layer_get_element_layer", &layer)) return;
    if (!layer) {
        MAIN_CONSOLE("layer_get_element_layer() - element is not on a valid layer\n");
        return;
    }
    SetNumber(result, layer->m_id);
}

ZARNITH_ROUTINE(F_LayerGetElementType) {
    CLayer* layer = nullptr;
    if (CLayerElementBase* e = ElementOf(result, argc, args, "layer_get_element_type", &layer)) SetNumber(result, e->m_type);
}

// The result is -1 even when the move succeeds; the three failures differ just in their console
// lines.
ZARNITH_ROUTINE(F_LayerElementMove) {
    SetNumber(result, -1);
    if (!CountIsOr(argc, 2, "layer_element_move() - takes two parameters")) return;
    CRoom* room = Target();
    if (!room) {
        MAIN_CONSOLE("layer_element_move() - room is invalid\n");
        return;
    }
    CLayerElementBase* e = CLayerManager::GetElementFromID(room, ArgInt(argc, args, 0));
    if (!e) {
        MAIN_CONSOLE("layer_element_move() - can't find specified element\n");
        return;
    }
    // Argument 1 is read as an id here, so a layer name is not looked up as it is in routines that
    // go through FindLayer.
    CLayer* layer = CLayerManager::GetLayerFromID(room, ArgInt(argc, args, 1));
    if (!layer) {
        MAIN_CONSOLE("layer_element_move() - can't find target layer\n");
        return;
    }
    CLayerManager::MoveElement(room, e, layer);
}

// Changes state shared by later draws: while forcing is on, CallerDepth ignores the drawing
// instance's depth. It stays that way until a script switches it off.
ZARNITH_ROUTINE(F_LayerForceDrawDepth) {
    if (!CountIsOr(argc, 2, "layer_force_draw_depth() - takes two parameters")) return;
    CLayerManager::ForceDrawDepth(ArgBool(argc, args, 0), ArgInt(argc, args, 1));
}

ZARNITH_ROUTINE(F_LayerIsDrawDepthForced) { SetTruth(result, g_LayerManager.drawDepthForced); }
ZARNITH_ROUTINE(F_LayerGetForcedDepth) { SetNumber(result, g_LayerManager.forcedDepth); }

// Starts from -4, not the -1 used by most of its neighbours, and keeps it when the id is unknown
// or names another kind of element.
ZARNITH_ROUTINE(F_LayerInstanceGetInstance) {
    SetNumber(result, -4);
    if (!CountIs(argc, 1, "layer_instance_get_instance")) return;
    auto* e = static_cast<CLayerInstanceElement*>(FindElement(Target(), argc, args, eLayerElementType_Instance));
    if (!e) return;
    RValue_MakeUndefined(&result);
    // Builds the reference by joining the id in the low 32 bits with a constant in the high 32.
    // Going through uint32_t first matters: a negative id widened directly would fill the high
    // half with ones and spoil the constant. Id 100001 is 0x186A1 and gives 0x7FF80000000186A1.
    RValue_SetRaw(result, eRValueKind_ref,
                  static_cast<std::int64_t>(static_cast<std::uint32_t>(e->m_instanceID)) |
                      static_cast<std::int64_t>(0x7FF8000000000000ll));
}

// Deactivating walks from the first element and stops at an instance already deactivated;
// activating walks back from the last and stops at one still active (the elements of
// deactivated instances end the list).
void SetLayerActivation(RValue& result, std::int32_t argc, RValue* args, const char* name, bool deactivate) {
    // No missing text is passed, so an unknown layer is ignored silently with a result of 0.
    CLayer* layer = StartLayer(result, 0, argc, args, 1, name);
    if (!layer) return;
    CLayerElementBase* e = deactivate ? layer->m_elements.first : layer->m_elements.last;
    for (; e; e = deactivate ? e->m_flink : e->m_blink) {
        if (e->m_type != eLayerElementType_Instance) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
        if (!inst) continue;
        const bool isDeactivated = (inst->m_Instflags & eInstanceFlag_Deactivated) != 0;
        // With A and B active and C already deactivated, deactivating flags A and B and stops at
        // C. Activating starts at C, then B, then A, and ends at the first one that is active.
        // Elements without an instance do not end the walk.
        if (isDeactivated == deactivate) break;
        inst->SetDeactivated(deactivate);
        // Queued in both directions, so the list holds newly deactivated instances as well as
        // reactivated ones.
        Run_ReactivationList.Add(inst);
    }
}

ZARNITH_ROUTINE(F_InstanceActivateLayer) { SetLayerActivation(result, argc, args, "instance_activate_layer", false); }
ZARNITH_ROUTINE(F_InstanceDeactivateLayer) { SetLayerActivation(result, argc, args, "instance_deactivate_layer", true); }

// The argument is a sequence index, not an element id: the answer is true when some sequence
// element in the target room plays that sequence.
ZARNITH_ROUTINE(F_SequenceInstanceExists) {
    SetBool(result, false);
    if (!CountIs(argc, 1, "sequence_instance_exists")) return;
    CRoom* room = Target();
    if (!room) return;
    const std::int32_t sequence = ArgInt(argc, args, 0);
    // Goes through the room's own list of sequence element ids, which avoids walking every layer.
    // An id that no longer resolves, or resolves to another kind, is skipped before the cast.
    for (std::int32_t id : room->m_sequenceElementIds) {
        CLayerElementBase* e = CLayerManager::GetElementFromID(room, id);
        if (e && e->m_type == eLayerElementType_Sequence &&
            static_cast<CLayerSequenceElement*>(e)->m_sequenceIndex == sequence) {
            SetBool(result, true);
            return;
        }
    }
}

ZARNITH_ROUTINE(F_DrawTile) {
    SetNumber(result, -1);
    if (!CountIs(argc, 5, "draw_tile")) return;
    CBackground* tileset = Background_Data(ArgInt(argc, args, 0));
    if (!tileset) {
        MAIN_CONSOLE("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    // Kept unsigned because the cell is a set of bits: the index under kTileIndexMask, with other
    // tile data around it.
    const std::uint32_t cell = static_cast<std::uint32_t>(ArgInt(argc, args, 1));
    // Just the index part is compared, so the remaining bits cannot push a valid tile out of
    // range. With 10 tiles, indices 0 to 9 pass and 10 is refused.
    if (static_cast<std::int64_t>(cell & kTileIndexMask) >= tileset->m_tileCount) {
        MAIN_CONSOLE("draw_tile() - tile index outside tile set count\n");
        return;
    }
    // Receives the whole cell, not the masked index, so the other tile data still reaches the
    // drawing code.
    Tileset_DrawTile(ViewRect(), tileset, cell, ArgInt(argc, args, 2), ArgFloat(argc, args, 3), ArgFloat(argc, args, 4),
                     CallerDepth(self));
}

ZARNITH_ROUTINE(F_DrawTilemap) {
    SetNumber(result, -1);
    if (!CountIs(argc, 3, "draw_tilemap")) return;
    // The cast is done before the null test, which is fine as a null pointer stays null when cast.
    auto* e = static_cast<CLayerTilemapElement*>(FindElement(Target(), argc, args, eLayerElementType_Tilemap));
    if (!e) {
        MAIN_CONSOLE("draw_tilemap() - couldn't find specified tilemap\n");
        return;
    }
    // An element without tile data is raised as an error, whereas an unknown element above just
    // prints: the first means a broken record, the second a wrong id.
    if (!e->m_pTiles) {
        Error_Raise("draw_tilemap() - tilemap element corrupted");
        return;
    }
    // The position comes from arguments 1 and 2, and the depth from the caller or the forced
    // setting.
    TilemapElement_Draw(ViewRect(), nullptr, e, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), CallerDepth(self));
}

// On a wrong count it returns without writing to result.
ZARNITH_ROUTINE(F_TilesetGetName) {
    if (!CountIs(argc, 1, "tileset_get_name")) return;
    SetText(result, Background_GetName(ArgInt(argc, args, 0)));
}

// The layer names before the element kinds.
const SFunctionRow kLayerEntries[] = {
    {"layer_get_id", F_LayerGetID, 1, "name → id"},
    {"layer_get_id_at_depth", F_LayerGetIDAtDepth, 1, "depth → array"},
    {"layer_get_depth", F_LayerGetDepth, 1, "layer → depth"},
    {"layer_create", F_LayerCreate, 2, "depth, [name] → layer id"},
    {"layer_destroy", F_LayerDestroy, 1, "layer"},
    {"layer_destroy_instances", F_LayerDestroyInstances, 1, "layer"},
    {"layer_add_instance", F_LayerAddInstance, 2, "layer, instance id"},
    {"layer_has_instance", F_LayerHasInstance, 2, "layer, instance id or object index"},
    {"layer_set_visible", F_LayerSetVisible, 2, "layer, visible"},
    {"layer_get_visible", F_LayerGetVisible, 1, "layer → true or false"},
    {"layer_exists", F_LayerExists, 1, "layer → true or false"},
    {"layer_x", F_LayerX, 2, "layer, value"},
    {"layer_y", F_LayerY, 2, "layer, value"},
    {"layer_get_x", F_LayerGetX, 1, "layer → x"},
    {"layer_get_y", F_LayerGetY, 1, "layer → y"},
    {"layer_hspeed", F_LayerHSpeed, 2, "layer, speed"},
    {"layer_vspeed", F_LayerVSpeed, 2, "layer, speed"},
    {"layer_get_hspeed", F_LayerGetHSpeed, 1, "layer → speed"},
    {"layer_get_vspeed", F_LayerGetVSpeed, 1, "layer → speed"},
    {"layer_script_begin", F_LayerScriptBegin, 2, "layer, script"},
    {"layer_script_end", F_LayerScriptEnd, 2, "layer, script"},
    {"layer_shader", F_LayerShader, 2, "layer, shader"},
    {"layer_get_script_begin", F_LayerGetScriptBegin, 1, "layer → script"},
    {"layer_get_script_end", F_LayerGetScriptEnd, 1, "layer → script"},
    {"layer_get_shader", F_LayerGetShader, 1, "layer → shader"},
    {"layer_set_target_room", F_LayerSetTargetRoom, 1, "room index"},
    {"layer_get_target_room", F_LayerGetTargetRoom, 0, "→ room or -1"},
    {"layer_reset_target_room", F_LayerResetTargetRoom, 0, ""},
    {"layer_get_all", F_LayerGetAll, 0, "→ array"},
    {"layer_get_all_elements", F_LayerGetAllElements, 1, "layer → array"},
    {"layer_get_name", F_LayerGetName, 1, "layer → string"},
    {"layer_depth", F_LayerDepth, 2, "layer, depth"},
    {"layer_get_element_layer", F_LayerGetElementLayer, 1, "element → id"},
    {"layer_get_element_type", F_LayerGetElementType, 1, "element → element kind"},
    {"layer_element_move", F_LayerElementMove, 2, "element, layer id"},
    {"layer_force_draw_depth", F_LayerForceDrawDepth, 2, "force, depth"},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0, "→ true or false"},
    {"layer_get_forced_depth", F_LayerGetForcedDepth, 0, "→ depth"},
};

// The names after the background and sprite elements.
const SFunctionRow kLaterEntries[] = {
    {"instance_activate_layer", F_InstanceActivateLayer, 1, "layer"},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1, "layer"},
    {"layer_tilemap_get_id", F_LayerTilemapGetID, 1, "layer → id"},
    {"layer_tilemap_exists", F_LayerTilemapExists, 2, "layer, element id → true or false"},
    {"layer_tilemap_create", F_LayerTilemapCreate, 6, "layer, x, y, tileset, width, height → element id"},
    {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1, "element id"},
    {"tilemap_tileset", F_TilemapTileset, 2, "tilemap, tileset"},
    {"tilemap_x", F_TilemapX, 2, "tilemap, value"},
    {"tilemap_y", F_TilemapY, 2, "tilemap, value"},
    {"tilemap_set", F_TilemapSet, 4, "tilemap, tile data, cell x, cell y"},
    {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4, "tilemap, tile data, x, y"},
    {"tileset_get_texture", F_TilesetGetTexture, 1, "tileset → texture"},
    {"tileset_get_uvs", F_TilesetGetUVs, 1, "tileset → array"},
    {"tileset_get_name", F_TilesetGetName, 1, "tileset → string"},
    {"tilemap_get_tileset", F_TilemapGetTileset, 1, "tilemap → tileset index"},
    {"tilemap_get_tile_width", F_TilemapGetTileWidth, 1, "tilemap → pixels"},
    {"tilemap_get_tile_height", F_TilemapGetTileHeight, 1, "tilemap → pixels"},
    {"tilemap_get_width", F_TilemapGetWidth, 1, "tilemap → cells"},
    {"tilemap_get_height", F_TilemapGetHeight, 1, "tilemap → cells"},
    {"tilemap_set_width", F_TilemapSetWidth, 1, "tilemap, width"},
    {"tilemap_set_height", F_TilemapSetHeight, 1, "tilemap, height"},
    {"tilemap_get_x", F_TilemapGetX, 1, "tilemap → x"},
    {"tilemap_get_y", F_TilemapGetY, 1, "tilemap → y"},
    {"tilemap_get", F_TilemapGet, 3, "tilemap, cell x, cell y → tile data or -1"},
    {"tilemap_get_at_pixel", F_TilemapGetAtPixel, 3, "tilemap, x, y → tile data or -1"},
    {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3, "tilemap, x, y → column or -1"},
    {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3, "tilemap, x, y → row or -1"},
    {"tilemap_clear", F_TilemapClear, 2, "tilemap, tile data"},
    {"draw_tilemap", F_DrawTilemap, 3, "element, x, y"},
    {"draw_tile", F_DrawTile, 5, "tileset, tile data, frame, x, y"},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1, "mask"},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0, "→ mask"},
    {"tilemap_set_mask", F_TilemapSetMask, 2, "tilemap, mask"},
    {"tilemap_get_mask", F_TilemapGetMask, 1, "tilemap → mask"},
    {"tilemap_get_frame", F_TilemapGetFrame, 1, "tilemap → animation frame"},
    {"tile_set_empty", F_TileSetEmpty, 1, "tile data"},
    {"tile_set_index", F_TileSetIndex, 2, "tile data, index"},
    {"tile_set_flip", F_TileSetFlip, 2, "tile data, flag"},
    {"tile_set_mirror", F_TileSetMirror, 2, "tile data, flag"},
    {"tile_set_rotate", F_TileSetRotate, 2, "tile data, flag"},
    {"tile_get_empty", F_TileGetEmpty, 1, "tile data → true or false"},
    {"tile_get_index", F_TileGetIndex, 1, "tile data → tile index"},
    {"tile_get_flip", F_TileGetFlip, 1, "tile data → 0 or 1"},
    {"tile_get_mirror", F_TileGetMirror, 1, "tile data → 0 or 1"},
    {"tile_get_rotate", F_TileGetRotate, 1, "tile data → 0 or 1"},
    {"layer_tile_exists", F_LayerTileExists, 2, "element id → true or false"},
    {"layer_tile_create", F_LayerTileCreate, 8,
     "layer, x, y, tileset, source left, source top, width, height → element id"},
    {"layer_tile_destroy", F_LayerTileDestroy, 1, "element id"},
    {"layer_tile_change", F_LayerTileChange, 2, "element, tileset"},
    {"layer_tile_xscale", F_LayerTileXScale, 2, "element, value"},
    {"layer_tile_yscale", F_LayerTileYScale, 2, "element, value"},
    {"layer_tile_blend", F_LayerTileBlend, 2, "element, colour"},
    {"layer_tile_alpha", F_LayerTileAlpha, 2, "element, alpha"},
    {"layer_tile_x", F_LayerTileX, 2, "element, value"},
    {"layer_tile_y", F_LayerTileY, 2, "element, value"},
    {"layer_tile_region", F_LayerTileRegion, 5, "element, source left, source top, width, height"},
    {"layer_tile_visible", F_LayerTileVisible, 2, "element, visible"},
    {"layer_tile_get_sprite", F_LayerTileGetSprite, 1, "element → tileset index"},
    {"layer_tile_get_xscale", F_LayerTileGetXScale, 1, "element → xscale or yscale"},
    {"layer_tile_get_yscale", F_LayerTileGetYScale, 1, "element → xscale or yscale"},
    {"layer_tile_get_blend", F_LayerTileGetBlend, 1, "element → colour"},
    {"layer_tile_get_alpha", F_LayerTileGetAlpha, 1, "element → alpha"},
    {"layer_tile_get_x", F_LayerTileGetX, 1, "element → x"},
    {"layer_tile_get_y", F_LayerTileGetY, 1, "element → y"},
    {"layer_tile_get_region", F_LayerTileGetRegion, 1, "element → array"},
    {"layer_tile_get_visible", F_LayerTileGetVisible, 1, "element → true or false"},
    {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1, "element → instance or -1"},
};

// A table of its own so that this name can be registered after the sequence rows.
const SFunctionRow kLastEntries[] = {
    {"sequence_instance_exists", F_SequenceInstanceExists, 1, "sequence index → true or false"},
};

}  // namespace

// The calls follow the fixed order of the names, so moving a call or a row changes it. Tables
// local to this source are passed as arrays that carry their size; the background, sprite and
// sequence ones go as pointer and count, and those counts must match their rows.
void Layer_InitFunctions() {
    Function_AddTable(kLayerEntries);
    Function_AddTable({kBackgroundEntries, static_cast<std::size_t>(kBackgroundEntryCount)});
    Function_AddTable({kSpriteEntries, static_cast<std::size_t>(kSpriteEntryCount)});
    Function_AddTable(kLaterEntries);
    Function_AddTable({kSequenceEntries, static_cast<std::size_t>(kSequenceEntryCount)});
    Function_AddTable(kLastEntries);
}
