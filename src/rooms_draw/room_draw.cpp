// One frame of the current room: where it is drawn (the application surface or the window),
// the draw events in their fixed order through the layers or the legacy instance order, the
// views, the legacy content merged by depth, the surface on the window, the GUI passes and the
// cursor sprite.
#include <algorithm>
#include <cmath>

#include <vector>

#include "layer_walk.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/effects/effects.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/gui_settings.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms_draw/room_draw.h"
#include "zarnith/rooms/views.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_call.h"
#include "zarnith/vm/script.h"

// Frame-wide state shared by the functions below: the port scale that each view starts from, the
// back-end texture of a view's own surface while one is the target, and the flag that marks the
// GUI passes.
SRoomDrawState g_RoomDraw;

namespace {

constexpr int kDrawEvent = 8;
// The numbers do not follow the running order. In one frame 76 runs first, then 72 and 73 around
// the content of each view drawn, then 77, and last 74, 64 and 75.
constexpr int kPreDraw = 76, kDrawBegin = 72, kDrawEnd = 73, kPostDraw = 77;
constexpr int kDrawGuiBegin = 74, kDrawGui = 64, kDrawGuiEnd = 75;
// Clear flags of the back end: colour, depth, stencil.
constexpr std::uint32_t kClearColour = 1, kClearDepth = 2, kClearStencil = 4;

int WindowWidth() { return GR_D3D_GetSwapChainWidth(); }
int WindowHeight() { return GR_D3D_GetSwapChainHeight(); }

// Chooses between the layer walk and the legacy instance order. It is a separate test from
// g_InstanceSettings.layerMode, which chooses between cameras and plain orthographic views.
bool HasLayers(const CRoom* room) { return room->m_layerCount > 0 && room->m_pLayerFirst; }

// Every event pass comes through here first, since the bounds are global and code run by an
// earlier pass may have changed them. The matrices are marked dirty so that they do not stay in
// step with the old bounds.
void SetViewBounds(const SDrawRect& r) {
    float* b = g_GraphicsFrame.viewBounds;
    b[0] = r.left, b[1] = r.top, b[2] = r.right, b[3] = r.bottom;
    GR_MarkMatricesDirty();
}

// Returns a copy, so a caller can hand the same rectangle to several passes even though each pass
// writes the global bounds again.
SDrawRect CurrentViewBounds() {
    const float* b = g_GraphicsFrame.viewBounds;
    return SDrawRect{b[0], b[1], b[2], b[3]};
}

bool HasEvent(const CInstance* inst, int type, int subtype) {
    return inst->m_pObject && inst->m_pObject->HasEvent(type, subtype);
}

// A layer's shader is selected around its elements as "shader_set" and "shader_reset" would.
void Layer_SetShader(std::int32_t shader) {
    // An id of -1 means the layer has no shader, and whatever is selected stays selected.
    // Layer_ResetShader makes the same test, so a layer without a shader does not reset one
    // either.
    if (shader != -1 && !Shader_Select(shader)) Error_Raise("Illegal shader handle");
}
void Layer_ResetShader(std::int32_t shader) {
    if (shader != -1) Shader_Reset();
}

// A forced depth replaces the depth of each layer alike, so it has to be asked for here and not
// read from m_depth directly.
float LayerDepth(const CLayer* layer) {
    return g_LayerManager.drawDepthForced ? g_LayerManager.forcedDepth : static_cast<float>(layer->m_depth);
}

// The clear of a Pre-Draw pass, due once before the first event performed.
struct SPendingClear {
    bool due = false;
    bool done = false;
    // Called ahead of each event, but clears at most once. If three instances have a Pre-Draw
    // event, the first call clears and sets done, and the other two return at once, so the first
    // instance's drawing is not wiped.
    void Before() {
        if (!due || done) return;
        GR_Clear(Window_GetColour());
        done = true;
    }
};

// The live instance of the object's own list nearest its head; null when it has none. Instances
// destroyed earlier in the frame stay in the list until the sweep, so a dead head does not mean
// the object has no instance.
SInstanceListNode* FirstLiveNode(SInstanceListNode* node) {
    for (; node && node->m_pInstance; node = node->m_pNext)
        if ((node->m_pInstance->m_Instflags & kInstanceFlags_Gone) == 0) return node;
    return nullptr;
}

// The single-instance shortcut: 1 when it ran the pass, 0 when the pass has nothing to do,
// -1 when the layer walk must run.
int DrawEventShortcut(CRoom* room, int type, int subtype, SPendingClear& clear, bool preDraw) {
    // The shortcut needs exactly one object in the event list and exactly one live instance of it.
    // Two listed objects give -1 as soon as either is found to have a live instance; if neither
    // has one, the result is 0 and no layer is visited.
    const SEventObjectList* list = Object_EventList(type, subtype);
    const int n = list ? list->m_count : 0;
    if (n < 1) return 0;
    CInstance* candidate = nullptr;
    for (int k = 0; k < n; ++k) {
        CObject* object = Object_Find(list->m_items[k]);
        if (!object) continue;
        SInstanceListNode* node = FirstLiveNode(object->m_instances.m_pFirst);
        if (!node) continue;
        // The search goes on from the node after the live one: a list of dead, live, dead still
        // counts as a single instance, while dead, live, live needs the full walk.
        if (n != 1 || FirstLiveNode(node->m_pNext)) return -1;
        candidate = node->m_pInstance;
        break;
    }
    if (!candidate) return 0;
    CLayer* layer = CLayerManager::GetLayerFromID(room, candidate->m_nLayerID);
    // An instance with no layer or on a hidden one draws nothing, yet the pass counts as handled:
    // 1 stops the caller from walking the layers.
    if (!layer || !layer->m_visible) return 1;
    const std::int32_t layerId = layer->m_id;
    Layer_DrawBegin(layer, type, subtype);
    // The begin script may have destroyed the layer, so the id taken beforehand is looked up again
    // before the pointer is used.
    if (CLayerManager::GetLayerFromID(room, layerId) != layer) return 1;
    // Tested after the begin script, which may have destroyed or hidden the candidate since it was
    // chosen.
    if (Room_InstanceDrawable(candidate) && HasEvent(candidate, type, subtype)) {
        // In Pre-Draw the pending clear runs at the last moment, once the event is certain to run.
        // The other passes never have a clear due and set the layer's depth instead.
        if (preDraw)
            clear.Before();
        else
            GR_SetDepth(LayerDepth(layer));
        Instance_PerformEvent(candidate, candidate, type, subtype);
    }
    if (CLayerManager::GetLayerFromID(room, layerId) == layer) Layer_DrawEnd(layer, type, subtype);
    return 1;
}

void DrawEventLayers(CRoom* room, int type, int subtype, SPendingClear& clear, bool preDraw) {
    // Keeps instances made during the pass out of it. With the counter at 41 the stamp is 41 and
    // the counter moves to 42; an instance whose m_createStep is 42 is skipped now, and the next
    // pass, stamped 42, lets it in.
    const std::int64_t stamp = g_EventPassCounter++;
    std::vector<std::int32_t> layerIds, elementIds;
    LayerWalk_LayerIds(room, layerIds);
    for (std::int32_t layerId : layerIds) {
        CLayer* layer = CLayerManager::GetLayerFromID(room, layerId);
        if (!layer || !layer->m_visible) continue;
        Layer_DrawBegin(layer, type, subtype);
        if (CLayerManager::GetLayerFromID(room, layerId) != layer) continue;
        if (!preDraw) GR_SetDepth(LayerDepth(layer));
        // The ids are taken after the begin script has run, so elements it added to the layer are
        // included. Elements added later by the events themselves are not.
        LayerWalk_ElementIds(layer, elementIds);
        bool layerGone = false;
        for (std::int32_t elementId : elementIds) {
            CLayerElementBase* e = LayerWalk_Element(room, elementId, layer);
            if (!e) continue;
            if (e->m_type != eLayerElementType_Instance) break;
            CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
            if (!inst) continue;
            if (inst->m_Instflags & eInstanceFlag_Deactivated) break;
            if (!Room_InstanceDrawable(inst) || inst->m_createStep > stamp || !HasEvent(inst, type, subtype)) continue;
            clear.Before();
            Instance_PerformEvent(inst, inst, type, subtype);
            // An event can destroy the layer it is drawn on. The flag then ends the element loop
            // and also keeps Layer_DrawEnd from being handed a stale pointer.
            if ((layerGone = CLayerManager::GetLayerFromID(room, layerId) != layer)) break;
        }
        if (!layerGone) Layer_DrawEnd(layer, type, subtype);
    }
}

// The legacy instance order: from the tail of the ascending active list to its head.
void DrawEventLegacy(CRoom* room, int type, int subtype, SPendingClear& clear) {
    const std::int64_t stamp = g_EventPassCounter++;
    CInstance* previous = nullptr;
    for (CInstance* inst = room->m_pActiveLast; inst; inst = previous) {
        // The neighbour is read before the event runs, so the walk does not depend on this
        // instance's link afterwards.
        previous = inst->m_pPrev;
        if (!Room_InstanceDrawable(inst) || inst->m_createStep > stamp || !HasEvent(inst, type, subtype)) continue;
        clear.Before();
        Instance_PerformEvent(inst, inst, type, subtype);
    }
}

// The result tells whether the pending clear was carried out, not whether an event ran. It stays
// false for a pass without clearFirst, and also when no event came up to trigger the clear.
bool DrawEventPass(const SDrawRect& rect, int type, int subtype, bool clearFirst, bool preDraw) {
    SetViewBounds(rect);
    CRoom* room = Run_Room;
    SPendingClear clear{clearFirst, false};
    if (!room) return false;
    if (!HasLayers(room)) {
        DrawEventLegacy(room, type, subtype, clear);
        return clear.done;
    }
    // The shortcut visits only the candidate's layer, so it is not tried once the layer script
    // instance exists: scripts on the other layers would be missed. A result of 0 or 1 ends the
    // pass, and -1 falls through to the walk.
    if (!g_LayerManager.layerScriptInstance && DrawEventShortcut(room, type, subtype, clear, preDraw) >= 0)
        return clear.done;
    DrawEventLayers(room, type, subtype, clear, preDraw);
    return clear.done;
}

// --- the legacy content ------------------------------------------------------------------------

void DrawLegacyBackgrounds(const CRoom* room, const SDrawRect& r, bool foreground) {
    // Called twice per view, once for each value of foreground, so the two sets end up behind and
    // in front of the instances and tiles.
    for (const SRoomBackground& b : room->m_backgrounds) {
        if (!b.visible || b.foreground != foreground) continue;
        CBackground* background = Background_Data(b.index);
        if (!background) continue;
        background->DrawTiled(b.x, b.y, b.xscale, b.yscale, b.tileHorizontal, b.tileVertical, r.left, r.top,
                              r.right - r.left, r.bottom - r.top, b.blend, b.alpha);
    }
}

void DrawTile(const SRoomTile& t, const SDrawRect& r) {
    // The cap keeps very deep content in front of the backgrounds, which are drawn at 12000: a
    // tile of depth 15000 is placed at 11000. It changes only the depth value, not the order of
    // drawing.
    GR_SetDepth(std::min(11000.0f, t.depth));
    CBackground* background = Background_Data(t.background);
    if (!background) return;
    // Culling uses the scaled size, so a part 32 wide with an xscale of 2 is tested as 64 wide.
    if (!r.Meets(t.x, t.y, static_cast<float>(t.width) * t.xscale, static_cast<float>(t.height) * t.yscale)) return;
    background->DrawPart(static_cast<float>(t.left), static_cast<float>(t.top), static_cast<float>(t.width),
                         static_cast<float>(t.height), t.x, t.y, t.xscale, t.yscale, t.blend, t.alpha);
}

// Instances, tiles and particle systems merged by decreasing depth; at equal depths an instance
// comes first, then particles, then the tile.
void DrawLegacyMerged(CRoom* room, const SDrawRect& r) {
    CInstance* inst = room->m_pActiveLast;
    std::size_t tile = 0;
    float particles = ParticleSystem_GetMaxDepth();
    // Depths at or below this bound mean that no particle depth is left to draw.
    const auto particlesLeft = [&] { return particles > -1.0e8f; };
    for (;;) {
        while (inst && !Room_InstanceDrawable(inst)) inst = inst->m_pPrev;
        while (tile < room->m_tiles.size() && !room->m_tiles[tile].visible) ++tile;
        // The tile position is an index checked against the size on every turn, not an iterator,
        // so it survives a change of the vector while an instance is being drawn.
        const bool haveTile = tile < room->m_tiles.size();
        if (!inst && !haveTile && !particlesLeft()) break;
        // With an instance at 50, particles at 200 and a tile at 300, the tile is drawn first,
        // then the particles, then the instance. Each turn draws one item and advances only its
        // own source.
        if (inst && (!particlesLeft() || inst->i_depth >= particles) &&
            (!haveTile || inst->i_depth >= room->m_tiles[tile].depth)) {
            CInstance* drawn = inst;
            inst = inst->m_pPrev;
            GR_SetDepth(std::min(11000.0f, drawn->i_depth));
            Room_DrawInstance(drawn);
        } else if (particlesLeft() && (!haveTile || room->m_tiles[tile].depth <= particles)) {
            GR_SetDepth(std::min(11000.0f, particles));
            ParticleSystem_DrawAtDepth(particles);
            particles = ParticleSystem_GetNextDepth(particles);
        } else {
            DrawTile(room->m_tiles[tile++], r);
        }
    }
    // Sends out the vertices still batched before the caller changes depth for the foreground
    // backgrounds.
    GR_D3D_FlushVerts();
}

// The merge without tiles. Before each instance it draws the particle depths strictly greater than
// the instance's own, so at equal depth the instance still comes first.
void DrawInstancesAndParticles(CRoom* room) {
    float particles = ParticleSystem_GetMaxDepth();
    CInstance* previous = nullptr;
    for (CInstance* inst = room->m_pActiveLast; inst; inst = previous) {
        previous = inst->m_pPrev;
        if (!Room_InstanceDrawable(inst)) continue;
        while (particles > -1.0e8f && particles > inst->i_depth) {
            ParticleSystem_DrawAtDepth(particles);
            particles = ParticleSystem_GetNextDepth(particles);
        }
        Room_DrawInstance(inst);
    }
    // Whatever lies at or in front of the last instance's depth has not been drawn yet and follows
    // here.
    while (particles > -1.0e8f) {
        ParticleSystem_DrawAtDepth(particles);
        particles = ParticleSystem_GetNextDepth(particles);
    }
}

void DrawLegacyContent(CRoom* room, const SDrawRect& r) {
    GR_SetDepth(12000.0f);
    DrawLegacyBackgrounds(room, r, false);
    // The full merge also serves a room with no active instances, where only particles may remain.
    // With instances but no tiles, one of the two simpler walks below is enough.
    if (!room->m_tiles.empty() || !room->m_pActiveFirst) {
        DrawLegacyMerged(room, r);
    } else if (ParticleSystem_GetMaxDepth() > kParticleNoDepth) {
        DrawInstancesAndParticles(room);
    } else {
        CInstance* previous = nullptr;
        for (CInstance* inst = room->m_pActiveLast; inst; inst = previous) {
            previous = inst->m_pPrev;
            if (Room_InstanceDrawable(inst)) Room_DrawInstance(inst);
        }
    }
    GR_SetDepth(-12000.0f);
    DrawLegacyBackgrounds(room, r, true);
    GR_SetDepth(-13000.0f);
}

// --- the frame -----------------------------------------------------------------------------------

// Makes, resizes or frees the application surface for this frame; whether it is in use.
bool PrepareApplicationSurface(int W, int H) {
    SApplicationSurface& app = g_ApplicationSurface;
    // While disabled, the recorded size follows the window and any existing surface is freed, so
    // turning the surface on again starts from a new one.
    if (!app.enabled) {
        app.width = W, app.height = H;
        if (Surface_Exists(app.id)) Surface_Free(app.id, true);
        app.id = kNoApplicationSurface;
        app.inUse = false;
        return false;
    }
    // Applies only when the surface comes into use: a remembered size then replaces the window
    // size that was stored while it was disabled.
    if (!app.inUse && app.rememberedWidth > 0 && app.rememberedHeight > 0)
        app.width = app.rememberedWidth, app.height = app.rememberedHeight;
    if (app.id < 0 || !Surface_Exists(app.id)) {
        int width = app.width, height = app.height;
        // A size that is not positive in either direction is replaced as a whole by the back
        // buffer's.
        if (width <= 0 || height <= 0) GR_GetBackbufferSize(&width, &height);
        app.id = kNoApplicationSurface;
        const int id = Surface_Create(width, height);
        // The id and size are recorded only on success. After a failure the id stays at
        // kNoApplicationSurface, and the next frame tries again.
        if (id >= 0) {
            app.id = id;
            app.width = width, app.height = height;
        }
    }
    if (app.resizePending) {
        // Dropped before the attempt, so a resize that fails is not repeated each frame and the
        // old size stays on record.
        app.resizePending = false;
        if (Surface_Resize(app.id, app.requestedWidth, app.requestedHeight))
            app.width = app.requestedWidth, app.height = app.requestedHeight;
    }
    app.inUse = Surface_Exists(app.id);
    return app.inUse;
}

void SetWholeView(float w, float h) {
    if (g_InstanceSettings.layerMode)
        Camera_SetCurrentViewArea(0, 0, w, h, 0);
    else
        GR_SetOrthoView(0, 0, w, h, 0);
}

void SetPortScale(float sx, float sy) { g_GameWindow.viewScaleX = sx, g_GameWindow.viewScaleY = sy; }

// Draws one view to the current target or to the view's own surface. The order matters: the target
// first, then the viewport, then the camera or orthographic view, because Room_DrawView takes its
// bounds from what these have set.
void DrawOneView(CRoom* room, int index) {
    const CView& view = room->m_views[index];
    const bool layerMode = g_InstanceSettings.layerMode;
    const SSurface* surface = view.surfaceId == -1 ? nullptr : Surface_Find(view.surfaceId);
    int viewport[4];
    if (!surface) {
        const float sx = g_GameWindow.viewScaleX, sy = g_GameWindow.viewScaleY;
        // Ports are scaled and then cut to whole pixels. At a scale of 1.5, a port at 100 with a
        // width of 320 becomes 150 and 480. A view with its own surface ignores the port and fills
        // the surface.
        viewport[0] = static_cast<int>(static_cast<float>(view.portX) * sx);
        viewport[1] = static_cast<int>(static_cast<float>(view.portY) * sy);
        viewport[2] = static_cast<int>(static_cast<float>(view.portWidth) * sx);
        viewport[3] = static_cast<int>(static_cast<float>(view.portHeight) * sy);
    } else {
        // Vertices batched so far belong to the previous target and must go out before the switch.
        GR_D3D_FlushVerts();
        if (layerMode) g_CM.SetActiveCamera(view.cameraId);
        // viewTarget also records that a surface was pushed: the end of the function pops only
        // when it is set, which keeps the surface stack balanced.
        if (Surface_PushTarget(0, surface->id)) g_RoomDraw.viewTarget = Texture_GetBackend(surface->texture);
        viewport[0] = viewport[1] = 0;
        viewport[2] = surface->width, viewport[3] = surface->height;
    }
    GR_SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (layerMode) {
        if (CCamera* camera = g_CM.SetActiveCamera(view.cameraId)) {
            camera->RunBeginScript();
            camera->Apply();
        }
    } else {
        GR_SetOrthoView(view.x, view.y, view.width, view.height, view.angle);
    }
    Room_DrawView(CurrentViewBounds());
    if (layerMode) {
        // Looked up by id again, since the camera may have been destroyed by code run while the
        // view was drawn.
        if (CCamera* camera = g_CM.SetActiveCamera(view.cameraId)) camera->RunEndScript();
        g_CM.SetActiveCamera(-1);
    }
    if (g_RoomDraw.viewTarget) {
        g_RoomDraw.viewTarget = nullptr;
        Surface_PopTarget();
    }
}

void DrawViews(CRoom* room, bool appSurface) {
    // Cleared at the start so that a value left by an interrupted frame cannot cause a pop that
    // has no matching push.
    g_RoomDraw.viewTarget = nullptr;
    if (room->m_enableViews) {
        if (room->m_clearViewBackground) GR_Clear(Window_GetColour());
        for (int k = 0; k < 8; ++k) {
            g_GameWindow.currentView = k;
            // Set again for each view, so a scale changed by one view's code does not carry over
            // to the next.
            SetPortScale(g_RoomDraw.portScaleX, g_RoomDraw.portScaleY);
            if (room->m_views[k].visible) DrawOneView(room, k);
        }
        SetPortScale(g_RoomDraw.portScaleX, g_RoomDraw.portScaleY);
        GR_D3D_FlushVerts();
        return;
    }
    g_GameWindow.currentView = 0;
    GR_D3D_FlushVerts();
    const int w = appSurface ? g_ApplicationSurface.width : WindowWidth();
    const int h = appSurface ? g_ApplicationSurface.height : WindowHeight();
    GR_SetViewport(0, 0, w, h);
    // Without views the whole room is stretched over the target: a room of 640 by 360 on a 1280 by
    // 720 target appears at twice its size.
    SetWholeView(static_cast<float>(room->m_width), static_cast<float>(room->m_height));
    Room_DrawView(CurrentViewBounds());
}

void DrawCursor(std::int32_t cursorSprite, std::int32_t step, int W, int H) {
    CSprite* sprite = cursorSprite < 0 ? nullptr : Sprite_Data(cursorSprite);
    if (!sprite) return;
    SMatrix44 view{};
    view.m[0] = view.m[5] = view.m[10] = view.m[15] = 1.0f;
    // Moves the origin to the middle of the window. In a 1280 by 720 window, the mouse position
    // (640, 360) lands on (0, 0) in view space.
    view.m[12] = -static_cast<float>(W) / 2, view.m[13] = -static_cast<float>(H) / 2, view.m[14] = 16000.0f;
    GR_D3D_SetMatrix(kMatrixView, view);
    // The cursor is never culled: it sits in window space, not in any view.
    const bool wasSuspended = g_GraphicsFrame.cullSuspended;
    g_GraphicsFrame.cullSuspended = true;
    sprite->Draw(static_cast<float>(step), static_cast<float>(Window_GetMouseX()), static_cast<float>(Window_GetMouseY()),
                 1, 1, 0, 0xFFFFFF, 1);
    g_GraphicsFrame.cullSuspended = wasSuspended;
}

}  // namespace

