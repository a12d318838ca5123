/*
 * Reports that there is no particle depth and draws nothing.
 */
#include "zarnith/sprites/particles.h"

float ParticleSystem_GetMaxDepth() { return kParticleNoDepth; }
float ParticleSystem_GetNextDepth(float) { return kParticleNoDepth; }
void ParticleSystem_DrawAtDepth(float) {}
