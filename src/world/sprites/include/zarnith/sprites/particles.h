// Particle types, systems and emitters, their per-step update, their drawing and the built-in
// effects. Scripts hold small integer indices into the type and system tables; every operation
// on an index that names nothing does nothing (and answers -1, 0 or false). Main thread only.
//
// In layer games a system takes its place in the room's drawing through a particle layer
// element; otherwise the room drawing merges systems with instances by depth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct STexture;
struct STexturePageEntry;

// At or below this a depth means no further system.
constexpr float kParticleNoDepth = -1.0e9f;
constexpr int kParticleShapeCount = 14;
// What one ageing pass may add to a system: step and death spawns that feed each other (A spawns
// B, B spawns A) would otherwise append forever.
constexpr std::int32_t kParticleSpawnCapPerPass = 1000000;

struct SParticleType {
    std::int32_t sprite = -1;          // sprite drawn; -1 draws the shape
    bool animate = true;               // sprite frames follow the age
    bool stretch = false;              // the frames span the whole life
    bool randomStartImage = false;     // each particle starts at a random frame
    std::int32_t shape = 0;            // 0-13; not checked when set
    float sizeMin = 1, sizeMax = 1, sizeIncr = 0, sizeWiggle = 0;
    float xscale = 1, yscale = 1;
    std::int32_t lifeMin = 100, lifeMax = 100;  // steps
    std::int32_t deathType = 0, deathNumber = 0;
    std::int32_t stepType = 0, stepNumber = 0;
    float speedMin = 0, speedMax = 0, speedIncr = 0, speedWiggle = 0;  // pixels per step
    float dirMin = 0, dirMax = 0, dirIncr = 0, dirWiggle = 0;          // degrees, 0 = right
    float gravity = 0, gravityDir = 270;
    float angMin = 0, angMax = 0, angIncr = 0, angWiggle = 0;  // orientation, degrees
    bool angRelative = false;          // orientation adds the direction of motion
    // 0 one colour, 1 two over life, 2 three over life, 3 random TRgb, 4 random HSV, 5 random mix.
    std::int32_t colourKind = 0;
    // Kinds 0, 1, 2, 5: colours 1-3; kinds 3 and 4: min/max of the three channels in turn.
    std::uint32_t colour[6] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0};
    float alpha1 = 1, alpha2 = 1, alpha3 = 1;
    bool additive = false;             // kept by clearing
};

struct SParticle {
    bool alive = false;         // cleared when the age reaches the life
    std::int32_t type = 0;      // type index
    std::int32_t age = 0;       // steps lived
    std::int32_t life = 0;      // steps to live
    float x = 0, y = 0;         // relative to the system
    float speed = 0;            // pixels per step
    float direction = 0;        // degrees
    float orientation = 0;      // degrees
    std::int32_t colour = 0;    // 0xBBGGRR
    float alpha = 0;            // 0..1
    float size = 0;             // scale factor
    std::int32_t startImage = 0;  // frame for sprite particles
    std::int32_t seed = 0;      // 0-99999, the phase of the wiggles
};

struct SParticleEmitter {
    bool inUse = false;
    std::int32_t streamNumber = 0;  // per step; -n: one with a chance of 1 in n
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // region, relative to the system
    std::int32_t distribution = 0;  // 0 linear, 1 gaussian, 2 inverse gaussian
    std::int32_t shape = 0;         // 0 rectangle, 1 ellipse, 2 diamond, 3 line; others: rectangle
    std::int32_t streamType = 0;    // type of the stream
};

struct SParticleSystem {
    // Live particles are 0..count-1, oldest first; records past the count are spare slots
    // (capacity is their number, grown as creations and bursts need).
    std::vector<SParticle> particles;
    std::int32_t count = 0;                   // live particles
    std::vector<SParticleEmitter> emitters;   // slots; a slot not in use is reused first
    bool oldToNew = true;                     // draw order: oldest first
    float depth = 0;
    float x = 0, y = 0;                       // added to every particle when drawn
    bool autoUpdate = true;                   // updated by ParticleSystem_UpdateAll
    bool autoDraw = true;                     // drawn by the room
    std::int32_t elementId = -1;              // its particle layer element; -1 none
    bool destroyAtRoomEnd = false;            // made on a layer without persistence
};

