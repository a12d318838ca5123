// What surfaces, sprite culling and the window's coordinate mapping need of the cameras, which are built apart
// (src/world/rooms). Until the camera system fills these, the game behaves as one without cameras.
// Each hook may be null.
#pragma once

#include "zarnith/graphics/math/matrix.h"

struct SCameraHooks {
    // The game runs with cameras (from the game-data header).
    bool (*useCameras)() = nullptr;
    // The active camera's view area (x, y, w, h, angle) and matrices; false when none is active.
    bool (*getActiveView)(float view[5], SMatrix44* viewMatrix, SMatrix44* projMatrix) = nullptr;
    // Gives the active camera a view area for drawing into a target.
    void (*setCurrentViewArea)(float x, float y, float w, float h, float angle) = nullptr;
    // Gives the active camera back its area and, when given, its matrices, and applies it.
    void (*restoreView)(const float view[5], const SMatrix44* viewMatrix, const SMatrix44* projMatrix) = nullptr;
    // Room drawing is running its GUI events; its own GUI view is re-applied when the stack empties.
    bool (*inGuiDraw)() = nullptr;
    void (*applyGuiView)() = nullptr;
    // A camera's view-projection matrix and its inverse (rebuilt first when dirty); false when
    // there is no camera of that id.
    bool (*getMatrices)(int cameraId, SMatrix44* viewProj, SMatrix44* invViewProj) = nullptr;
    // An active camera exists and its view is not a plain 2D one (sprite culling against the
    // flat view bounds says nothing of what such a camera sees).
    bool (*activeCameraIsPerspective)() = nullptr;
};
extern SCameraHooks g_CameraHooks;
