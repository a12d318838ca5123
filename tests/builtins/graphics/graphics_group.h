// The graphics library's families of the graphics group, for tests that link no shell (the
// shell's GraphicsFunctions_Register adds its own rows between them).
#pragma once

#include "zarnith/builtins/graphics/graphics_builtins.h"
#include "zarnith/builtins/graphics/shader_builtins.h"
#include "zarnith/builtins/sprites/sprite_draw_builtins.h"

inline void RegisterGraphicsFamilies() {
    Draw_InitFunctions();
    SpriteDraw_InitFunctions();
    Surface_InitFunctions();
    Texture_InitFunctions();
    Display_InitFunctions();
    Window_InitFunctions();
    Font_InitFunctions();
    Text_InitFunctions();
    ShaderCornerId_InitFunctions();
    Skeleton_InitFunctions();
}
