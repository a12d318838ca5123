// Our shader assembler: shader-model 4/5 assembly text to a Direct3D byte-code container
// ("DXBC": input and output signatures, the token program and the container checksum). It knows
// only what our fixtures use.
//
// Source lines (';' or "//" start a comment):
//   vs_4_0 | ps_4_0 | vs_5_0 | ps_5_0          the first statement: stage and model
//   .input  POSITION0 v0.xyz [float|uint|int] an input-signature element (a trailing number is
//   .output SV_Target0 o0.xyzw [float]        the semantic index); SV_ names get their system value
//   dcl_globalFlags refactoringAllowed
//   dcl_constantbuffer cb0[4], immediateIndexed|dynamicIndexed
//   dcl_sampler s0, mode_default
//   dcl_resource_texture2d (float,float,float,float) t0
//   dcl_input v0.xyz            dcl_input_sgv v0.x, vertex_id
//   dcl_input_ps linear v1.xy   dcl_input_ps_siv linear noperspective v0.xy, position
//   dcl_output o0.xyzw          dcl_output_siv o0.xyzw, position
//   dcl_temps 2
//   mad_sat r0.xyzw, v1.xyzw, cb0[0].xyzw, l(0.5, 0.5, 0.5, 0)
//   sample r0.xyzw, v1.xyxx, t0.xyzw, s0
//   if_nz r0.x / else / endif, loop / breakc_z r1.x / endloop, discard_nz r0.x, ret
// Operands: r# v# o# cb#[#] t# s# null, l(...) immediates of one or four values (a '.' or an
// exponent makes a float, 0x... raw bits), a leading '-' and |...| modifiers on sources. The
// first operand (the first two for imul, umul, udiv) is a destination with a write mask; the
// others are sources with a swizzle, a single component selects one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dxbcasm {

struct Error {
    int line = 0;  // 1-based source line, 0 for the whole text
    std::string message;
};

// Assembles `source` into a complete container. False with `error` filled on a fault.
bool Assemble(std::string_view source, std::vector<std::uint8_t>* out, Error* error);

// Recomputes the container checksum over bytes 20.. and stores it at bytes 4..19. Tests that
// edit a container call it to keep the edit from being caught by the checksum alone.
void WriteChecksum(std::vector<std::uint8_t>& container);

// The checksum the container format asks for: MD5's compression over the bytes with the
// format's own padding (bit count first in the last block, bit count / 4 | 1 last).
void Checksum(const std::uint8_t* data, std::size_t size, std::uint32_t out[4]);

}  // namespace dxbcasm
