// The shader builtins ("Shaders.." group, before the vertex formats) and the corner-id switch
// (graphics group).
#pragma once

// shader_set ... texture_get_texel_height: the seventeen names, in the order scripts rely on.
void Shader_InitFunctions();
// "shader_enable_corner_id".
void ShaderCornerId_InitFunctions();
