// The colour, shape and primitive-list builtins of the graphics group. Their order has no effect;
// "color" and "colour" forms share one routine.
#pragma once

// Registers the names, and hands path drawing the draw colour, depth and batch.
void DrawFunctions_Register();