// Runs the effect, then the shader, then the script; Layer_DrawEnd undoes them in reverse, so the
// end script still runs under the layer's shader. Callers must look the layer up again afterwards,
// since the script may have removed it.
void Layer_DrawBegin(CLayer* layer, int type, int subtype) {
    Layer_CallEffectMethod(layer, "layer_begin", type, subtype);
    Layer_SetShader(layer->m_shaderID);
    Layer_RunScript(layer->m_id, layer->m_beginScript, type, subtype);
}

void Layer_DrawEnd(CLayer* layer, int type, int subtype) {
    // Copied before the end script runs, because the layer record may no longer be valid when the
    // shader is reset.
    const std::int32_t id = layer->m_id, shader = layer->m_shaderID;
    Layer_RunScript(id, layer->m_endScript, type, subtype);
    Layer_ResetShader(shader);
    // The end script may have destroyed the layer.
    if (CLayerManager::GetLayerFromID(Run_Room, id) == layer) Layer_CallEffectMethod(layer, "layer_end", type, subtype);
}

void Layer_RunScript(std::int32_t layerId, const RValue& script, int type, int subtype) {
    if (!CLayer::IsScript(script)) return;
    const SCurrentEvent saved = g_CurrentEvent;
    // A destructor does the restoring, so the outer event is put back on each way out, including
    // the early returns and an exception from the script.
    struct SRestore {
        SCurrentEvent event;
        ~SRestore() {
            g_CurrentEvent.object = event.object;
            g_CurrentEvent.type = event.type;
            g_CurrentEvent.number = event.number;
        }
    } restore{saved};
    g_CurrentEvent.object = layerId, g_CurrentEvent.type = type, g_CurrentEvent.number = subtype;
    RValue result = RValue_Undefined();
    // A script held as an object is called directly, with the hidden instance as its self.
    // Otherwise the value is a script index and runs on the shared layer script instance.
    if ((script.kind & RVALUE_KIND_MASK) == eRValueKind_object) {
        JS_CallValue(g_CM.HiddenInstance(), &result, &script, 0, nullptr);
        RValue_MakeUndefined(&result);
        return;
    }
    const std::int32_t index = RValue_ToInt32(&script);
    CLayerManager::EnsureLayerScriptInstance();
    CInstance* self = g_LayerManager.layerScriptInstance;
    if (!self) return;
    // For the length of the call the shared instance counts as being on this layer. SUnmark takes
    // that back afterwards, so the next layer's script does not find the old id.
    self->m_Instflags |= eInstanceFlag_OnLayer;
    self->m_nLayerID = layerId;
    struct SUnmark {
        CInstance* self;
        ~SUnmark() {
            self->m_Instflags &= ~static_cast<std::uint32_t>(eInstanceFlag_OnLayer);
            self->m_nLayerID = -1;
        }
    } unmark{self};
    Script_Perform(index, self, self, 0, &result, nullptr);
    RValue_MakeUndefined(&result);
}

