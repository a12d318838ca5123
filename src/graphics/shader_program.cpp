// Reflection blobs and the uniform tables built from them.
#include "zarnith/graphics/shader_program.h"

#include <algorithm>
#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/wad_reader.h"
#include "zarnith/graphics/vertex_format.h"

namespace {

// Bounds checks over one blob. Fail keeps only the first fault and returns false, so that a check
// can report and return in one statement.
struct SBlob {
    SWadView view;
    std::string* fault;

    bool Fail(std::string text) {
        if (fault->empty()) *fault = std::move(text);
        return false;
    }
    // A list of `count` entries of `entry` bytes at `offset`.
    bool List(std::int32_t count, std::uint32_t offset, std::uint32_t entry, const char* what) {
        if (count < 0) return Fail(std::string("negative ") + what + " count");
        // An empty list passes whatever its offset, even 0; a list with entries needs a real one.
        if (count == 0) return true;
        if (offset == 0 || !view.Has(offset, std::uint64_t(count) * entry))
            return Fail(std::string(what) + " list does not fit the blob");
        return true;
    }
    // A zero byte must follow within the blob, as the copy into the string runs until it meets
    // one.
    bool Name(std::uint32_t offset, std::string* out, const char* what) {
        if (offset == 0 || offset >= view.size || !std::memchr(view.data + offset, 0, view.size - offset))
            return Fail(std::string(what) + " name lies outside the blob");
        *out = reinterpret_cast<const char*>(view.data + offset);
        return true;
    }
};

}  // namespace

// Checks the header, then the extent of each list, then the byte code, and only then reads the
// records. Use the result only when this returns true: a fault found midway leaves it partly
// filled.
bool ShaderReflection_Read(const std::uint8_t* blob, std::uint32_t room, SShaderReflection* out, std::string* fault) {
    fault->clear();
    *out = SShaderReflection{};
    SBlob b{SWadView{const_cast<std::uint8_t*>(blob), room}, fault};
    // 0x34 bytes take in the last header word, the code offset at 0x30.
    if (!blob || !b.view.Has(0, 0x34)) return b.Fail("header does not fit the blob");
    const std::int32_t buffers = b.view.I32(0x04), variables = b.view.I32(0x08), samplers = b.view.I32(0x0C),
                       inputs = b.view.I32(0x14), codeSize = b.view.I32(0x18);
    const std::uint32_t bufferList = b.view.U32(0x1C), variableList = b.view.U32(0x20), samplerList = b.view.U32(0x24),
                        inputList = b.view.U32(0x2C), code = b.view.U32(0x30);
    // The entry sizes given here must match the strides in the loops below, which read records
    // without checking their extent again.
    if (!b.List(buffers, bufferList, 20, "constant-buffer") || !b.List(variables, variableList, 32, "variable") ||
        !b.List(samplers, samplerList, 12, "sampler") || !b.List(inputs, inputList, 20, "input"))
        return false;
    if (codeSize <= 0 || code == 0 || !b.view.Has(code, std::uint32_t(codeSize)))
        return b.Fail("byte code does not fit the blob");
    for (std::int32_t i = 0; i < buffers; ++i) {
        const std::uint32_t at = bufferList + 20 * std::uint32_t(i);
        SShaderReflection::Buffer buffer;
        if (!b.Name(b.view.U32(at), &buffer.name, "constant-buffer")) return false;
        buffer.slot = b.view.I32(at + 4);
        buffer.size = b.view.I32(at + 16);
        // Bounded here because ShaderProgram_Build allocates a shadow copy of this size.
        if (buffer.size < 0 || buffer.size > kShaderBufferMaxBytes)
            return b.Fail("constant buffer " + buffer.name + " of " + std::to_string(buffer.size) + " bytes");
        if (buffer.slot < 0 || buffer.slot >= 14)
            return b.Fail("constant buffer " + buffer.name + " at register " + std::to_string(buffer.slot));
        out->buffers.push_back(std::move(buffer));
    }
    for (std::int32_t i = 0; i < variables; ++i) {
        const std::uint32_t at = variableList + 32 * std::uint32_t(i);
        SShaderReflection::Variable v;
        if (!b.Name(b.view.U32(at), &v.name, "variable")) return false;
        v.buffer = b.view.I32(at + 4);
        v.offset = b.view.I32(at + 8);
        v.size = b.view.I32(at + 12);
        v.kind = b.view.I32(at + 16);
        v.columns = b.view.I32(at + 20);
        v.rows = b.view.I32(at + 24);
        v.elements = b.view.I32(at + 28);
        // A variable naming no buffer of this stage is dropped when the tables are built.
        if (v.buffer >= 0 && v.buffer < buffers) {
            // The sum is taken in 64 bits so that it cannot wrap. ShaderProgram_WriteConstants
            // relies on this check: it holds its writes to the variable's size and never looks at
            // the end of the buffer. Buffers are therefore read before variables.
            const std::int64_t end = std::int64_t(v.offset) + v.size;
            if (v.offset < 0 || v.size < 0 || end > out->buffers[std::size_t(v.buffer)].size)
                return b.Fail("variable " + v.name + " lies past the end of its buffer");
        }
        out->variables.push_back(std::move(v));
    }
    for (std::int32_t i = 0; i < samplers; ++i) {
        const std::uint32_t at = samplerList + 12 * std::uint32_t(i);
        SShaderReflection::SSampler s;
        if (!b.Name(b.view.U32(at), &s.name, "sampler")) return false;
        s.slot = b.view.I32(at + 4);
        out->samplers.push_back(std::move(s));
    }
    for (std::int32_t i = 0; i < inputs; ++i) {
        const std::uint32_t at = inputList + 20 * std::uint32_t(i);
        SShaderReflection::Input in;
        if (!b.Name(b.view.U32(at), &in.semantic, "input")) return false;
        in.index = b.view.I32(at + 4);
        out->inputs.push_back(std::move(in));
    }
    // The code is copied, so the result does not depend on the blob after this returns.
    out->byteCode.assign(blob + code, blob + code + codeSize);
    return true;
}

