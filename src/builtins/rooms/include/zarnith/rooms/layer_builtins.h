// The layer group: layers, their elements, tilemaps, tiles and layer sequences as game code
// reaches them. Registered in the platform group after the platform builtins.
#pragma once

// Registers the 183 layer names in their fixed order; the layer-sequence names, whose builtins
// do not exist yet, raise that they are not available yet.
void Layer_InitFunctions();
