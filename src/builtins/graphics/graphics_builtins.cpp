/*
 * Registers the graphics builtins by calling one registration function per family in turn; the
 * caller's shell builtins are passed on to the window and skeleton families, the two that take
 * them.
 */
#include "zarnith/builtins/graphics/graphics_builtins.h"

#include "builtin_support.h"
#include "zarnith/builtins/graphics/shader_builtins.h"
#include "zarnith/builtins/sprites/sprite_draw_builtins.h"
#include "zarnith/value/function_registry.h"

void GraphicsFunctions_Register(const SGraphicsShellBuiltins& shell) {
    Draw_InitFunctions();
    SpriteDraw_InitFunctions();
    Surface_InitFunctions();
    Texture_InitFunctions();
    Window_InitFunctions(shell);
    Font_InitFunctions();
    Text_InitFunctions();
    ShaderCornerId_InitFunctions();
    Skeleton_InitFunctions(shell);
}