// Letters a to z in the name are raised to capitals before comparing, so "Position" is compared as
// "POSITION". A name that matches no usage counts as a texture coordinate.
int ShaderProgram_UsageOfSemantic(const char* name) {
    for (int usage = eVertexUsage_Position; usage <= eVertexUsage_Fog; ++usage) {
        const char* u = VertexFormat_UsageName(usage);
        std::size_t i = 0;
        for (; name[i] && u[i]; ++i) {
            const char c = name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 32) : name[i];
            if (c != u[i]) break;
        }
        // Both names must end together, so a mere prefix does not match.
        if (!name[i] && !u[i]) return usage;
    }
    return eVertexUsage_TexCoord;
}

// Rebuilds the tables from the two reflections. A uniform's place in the list is its handle, so
// the order, vertex stage before pixel stage, must stay the same for handles already given out.
void ShaderProgram_Build(SShaderProgram& p) {
    p.constantBuffers.clear();
    p.samplers.clear();
    p.uniforms.clear();
    p.inputs.clear();
    const SShaderReflection* stages[2] = {&p.vertex, &p.pixel};
    for (int stage = 0; stage < 2; ++stage) {
        for (const SShaderReflection::Buffer& b : stages[stage]->buffers) {
            SShaderConstantBuffer cb;
            cb.slot = b.slot;
            cb.size = b.size;
            cb.stage = stage;
            // Uniforms that are never set therefore hold zeros.
            cb.shadow.assign(std::size_t(b.size), 0);
            p.constantBuffers.push_back(std::move(cb));
        }
    }
    for (int stage = 0; stage < 2; ++stage) {
        for (const SShaderReflection::SSampler& s : stages[stage]->samplers) p.samplers.push_back({s.name, s.slot, stage});
    }
    const std::int32_t vertexBuffers = std::int32_t(p.vertex.buffers.size());
    for (int stage = 0; stage < 2; ++stage) {
        for (const SShaderReflection::Variable& v : stages[stage]->variables) {
            // Both stages share one buffer list with the vertex buffers first: if there are two of
            // those, pixel buffer 0 becomes index 2.
            const std::int32_t buffer = v.buffer + (stage == 1 ? vertexBuffers : 0);
            // Tests the number within its own stage. A skipped variable takes no handle, and each
            // uniform that is kept has a buffer behind it.
            if (v.buffer < 0 || v.buffer >= std::int32_t(stages[stage]->buffers.size())) continue;
            SShaderUniform u = v;
            u.buffer = buffer;
            p.uniforms.push_back(std::move(u));
        }
    }
    for (const SShaderReflection::Input& in : p.vertex.inputs)
        p.inputs.push_back({ShaderProgram_UsageOfSemantic(in.semantic.c_str()), in.index});
}

