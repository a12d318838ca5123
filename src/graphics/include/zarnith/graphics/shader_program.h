// What a game shader is made of, apart from device objects: the reflection blobs stored beside
// each stage's byte code, and the tables built from them (constant buffers with their CPU copies,
// uniforms pointing into those copies, samplers, vertex inputs). Both back ends build these the
// same way; the drawing one adds the device objects, the recording one answers lookups with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One parsed reflection blob. Little-endian, offsets relative to the blob, 0 meaning none:
//   +0x00 (not read)  +0x04 buffer count  +0x08 variable count  +0x0C sampler count
//   +0x10 count of a list not read  +0x14 input count  +0x18 byte-code size
//   +0x1C buffer list (20-byte entries: name, slot, -, -, size)
//   +0x20 variable list (32-byte entries: name, buffer, offset, size, kind, columns, rows, elements)
//   +0x24 sampler list (12-byte entries: name, slot, -)  +0x28 (not read)
//   +0x2C input list (20-byte entries: semantic name, semantic index, -, -, -)
//   +0x30 byte code
// A uniform: in a reflection its buffer is an index among its stage's buffers, in a program's
// table an index into the program's constant buffers.
struct SShaderUniform {
    std::string name;
    std::int32_t buffer = 0;
    std::int32_t offset = 0, size = 0, kind = 0, columns = 0, rows = 0, elements = 0;  // offset and size in bytes
};

struct SShaderReflection {
    struct Buffer {
        std::string name;
        std::int32_t slot = 0;  // register it binds to
        std::int32_t size = 0;  // bytes
    };
    using Variable = SShaderUniform;
    struct SSampler {
        std::string name;
        std::int32_t slot = 0;
    };
    struct Input {
        std::string semantic;
        std::int32_t index = 0;
    };
    std::vector<Buffer> buffers;
    std::vector<Variable> variables;
    std::vector<SSampler> samplers;
    std::vector<Input> inputs;
    std::vector<std::uint8_t> byteCode;
};

constexpr std::int32_t kShaderBufferMaxBytes = 65536;

// Reads the blob at `blob`, of which `room` bytes are readable (a zero byte follows them, as after
// the game-data file). False with `fault` naming what does not fit: counts, offsets, names or byte
// code outside the room, a variable outside its buffer, a buffer above 64 KiB.
bool ShaderReflection_Read(const std::uint8_t* blob, std::uint32_t room, SShaderReflection* out, std::string* fault);

struct SShaderConstantBuffer {
    std::int32_t slot = 0;               // register
    std::int32_t size = 0;               // bytes
    std::int32_t stage = 0;              // 0 vertex, 1 pixel
    std::vector<std::uint8_t> shadow;    // the CPU copy, `size` bytes, zero when made
    bool dirty = true;                   // the device copy is behind the shadow
};

struct SShaderSampler {
    std::string name;
    std::int32_t slot = 0;
    std::int32_t stage = 0;  // 0 vertex, 1 pixel
};

struct SShaderInput {
    std::int32_t usage = 0;  // vertex usage number
    std::int32_t semanticIndex = 0;
};

struct SShaderProgram {
    SShaderReflection vertex, pixel;
    std::vector<SShaderConstantBuffer> constantBuffers;  // vertex buffers first, then pixel
    std::vector<SShaderSampler> samplers;                // vertex samplers first
    std::vector<SShaderUniform> uniforms;                // vertex uniforms first; handles index it
    std::vector<SShaderInput> inputs;                    // the vertex stage's, in reflection order
};

// The tables from the two reflections (buffers zero-filled and dirty).
void ShaderProgram_Build(SShaderProgram& program);
// The first uniform named `name` or "_" + `name`; -1 when none.
int ShaderProgram_FindUniform(const SShaderProgram& program, const char* name);
// The slot of the first sampler named `name` or "sampler__" + `name`; -1 when none.
int ShaderProgram_FindSampler(const SShaderProgram& program, const char* name);
// Copies `bytes` bytes into the uniform's place in its buffer's shadow, the way its shape asks
// (rows of narrow arrays one register apart, 4x4 matrices of type-1 shaders transposed, the rest
// as given), never past the uniform. False when nothing was written.
bool ShaderProgram_WriteConstants(SShaderProgram& program, int shaderType, int handle, const void* data, int bytes);
// The usage number of a semantic name (any case); names outside the table count as texture
// coordinates.
int ShaderProgram_UsageOfSemantic(const char* name);
