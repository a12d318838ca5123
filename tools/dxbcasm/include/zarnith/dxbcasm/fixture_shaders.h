// Shader texts the tests, benchmarks and project files assemble: the usual vertex stage, the
// pixel stage's inputs, the tinted texture most pixel tests draw with, and the stages that show
// discard with a loop and the pixel position's origin.
#pragma once

#include <cstring>

namespace dxbcasm {

// o0 = v0.xyz (w 1) times world.view.projection, the fifth matrix of zn_Matrices (cb0[16..19]);
// needs dcl_temps 1. A string literal, so that other vertex stages can share it.
#define DXBCASM_FIXTURE_WORLD_VIEW_PROJECTION      \
    "mul r0.xyzw, v0.yyyy, cb0[17].xyzw\n"         \
    "mad r0.xyzw, v0.xxxx, cb0[16].xyzw, r0.xyzw\n" \
    "mad r0.xyzw, v0.zzzz, cb0[18].xyzw, r0.xyzw\n" \
    "add o0.xyzw, r0.xyzw, cb0[19].xyzw\n"

// Position by world.view.projection (the fifth matrix of zn_Matrices, cb0[16..19], rows as
// stored: row vectors on the left); colour and texture coordinate passed on.
inline constexpr char kWorldViewProjectionVs[] = R"(vs_4_0
.input POSITION0 v0.xyz
.input COLOR0 v1.xyzw
.input TEXCOORD0 v2.xy
.output SV_Position0 o0.xyzw
.output COLOR0 o1.xyzw
.output TEXCOORD0 o2.xy
dcl_constantbuffer cb0[20], immediateIndexed
dcl_input v0.xyz
dcl_input v1.xyzw
dcl_input v2.xy
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
dcl_output o2.xy
dcl_temps 1
)" DXBCASM_FIXTURE_WORLD_VIEW_PROJECTION R"(mov o1.xyzw, v1.xyzw
mov o2.xy, v2.xyxx
ret
)";

// The head of a pixel stage fed by the vertex stage above; a string literal, so that a test's
// body can follow it.
#define DXBCASM_FIXTURE_PS_INPUTS     \
    "ps_4_0\n"                        \
    ".input SV_Position0 v0.xyzw\n"   \
    ".input COLOR0 v1.xyzw\n"         \
    ".input TEXCOORD0 v2.xy\n"        \
    ".output SV_Target0 o0.xyzw\n"

// The texture times the vertex colour times a tint from cb0[0].
inline constexpr char kTintPs[] = DXBCASM_FIXTURE_PS_INPUTS R"(
dcl_constantbuffer cb0[1], immediateIndexed
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps linear v1.xyzw
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 1
sample r0.xyzw, v2.xyxx, t0.xyzw, s0
mul r0.xyzw, r0.xyzw, v1.xyzw
mul o0.xyzw, r0.xyzw, cb0[0].xyzw
ret
)";

// Left half (texture coordinate x below 0.5) discarded; the right half red by a loop adding a
// quarter four times.
inline constexpr char kDiscardLoopPs[] = DXBCASM_FIXTURE_PS_INPUTS R"(
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 2
lt r0.x, v2.x, l(0.5)
discard_nz r0.x
mov r0.xy, l(0, 0, 0, 0)
loop
  ige r1.x, r0.y, l(4)
  breakc_nz r1.x
  add r0.x, r0.x, l(0.25)
  iadd r0.y, r0.y, l(1)
endloop
mov o0.xyzw, l(0, 0, 0, 1.0)
mov o0.x, r0.x
ret
)";

// Green in the top 16 rows by SV_Position (top-left origin, pixel centres at .5), blue below.
inline constexpr char kRowsPs[] = DXBCASM_FIXTURE_PS_INPUTS R"(
dcl_input_ps_siv linear noperspective v0.y, position
dcl_output o0.xyzw
dcl_temps 1
lt r0.x, v0.y, l(16.0)
movc o0.xyzw, r0.xxxx, l(0, 1.0, 0, 1.0), l(0, 0, 1.0, 1.0)
ret
)";

// The fixtures by the names project files use ("shader-code vertex fixture world-view-projection").
struct SFixtureShader {
    const char* name;
    const char* source;
};
inline constexpr SFixtureShader kFixtureShaders[] = {
    {"world-view-projection", kWorldViewProjectionVs},
    {"tint", kTintPs},
    {"discard-loop", kDiscardLoopPs},
    {"rows", kRowsPs},
};

// The source of the fixture named `name`, or null.
inline const char* FindFixtureShader(const char* name) {
    for (const SFixtureShader& f : kFixtureShaders)
        if (std::strcmp(f.name, name) == 0) return f.source;
    return nullptr;
}

}  // namespace dxbcasm
