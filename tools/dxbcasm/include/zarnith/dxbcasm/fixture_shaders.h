// Shader texts the tests and benchmarks assemble: the usual vertex stage, the pixel stage's
// inputs, and the tinted texture most pixel tests draw with.
#pragma once

namespace dxbcasm {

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
mul r0.xyzw, v0.yyyy, cb0[17].xyzw
mad r0.xyzw, v0.xxxx, cb0[16].xyzw, r0.xyzw
mad r0.xyzw, v0.zzzz, cb0[18].xyzw, r0.xyzw
add o0.xyzw, r0.xyzw, cb0[19].xyzw
mov o1.xyzw, v1.xyzw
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

}  // namespace dxbcasm
