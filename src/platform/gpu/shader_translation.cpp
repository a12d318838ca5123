// Direct3D shader byte code to the layer's GLSL form: vkd3d-shader turns the container into
// SPIR-V, SPIRV-Cross turns that into GLSL 4.10 (4.10 keeps the varyings' locations, so vertex
// outputs and pixel inputs pair by register as they do in Direct3D). Names are then made ours:
// blocks "zn_vs_cb#"/"zn_ps_cb#" (a stage prefix, since GLSL links same-named blocks of two stages
// into one), samplers "zn_ps_t#", vertex inputs "zn_in#" with their semantics from the input
// signature. Clip space and SV_Position stay Direct3D's: the device draws with an upper-left clip
// control, so no fix-up is needed.
#include <cstddef>  // vkd3d_shader.h uses size_t without including it

#include <spirv_cross/spirv_cross_c.h>
#include <vkd3d_shader.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core.h"
#include "zarnith/platform/shared_library.h"

namespace platform::gpu {
namespace {

// Both libraries are loaded on the first shader in byte code, never at start: a game that draws
// only with the built-in shaders does not pay for them. The headers give the types; the sonames
// are Debian's.
constexpr const char* kVkd3dShaderSoname = "libvkd3d-shader.so.1";
constexpr const char* kSpirvCrossSoname = "libspirv-cross-c-shared.so.0";

// The list of functions is written once and expanded twice, into the fields of STranslatorApi and
// into the symbol tables that D3dTranslatorsBound hands to the loader. A further library call
// needs only its name added here, and field and symbol cannot drift apart.
#define ZARNITH_VKD3D_FUNCTIONS(X)                                                                \
    X(vkd3d_shader_free_messages) X(vkd3d_shader_parse_input_signature)                           \
    X(vkd3d_shader_free_shader_signature) X(vkd3d_shader_scan) X(vkd3d_shader_free_scan_descriptor_info) \
    X(vkd3d_shader_compile) X(vkd3d_shader_free_shader_code)
#define ZARNITH_SPVC_FUNCTIONS(X)                                                                      \
    X(spvc_context_create) X(spvc_context_destroy) X(spvc_context_parse_spirv)                         \
    X(spvc_context_create_compiler) X(spvc_context_get_last_error_string)                              \
    X(spvc_compiler_create_shader_resources) X(spvc_resources_get_resource_list_for_type)              \
    X(spvc_compiler_get_decoration) X(spvc_compiler_set_name) X(spvc_compiler_unset_decoration)        \
    X(spvc_compiler_create_compiler_options) X(spvc_compiler_options_set_uint)                         \
    X(spvc_compiler_options_set_bool) X(spvc_compiler_install_compiler_options) X(spvc_compiler_compile)

// Every function of the two libraries the translation calls, under its own name.
struct STranslatorApi {
    ZARNITH_VKD3D_FUNCTIONS(ZARNITH_LIBRARY_FIELD)
    ZARNITH_SPVC_FUNCTIONS(ZARNITH_LIBRARY_FIELD)
};

// The table, bound on the first shader in byte code (and again after a test names another library).
SSharedLibraryOnce& g_translator = *new SSharedLibraryOnce;  // never destroyed: shaders may be made during exit
STranslatorApi g_translatorApi;                             // complete when bound
// Read-only view of the table for the code below. Its pointers may be called only after
// D3dTranslatorsBound has returned true, which is why the public functions ask that before they
// touch either library.
const STranslatorApi& tr = g_translatorApi;

// Texture t3 with sampler s2 gets binding 3 * 16 + 2 = 50; later 50 / 16 = 3 and 50 % 16 = 2 give
// the registers back. The sampler register must therefore stay below 16, or the pair would read as
// one of the next texture.
constexpr unsigned kBindingsPerTexture = 16;  // combined-sampler bindings: t * 16 + s

// Holds the message text of one library call and frees it when the scope ends, on refusals too.
// Use a fresh one for each call: a second call writing to the same pointer would lose the first
// text.
struct SMessages {
    char* text = nullptr;
    ~SMessages() { tr.vkd3d_shader_free_messages(text); }
};

// Cuts a library's report to one line for the error string: "a\nb" gives "a". Null or empty text
// gives a fixed phrase, so a refusal does not end up without a reason.
std::string FirstLine(const char* text) {
    if (!text || !*text) return "no reason given";
    std::string s(text);
    if (const std::size_t nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
    return s;
}

// The byte code is referred to, not copied, so it must outlive the compile info. The struct starts
// zeroed, which leaves the next pointer null; callers hang their own chain of extra structs on it.
vkd3d_shader_compile_info CompileInfo(const SShaderCode& code) {
    vkd3d_shader_compile_info info{};
    info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
    info.source = {code.code, code.size};
    info.source_type = VKD3D_SHADER_SOURCE_DXBC_TPF;
    info.target_type = VKD3D_SHADER_TARGET_SPIRV_BINARY;
    info.log_level = VKD3D_SHADER_LOG_ERROR;
    return info;
}

// The context owns what SPIRV-Cross makes from it, including the parsed module, the compiler, the
// lists and the generated text. Its destruction frees them together, so anything that must survive
// has to be copied out first.
struct SSpvc {
    spvc_context context = nullptr;
    ~SSpvc() {
        if (context) tr.spvc_context_destroy(context);
    }
};

// Returns false so that a caller can record the reason and leave in one statement. The error
// pointer must not be null here, although D3dTranslatorsBound accepts null.
bool Refuse(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
}

}  // namespace

// Ensure runs the first function to bind both libraries and the second to word and print a
// failure. The result is true only when both are bound, since a translation needs one after the
// other.
bool D3dTranslatorsBound(std::string* error) {
    const bool bound = g_translator.Ensure(
        [](std::string* why) {
            STranslatorApi& api = g_translatorApi;
            const SSharedLibrarySymbol vkd3d[] = {ZARNITH_VKD3D_FUNCTIONS(ZARNITH_LIBRARY_SLOT)};
            const SSharedLibrarySymbol spvc[] = {ZARNITH_SPVC_FUNCTIONS(ZARNITH_LIBRARY_SLOT)};
            // A test can replace the name of the vkd3d-shader library only; SPIRV-Cross is looked
            // up under its usual name in either case.
            const char* vkd3dName = g_translator.testSoname ? g_translator.testSoname : kVkd3dShaderSoname;
            // The second library is tried only if the first one bound, so the reason left in why
            // belongs to the library that failed.
            return SharedLibrary_Bind(vkd3dName, vkd3d, std::size(vkd3d), why) &&
                   SharedLibrary_Bind(kSpirvCrossSoname, spvc, std::size(spvc), why);
        },
        [](std::string& why) {
            why = "shaders in byte code cannot be made: " + why;
            std::fprintf(stderr, "gpu: %s\n", why.c_str());
        });
    if (!bound && error) {
        // The reason is shared between threads, so it is copied while the lock is held.
        std::lock_guard<std::mutex> hold(g_translator.lock);
        *error = g_translator.error;
    }
    return bound;
}

void ShaderTranslation_TestSetLibrary(const char* vkd3dSoname) { g_translator.Forget(vkd3dSoname); }

// Tells only that the data begins like a container; the contents are left for vkd3d-shader to
// judge. The null and size tests come first in the chain, so the four byte reads stay inside the
// buffer.
bool IsD3dContainer(const SShaderCode& code) {
    const auto* bytes = static_cast<const unsigned char*>(code.code);
    return code.code && code.size >= 32 && bytes[0] == 'D' && bytes[1] == 'X' && bytes[2] == 'B' && bytes[3] == 'C';
}

bool ReadInputSignature(const SShaderCode& code, std::vector<SSignatureInput>* out, std::string* error) {
    if (!IsD3dContainer(code)) return Refuse(error, "not a Direct3D byte-code container");
    if (!D3dTranslatorsBound(error)) return false;
    vkd3d_shader_code dxbc{code.code, code.size};
    vkd3d_shader_signature signature{};
    SMessages messages;
    if (tr.vkd3d_shader_parse_input_signature(&dxbc, &signature, &messages.text) < 0)
        return Refuse(error, "input signature: " + FirstLine(messages.text));
    // The caller's list is emptied only after the parse succeeded; a refusal leaves it as it was.
    out->clear();
    for (unsigned i = 0; i < signature.element_count; ++i) {
        const vkd3d_shader_signature_element& e = signature.elements[i];
        // The names lie in memory that the free call after the loop gives back, so they are read
        // before it. A null name becomes an empty one, and the last field marks system values,
        // which the vertex input search skips.
        out->push_back({e.semantic_name ? e.semantic_name : "", e.semantic_index, e.register_index,
                        e.sysval_semantic != VKD3D_SHADER_SV_NONE});
    }
    tr.vkd3d_shader_free_shader_signature(&signature);
    return true;
}

namespace {

// Works in five steps: scan the registers, choose a binding for each, compile to SPIR-V with those
// bindings, rename the reflected resources, and print GLSL. Bindings are the thread between the
// steps: they are chosen from register numbers, travel through the SPIR-V as decorations, and are
// turned back into registers for names and info. On failure error holds the reason, and info may
// already be partly filled, so the caller must drop it.
bool TranslateInProcess(const SShaderCode& code, bool pixel, std::string* glsl, SShaderInfo* info, std::string* error) {
    const char* stage = pixel ? "ps" : "vs";

    // The registers the program uses, to give each one a binding.
    vkd3d_shader_compile_info compile = CompileInfo(code);
    vkd3d_shader_scan_descriptor_info scan{};
    scan.type = VKD3D_SHADER_STRUCTURE_TYPE_SCAN_DESCRIPTOR_INFO;
    // The scan writes its findings into the struct hung on here.
    compile.next = &scan;
    {
        SMessages messages;
        if (tr.vkd3d_shader_scan(&compile, &messages.text) < 0) return Refuse(error, FirstLine(messages.text));
    }
    std::vector<vkd3d_shader_resource_binding> bindings;
    std::vector<unsigned> textures, samplers;
    for (unsigned i = 0; i < scan.descriptor_count; ++i) {
        const vkd3d_shader_descriptor_info& d = scan.descriptors[i];
        if (d.type == VKD3D_SHADER_DESCRIPTOR_TYPE_CBV) {
            vkd3d_shader_resource_binding b{};
            b.type = d.type;
            b.register_index = d.register_index;
            b.shader_visibility = VKD3D_SHADER_VISIBILITY_ALL;
            b.flags = VKD3D_SHADER_BINDING_FLAG_BUFFER;
            // A constant buffer's binding is its register, so cb3 is found again later as binding
            // 3.
            b.binding = {0, d.register_index, 1};
            bindings.push_back(b);
        } else if (d.type == VKD3D_SHADER_DESCRIPTOR_TYPE_SRV) {
            textures.push_back(d.register_index);
        } else if (d.type == VKD3D_SHADER_DESCRIPTOR_TYPE_SAMPLER) {
            samplers.push_back(d.register_index);
        }
    }
    // The register numbers have been copied into the vectors by now. Freeing before the range
    // checks means that their early returns have nothing of the scan to release.
    tr.vkd3d_shader_free_scan_descriptor_info(&scan);
    // GL samples through texture-and-sampler pairs: every pair the program could form gets one,
    // loads (no sampler) included.
    std::vector<vkd3d_shader_combined_resource_sampler> combined;
    for (unsigned t : textures) {
        if (t >= kMaxShaderResources) return Refuse(error, "texture register t" + std::to_string(t) + " is out of range");
        samplers.push_back(VKD3D_SHADER_DUMMY_SAMPLER_INDEX);
        for (unsigned s : samplers) {
            if (s != VKD3D_SHADER_DUMMY_SAMPLER_INDEX && s >= kBindingsPerTexture)
                return Refuse(error, "sampler register s" + std::to_string(s) + " is out of range");
            vkd3d_shader_combined_resource_sampler c{};
            c.resource_index = t;
            c.sampler_index = s;
            c.shader_visibility = VKD3D_SHADER_VISIBILITY_ALL;
            c.flags = VKD3D_SHADER_BINDING_FLAG_IMAGE;
            c.binding = {0, t * kBindingsPerTexture + (s == VKD3D_SHADER_DUMMY_SAMPLER_INDEX ? 0 : s), 1};
            combined.push_back(c);
        }
        samplers.pop_back();
    }
    for (const auto& b : bindings) {
        if (b.register_index >= kMaxConstantBuffers)
            return Refuse(error, "constant buffer cb" + std::to_string(b.register_index) + " is out of range");
    }

    vkd3d_shader_interface_info interface{};
    interface.type = VKD3D_SHADER_STRUCTURE_TYPE_INTERFACE_INFO;
    // The interface borrows the vectors' storage, so neither vector may grow between here and the
    // compile call.
    interface.bindings = bindings.data();
    interface.binding_count = unsigned(bindings.size());
    interface.combined_samplers = combined.data();
    interface.combined_sampler_count = unsigned(combined.size());
    vkd3d_shader_spirv_target_info target{};
    target.type = VKD3D_SHADER_STRUCTURE_TYPE_SPIRV_TARGET_INFO;
    target.environment = VKD3D_SHADER_SPIRV_ENVIRONMENT_OPENGL_4_5;
    interface.next = &target;
    // Starts from a clean struct because the old one still points at the scan results. The chain
    // is now compile info, then interface, then target.
    compile = CompileInfo(code);
    compile.next = &interface;
    vkd3d_shader_code spirv{};
    {
        SMessages messages;
        if (tr.vkd3d_shader_compile(&compile, &spirv, &messages.text) < 0) return Refuse(error, FirstLine(messages.text));
    }
    // Frees the SPIR-V words on each way out from here on. The deleter releases the buffer inside
    // the struct; the struct itself lives on the stack.
    std::unique_ptr<vkd3d_shader_code, void (*)(vkd3d_shader_code*)> spirvOwner(&spirv, tr.vkd3d_shader_free_shader_code);

    std::vector<SSignatureInput> signature;
    // Only vertex inputs need semantics, to be matched with an input layout. Pixel inputs pair
    // with the vertex outputs by location.
    if (!pixel && !ReadInputSignature(code, &signature, error)) return false;

    SSpvc spvc;
    if (tr.spvc_context_create(&spvc.context) != SPVC_SUCCESS) return Refuse(error, "SPIRV-Cross cannot start");
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    // The length is counted in 32-bit words, not bytes: 400 bytes are 100 words.
    if (tr.spvc_context_parse_spirv(spvc.context, static_cast<const SpvId*>(spirv.code), spirv.size / sizeof(SpvId), &ir) !=
            SPVC_SUCCESS ||
        tr.spvc_context_create_compiler(spvc.context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) !=
            SPVC_SUCCESS)
        return Refuse(error, tr.spvc_context_get_last_error_string(spvc.context));
    spvc_resources resources = nullptr;
    if (tr.spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS)
        return Refuse(error, tr.spvc_context_get_last_error_string(spvc.context));
    // Copies the reflected list into a vector of its own; a type with no resources gives an empty
    // one, and the loops below then do nothing.
    auto list = [&](spvc_resource_type type) {
        const spvc_reflected_resource* items = nullptr;
        std::size_t count = 0;
        tr.spvc_resources_get_resource_list_for_type(resources, type, &items, &count);
        return std::vector<spvc_reflected_resource>(items, items + count);
    };
    *info = SShaderInfo{};
    for (const spvc_reflected_resource& r : list(SPVC_RESOURCE_TYPE_UNIFORM_BUFFER)) {
        const unsigned reg = tr.spvc_compiler_get_decoration(compiler, r.id, SpvDecorationBinding);
        const std::string name = std::string("zn_") + stage + "_cb" + std::to_string(reg);
        // GLSL shows a block under its type's name and its variable under a second one. The type
        // gets the name reported in info, and the variable gets the same with "_" added so that
        // the two do not clash.
        tr.spvc_compiler_set_name(compiler, r.base_type_id, name.c_str());
        tr.spvc_compiler_set_name(compiler, r.id, (name + "_").c_str());
        info->blocks.push_back({name, reg});
    }
    for (const spvc_reflected_resource& r : list(SPVC_RESOURCE_TYPE_SAMPLED_IMAGE)) {
        const unsigned binding = tr.spvc_compiler_get_decoration(compiler, r.id, SpvDecorationBinding);
        // Only the texture register becomes the slot. Binding 50 in a pixel shader is named
        // zn_ps_t3_s2 with slot 3, and t3 paired with another sampler gets its own name but the
        // same slot.
        const unsigned unit = binding / kBindingsPerTexture;
        const std::string name = std::string("zn_") + stage + "_t" + std::to_string(unit) + "_s" +
                                 std::to_string(binding % kBindingsPerTexture);
        tr.spvc_compiler_set_name(compiler, r.id, name.c_str());
        info->samplers.push_back({name, unit});
    }
    if (!pixel) {
        for (const spvc_reflected_resource& r : list(SPVC_RESOURCE_TYPE_STAGE_INPUT)) {
            const unsigned reg = tr.spvc_compiler_get_decoration(compiler, r.id, SpvDecorationLocation);
            const SSignatureInput* element = nullptr;
            // The location in the SPIR-V is the Direct3D input register, which leads back to the
            // semantic. System values are passed over, as they do not come from a vertex buffer.
            for (const SSignatureInput& s : signature) {
                if (s.reg == reg && !s.systemValue) {
                    element = &s;
                    break;
                }
            }
            if (!element) return Refuse(error, "vertex input v" + std::to_string(reg) + " has no signature element");
            if (info->inputs.size() >= kMaxVertexInputs) return Refuse(error, "too many vertex inputs");
            const std::string name = "zn_in" + std::to_string(reg);
            tr.spvc_compiler_set_name(compiler, r.id, name.c_str());
            // Attribute locations come from the layer's input table, not from the text.
            tr.spvc_compiler_unset_decoration(compiler, r.id, SpvDecorationLocation);
            info->inputs.push_back({element->semantic, element->index, name});
        }
    }
    spvc_compiler_options options = nullptr;
    tr.spvc_compiler_create_compiler_options(compiler, &options);
    // GLSL 4.10 has no binding qualifier, and the extension that adds it is switched off below.
    // The text thus carries no slot numbers of its own; the names and the lists in info carry
    // them.
    tr.spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 410);
    tr.spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    tr.spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
    tr.spvc_compiler_install_compiler_options(compiler, options);
    const char* text = nullptr;
    if (tr.spvc_compiler_compile(compiler, &text) != SPVC_SUCCESS)
        return Refuse(error, tr.spvc_context_get_last_error_string(spvc.context));
    *glsl = text;
    return true;
}

// The child's answer on its pipe: what TranslateInProcess gave, as length-prefixed fields.
class CAnswerWriter {
public:
    // Numbers go out in the machine's own byte order, which suits a pipe between a process and its
    // fork. Text("ab") takes 6 bytes: the length 2 in four, then the two letters.
    void U32(std::uint32_t v) { m_bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void Text(const std::string& t) {
        U32(std::uint32_t(t.size()));
        m_bytes += t;
    }
    void Bindings(const std::vector<SShaderInfo::SBinding>& list) {
        U32(std::uint32_t(list.size()));
        for (const auto& b : list) Text(b.name), U32(b.slot);
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

class CAnswerReader {
public:
    // Keeps a reference, so the bytes must outlive the reader. The position m_at never passes the
    // end, because each read first compares its size with what is left; the subtraction therefore
    // cannot wrap.
    explicit CAnswerReader(const std::string& bytes) : m_bytes(bytes) {}
    bool U32(std::uint32_t* v) {
        if (m_bytes.size() - m_at < sizeof *v) return false;
        std::memcpy(v, m_bytes.data() + m_at, sizeof *v);
        m_at += sizeof *v;
        return true;
    }
    bool Text(std::string* t) {
        std::uint32_t n = 0;
        if (!U32(&n) || m_bytes.size() - m_at < n) return false;
        t->assign(m_bytes, m_at, n);
        m_at += n;
        return true;
    }
    bool Bindings(std::vector<SShaderInfo::SBinding>* list) {
        std::uint32_t n = 0;
        // Each entry takes at least 8 bytes, so a count above the total size cannot be true.
        // Testing it before the resize keeps a damaged count from asking for a huge allocation.
        if (!U32(&n) || n > m_bytes.size()) return false;
        list->resize(n);
        for (auto& b : *list)
            if (!Text(&b.name) || !U32(&b.slot)) return false;
        return true;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    const std::string& m_bytes;
    std::size_t m_at = 0;
};

// Runs in the child: translates and writes the answer, then leaves without running the parent's
// exit handlers or flushing its streams.
[[noreturn]] void TranslateInChild(int out, const SShaderCode& code, bool pixel) {
    // The translator's own checks end it with an assertion or a fault: the default actions,
    // not the crash handler's report, and nothing on the game's console.
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
        std::signal(signal, SIG_DFL);
    // An assertion prints its text to standard error, which now leads nowhere. If the null device
    // cannot be opened, the old stream stays.
    if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) ::dup2(null, STDERR_FILENO);
    std::string glsl, error;
    SShaderInfo info;
    const bool ok = TranslateInProcess(code, pixel, &glsl, &info, &error);
    CAnswerWriter w;
    // The order of the fields from here on is the format: TranslateD3dShader must read them in the
    // same order, so change both together. The fields are written on a refusal too, with the
    // reason in error.
    w.U32(ok);
    w.Text(error);
    w.Text(glsl);
    w.U32(std::uint32_t(info.inputs.size()));
    for (const auto& i : info.inputs) w.Text(i.semantic), w.U32(i.index), w.Text(i.variable);
    w.Bindings(info.blocks);
    w.Bindings(info.samplers);
    const std::string& bytes = w.Bytes();
    // A pipe may take only part of the bytes, so the loop goes on from where the last write
    // stopped. An interrupted write is repeated; another failure leaves with status 2, which the
    // parent treats as no answer.
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(out, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(2);
        at += std::size_t(n);
    }
    ::_exit(0);
}

}  // namespace

// vkd3d-shader stops the process with an assertion on some byte code it cannot take (a register
// beyond its declaration, among others), and game files are outside input: the translation runs
// in a child process, and a child that does not answer whole refuses the byte code.
bool TranslateD3dShader(const SShaderCode& code, bool pixel, std::string* glsl, SShaderInfo* info, std::string* error) {
    if (!IsD3dContainer(code)) return Refuse(error, "not a Direct3D byte-code container");
    // Binding before the fork gives the child a ready table and keeps the loaded libraries in the
    // parent for the next shader.
    if (!D3dTranslatorsBound(error)) return false;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return Refuse(error, "the translator cannot start");
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return Refuse(error, "the translator cannot start");
    }
    if (child == 0) {
        ::close(pipe[0]);
        // Does not return, so the child never reaches the parent's code below.
        TranslateInChild(pipe[1], code, pixel);
    }
    ::close(pipe[1]);
    std::string bytes;
    char chunk[65536];
    // Reads until the child's end of the pipe closes, which also happens when it dies. This works
    // only because the parent has closed its own write end, and it must come before the wait: a
    // child with an answer larger than the pipe holds would otherwise block in write while the
    // parent waits for it.
    for (;;) {
        const ssize_t n = ::read(pipe[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(chunk, std::size_t(n));
    }
    ::close(pipe[0]);
    int status = 0;
    // Collects the child whatever it answered, so that no dead process is left behind; the wait is
    // repeated when a signal interrupts it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The bytes count only if the child left with status 0. One ended by an assertion is reported
    // with its signal number, 6 for SIGABRT on Linux.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Refuse(error, WIFSIGNALED(status) ? "the translator stopped on this byte code (signal " +
                                                       std::to_string(WTERMSIG(status)) + ")"
                                                 : std::string("the translator stopped on this byte code"));
    CAnswerReader r(bytes);
    std::uint32_t ok = 0, inputs = 0;
    std::string text;
    SShaderInfo answer;
    // The child's reason goes straight into the caller's error, which is empty after a success.
    // The number of inputs is checked against the answer's size before it sizes a vector.
    if (!r.U32(&ok) || !r.Text(error) || !r.Text(&text) || !r.U32(&inputs) || inputs > bytes.size())
        return Refuse(error, "the translator's answer is cut short");
    answer.inputs.resize(inputs);
    for (auto& i : answer.inputs)
        if (!r.Text(&i.semantic) || !r.U32(&i.index) || !r.Text(&i.variable))
            return Refuse(error, "the translator's answer is cut short");
    // Bytes left over mean that writer and reader disagree on the format, so they refuse the
    // answer as well.
    if (!r.Bindings(&answer.blocks) || !r.Bindings(&answer.samplers) || !r.AtEnd())
        return Refuse(error, "the translator's answer is cut short");
    // The child's own refusal, with its reason already in error. The caller's glsl and info are
    // written only past this point, so a failure leaves them untouched.
    if (!ok) return false;
    *glsl = std::move(text);
    *info = std::move(answer);
    return true;
}

}  // namespace platform::gpu
