// The "Particle.." builtin group: particle types, systems, particles, emitters and effects.
#pragma once

// Registers the group's names in their fixed order; the three layer builtins only in layer games.
void Particle_InitFunctions();
