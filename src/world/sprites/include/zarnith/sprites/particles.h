// Particle systems as the room drawing sees them: the depths of the systems drawn
// automatically, from the greatest down, and drawing the systems of one depth. No particle
// system exists yet, so every query answers that there is none.
#pragma once

// At or below this a depth means no further system.
constexpr float kParticleNoDepth = -1.0e9f;

// The greatest depth of an automatically drawn system; kParticleNoDepth when there is none.
float ParticleSystem_GetMaxDepth();
// The greatest depth below `depth`; kParticleNoDepth when there is none.
float ParticleSystem_GetNextDepth(float depth);
// Draws the automatically drawn systems of this depth.
void ParticleSystem_DrawAtDepth(float depth);