void Room_PerformDrawEvent(const SDrawRect& rect, int type, int subtype) {
    DrawEventPass(rect, type, subtype, false, false);
}

bool Room_PerformPreDrawEvent(const SDrawRect& rect, int type, int subtype, bool clearFirst) {
    return DrawEventPass(rect, type, subtype, clearFirst, true);
}

void Room_DrawView(const SDrawRect& rect) {
    SetViewBounds(rect);
    CRoom* room = Run_Room;
    if (!room) return;
    std::uint32_t flags = 0;
    if (room->m_clearDisplayBuffer) flags |= kClearDepth;
    if (room->m_showColour) flags |= kClearColour;
    // Either flag is enough to clear depth and stencil as well; colour is cleared only when
    // m_showColour is set. The OR with 0xFF000000 makes the clear colour fully opaque.
    if (flags) GR_D3D_Clear(flags | kClearDepth | kClearStencil, room->m_colour | 0xFF000000u, 1.0f, 0);
    Room_PerformDrawEvent(rect, kDrawEvent, kDrawBegin);
    if (HasLayers(room))
        Room_DrawLayers(rect);
    else
        DrawLegacyContent(room, rect);
    Room_PerformDrawEvent(rect, kDrawEvent, kDrawEnd);
}

void Room_Draw() { Room_Draw(-1, 0); }

