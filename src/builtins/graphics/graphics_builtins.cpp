#include "zarnith/graphics/graphics_builtins.h"

#include "builtin_support.h"
#include "zarnith/graphics/shader_builtins.h"
#include "zarnith/sprites/sprite_draw_builtins.h"
#include "zarnith/value/function_registry.h"

void GraphicsFunctions_Register(const SGraphicsShellBuiltins& shell) {
    DrawFunctions_Register();
    SpriteDrawFunctions_Register();
    SurfaceFunctions_Register();
    TextureFunctions_Register();
    WindowFunctions_Register(shell);
    FontFunctions_Register();
    TextFunctions_Register();
    ShaderCornerIdFunction_Register();
    SkeletonFunctions_Register(shell);
}
