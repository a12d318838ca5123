// The layer group: layers, their elements, tilemaps, tiles and layer sequences as game code
// reaches them. Registered in the platform group after the platform builtins.
#pragma once

// Registers the 183 layer names in their fixed order, the layer-sequence builtins among them.
void Layer_InitFunctions();
