// The texture builtins: sizes and coordinates of images on their pages, preloading, the priority
// hint and the texture global scale.
#pragma once

// Registers "texture_get_width" to "texture_global_scale" in their fixed order.
void TextureFunctions_Register();