// Returns the handle, or -1. A uniform stored with one leading underscore is also found without
// it, and a name present in both stages gives the vertex one.
int ShaderProgram_FindUniform(const SShaderProgram& p, const char* name) {
    if (!name) return -1;
    for (std::size_t i = 0; i < p.uniforms.size(); ++i) {
        const std::string& u = p.uniforms[i].name;
        if (u == name || (u.size() > 1 && u[0] == '_' && u.compare(1, std::string::npos, name) == 0)) return int(i);
    }
    return -1;
}

// Returns the sampler's slot and not its place in the list. The nine characters of "sampler__" may
// come before the stored name: "sampler__zn_BaseTexture" answers to "zn_BaseTexture".
int ShaderProgram_FindSampler(const SShaderProgram& p, const char* name) {
    if (!name) return -1;
    for (const SShaderSampler& s : p.samplers) {
        if (s.name == name || (s.name.rfind("sampler__", 0) == 0 && s.name.compare(9, std::string::npos, name) == 0))
            return s.slot;
    }
    return -1;
}

// Copies data into the shadow of the uniform's buffer, in one of three layouts. When it returns
// false nothing has been written.
bool ShaderProgram_WriteConstants(SShaderProgram& p, int shaderType, int handle, const void* data, int bytes) {
    if (handle < 0 || std::size_t(handle) >= p.uniforms.size() || bytes < 0 || (!data && bytes)) return false;
    const SShaderUniform& u = p.uniforms[std::size_t(handle)];
    SShaderConstantBuffer& buffer = p.constantBuffers[std::size_t(u.buffer)];
    std::uint8_t* out = buffer.shadow.data() + u.offset;
    const auto* in = static_cast<const std::uint8_t*>(data);
    if (u.columns != 4 && u.elements != 0 && u.rows == 1) {
        // Elements of such an array start every 16 bytes in the buffer, while the caller's data is
        // packed. Three elements of two columns come as 24 bytes, with a row of 8, and land at 0,
        // 16 and 32.
        const int row = u.columns * 4;
        const int whole = row > 0 ? bytes / row : 0;
        if (whole < 1) {
            SECOND_CONSOLE("Trying to set too little data for shader uniform %s...\n", u.name.c_str());
            return false;
        }
        // The last element needs only its own bytes and no padding: three rows of 8 take 2 * 16 +
        // 8 = 40 bytes.
        if (std::int64_t(whole) * 16 - 16 + row > u.size) {
            SECOND_CONSOLE("Trying to set too much data for shader uniform %s...\n", u.name.c_str());
            return false;
        }
        for (int i = 0; i < whole; ++i) std::memcpy(out + 16 * i, in + row * i, std::size_t(row));
        // The part of a further row, cut to what is left of the uniform.
        const std::int64_t rest = std::min<std::int64_t>(bytes - std::int64_t(whole) * row, u.size - 16LL * whole);
        // With rows of 8, 28 bytes make three whole rows and 4 over. A uniform of 56 bytes has 8
        // left after offset 48, so the 4 are written there; one of 40 has none left and they are
        // dropped.
        if (rest > 0) std::memcpy(out + 16 * whole, in + row * whole, std::size_t(rest));
    } else if (shaderType == 1 && u.columns == 4 && u.rows == 4 && u.kind == 5) {
        // Only whole matrices are written, as many as both the data and the uniform hold. Each is
        // stored with rows and columns swapped, so float 1 of the input ends up at index 4.
        const int matrices = std::min(bytes / 64, u.size / 64);
        for (int m = 0; m < matrices; ++m) {
            float given[16], turned[16];
            std::memcpy(given, in + 64 * m, 64);
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) turned[j * 4 + i] = given[i * 4 + j];
            std::memcpy(out + 64 * m, turned, 64);
        }
    } else {
        // Data beyond the uniform's size is cut without a message, and shorter data leaves the
        // remaining bytes as they were.
        std::memcpy(out, in, std::size_t(std::min(bytes, u.size)));
    }
    // Only the shadow has changed at this point; the flag records that the buffer has new
    // contents.
    buffer.dirty = true;
    return true;
}
