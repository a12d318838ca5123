// The gpu builtin group: GPU state (blending, depth, culling, colour writes, alpha test, sampler
// stages, the state stack and state maps), the flush builtins, the matrix builtins with the
// scripts' matrix stack, and lighting and fog. Scripts compiled against the group rely on the
// order and counts of its names.
#pragma once

// Registers the group's names in their fixed order (the "3D.." group).
void Gpu_InitFunctions();
// The "Action.." group: it has no names left and registers nothing.
void Action_InitFunctions();