struct SParticleModule {
    std::vector<SParticleType*> types;        // owned; null slots are free
    std::vector<SParticleSystem*> systems;    // owned; null slots are free
    std::int32_t emitterCount = 0;            // emitters made and not destroyed one by one
    std::vector<std::int32_t> depthQueue;     // systems whose element waits to move, each once
    std::vector<std::string> layerNames;      // by system: the named layer it left at room end
    STexture* shapeTextures[kParticleShapeCount] = {};  // owned, from the built-in images 1-14
    STexture* image16 = nullptr;              // owned: built-in image 16, made with the shapes
    STexturePageEntry* shapeImages[kParticleShapeCount] = {};  // the game's own "pt_shape_*"
    bool additiveOn = false;                  // the drawing's blend state
    bool inSpawnPass = false;                 // an ageing pass is under way
    std::int64_t passBudget = 0;              // particles the running ageing pass may still add
    bool passCapped = false;                  // the running pass hit its cap (reported once)
};
extern SParticleModule g_Particles;

// Types.
std::int32_t ParticleType_Create();
void ParticleType_Clear(std::int32_t type);
void ParticleType_Destroy(std::int32_t type);
bool ParticleType_Exists(std::int32_t type);
SParticleType* ParticleType_Get(std::int32_t type);  // null when it does not exist
void ParticleType_DestroyAll();
std::int32_t ParticleType_Count(std::int32_t* maxIndex, std::int32_t* tableSize);

// Systems.
std::int32_t ParticleSystem_Create(std::int32_t layerId, bool persistent);
void ParticleSystem_Clear(std::int32_t system, bool replace);
void ParticleSystem_ClearParticles(std::int32_t system);
void ParticleSystem_Destroy(std::int32_t system);
void ParticleSystem_DestroyAll();
bool ParticleSystem_Exists(std::int32_t system);
SParticleSystem* ParticleSystem_Get(std::int32_t system);  // null when it does not exist
std::int32_t ParticleSystem_Count(std::int32_t* maxIndex, std::int32_t* tableSize);
void ParticleSystem_SetDepth(std::int32_t system, float depth);
void ParticleSystem_AddToRoom(std::int32_t system);
// Hands every queued depth change to ParticleSystem_AddToRoom and empties the queue.
void ParticleSystem_ProcessDepthChanges();
void ParticleSystem_SetLayer(std::int32_t system, std::int32_t layerId);
std::int32_t ParticleSystem_GetLayer(std::int32_t system);
void ParticleSystem_SaveLayers();
void ParticleSystem_RestoreLayers();

// Emitters.
std::int32_t ParticleEmitter_Create(std::int32_t system);
SParticleEmitter* ParticleEmitter_Get(std::int32_t system, std::int32_t emitter);  // in use only
void ParticleEmitter_Clear(SParticleEmitter& emitter);
void ParticleEmitter_Destroy(std::int32_t system, std::int32_t emitter);
void ParticleEmitter_DestroyAll(std::int32_t system);

void Particle_ClearAll();
void Particle_Shutdown();

// Update and spawning.
void ParticleSystem_UpdateAll();
void ParticleSystem_Update(std::int32_t system);
void ParticleSystem_CreateParticles(std::int32_t system, float x, float y, std::int32_t type, std::int32_t number);
void ParticleSystem_CreateParticlesColour(std::int32_t system, float x, float y, std::int32_t type,
                                          std::int32_t colour, std::int32_t number);
void ParticleEmitter_Burst(std::int32_t system, std::int32_t emitter, std::int32_t type, std::int32_t number);
void Particle_Init(float x, float y, std::int32_t type, SParticle& particle);
void Particle_ComputeColour(SParticle& particle);
float Particle_RandomInRange(float low, float high, std::int32_t distribution);

// Drawing and textures.
void Particle_CreateTextures();
void Particle_BindShapeSprites();
void ParticleSystem_Draw(std::int32_t system);
void ParticleSystem_DrawIt(std::int32_t system);  // whatever the automatic-draw flag
void ParticleSystem_DrawRange(std::int32_t system, std::int32_t first, std::int32_t end, std::int32_t step);
// The greatest depth of an automatically drawn system; kParticleNoDepth when there is none.
float ParticleSystem_GetMaxDepth();
// The greatest depth below `depth`; kParticleNoDepth when there is none.
float ParticleSystem_GetNextDepth(float depth);
// Draws the automatically drawn systems within 0.01 of this depth.
void ParticleSystem_DrawAtDepth(float depth);

// Built-in effects.
struct SEffectTiming {
    double gameSpeed = 30;        // layer games: the game speed; the shell keeps it current
    std::int32_t frameRate = 30;  // frames completed in the last second; the shell keeps it current
};
struct SEffectModule {
    std::int32_t below = -1, above = -1;  // the two effect systems; -1 until made
    std::int32_t types[35] = {};          // the effect types in creation order
    bool typesMade = false;               // cleared by ParticleType_DestroyAll
    SEffectTiming timing;
};
extern SEffectModule g_Effects;

void Effect_Init();
void Effect_Create(bool above, std::int32_t kind, float x, float y, std::int32_t size, std::int32_t colour);
void Effect_Clear();
float Effect_SpeedFactor();