void Room_Draw(std::int32_t cursorSprite, std::int32_t stepCounter) {
    CRoom* room = Run_Room;
    if (!room) return;
    const CProfileScope zone(PROFILE_PHASE, PHASE_DRAW_ROOM);
    const int W = WindowWidth(), H = WindowHeight();
    const float fW = static_cast<float>(W), fH = static_cast<float>(H);
    const bool appSurface = PrepareApplicationSurface(W, H);
    g_GUISettings.drawnSinceReset = true;

    GR_SetViewport(0, 0, W, H);
    SetWholeView(fW, fH);
    SetPortScale(1, 1);

    // When the display buffer is to be cleared there are three cases. If a Pre-Draw event ran, the
    // clear came just before it. Otherwise the window is cleared at once without an application
    // surface, and with one only after that surface is popped.
    const bool cleared = Room_PerformPreDrawEvent(SDrawRect{0, 0, fW, fH}, kDrawEvent, kPreDraw, room->m_clearDisplayBuffer);
    const bool deferredClear = room->m_clearDisplayBuffer && !cleared && appSurface;
    if (room->m_clearDisplayBuffer && !cleared && !appSurface) GR_Clear(Window_GetColour());

    if (appSurface) Surface_PushTarget(0, g_ApplicationSurface.id);
    Room_UpdateViews();
    // Taken after Room_UpdateViews and before any view is drawn, as the value that DrawViews
    // returns to for each view.
    g_RoomDraw.portScaleX = g_GameWindow.viewScaleX, g_RoomDraw.portScaleY = g_GameWindow.viewScaleY;
    if (!HasLayers(room)) room->SortTiles();
    DrawViews(room, appSurface);

    if (appSurface) Surface_PopTarget();
    GR_SetViewport(0, 0, W, H);
    GR_SetOrthoView(0, 0, fW, fH, 0);
    // Post-Draw works in window pixels at a scale of 1; the views' scale is put back afterwards.
    const float savedScaleX = g_GameWindow.viewScaleX, savedScaleY = g_GameWindow.viewScaleY;
    SetPortScale(1, 1);
    if (deferredClear) GR_Clear(Window_GetColour());

    Room_PerformDrawEvent(SDrawRect{0, 0, fW, fH}, kDrawEvent, kPostDraw);

    // The pushes made here and in DrawOneView have been popped by now, so a remaining depth comes
    // from a target set elsewhere. The frame stops here, without the surface on the window, the
    // GUI or the cursor.
    if (g_Surfaces.depth != 0) {
        g_GameWindow.currentView = 0;
        Error_Raise("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    SetPortScale(savedScaleX, savedScaleY);

    // The layer passes leave the depth of the last layer drawn behind, which would otherwise apply
    // to what follows.
    if (g_InstanceSettings.layerMode) GR_SetDepth(0);
    if (appSurface && g_ApplicationSurface.drawEnabled)
        AppSurface_DrawToWindow(g_ApplicationSurface.id, 0, 0, W, H, g_GameWindow.keepAspect, true);

    g_RoomDraw.gui = true;
    // Switches the flag off even if a GUI event leaves by an exception. On the normal way it is
    // already cleared before DrawCursor, so the cursor is not drawn as GUI content.
    struct SGuiOff {
        ~SGuiOff() { g_RoomDraw.gui = false; }
    } guiOff;
    GUI_SetUp();
    // Kept as a copy, so the three GUI passes share the bounds made by GUI_SetUp even if an event
    // changes the view in between.
    const SDrawRect guiBounds = CurrentViewBounds();
    Room_PerformDrawEvent(guiBounds, kDrawEvent, kDrawGuiBegin);
    Room_PerformDrawEvent(guiBounds, kDrawEvent, kDrawGui);
    Room_PerformDrawEvent(guiBounds, kDrawEvent, kDrawGuiEnd);
    g_RoomDraw.gui = false;

    DrawCursor(cursorSprite, stepCounter, W, H);
    g_GameWindow.currentView = 0;
}
