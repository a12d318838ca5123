// The GL entry points the layer uses, loaded through the context's own lookup (EGL or SDL) into
// one table, so nothing links against a particular GL library.
#pragma once

#include <GL/glcorearb.h>

#ifndef GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGBA_S3TC_DXT1_EXT 0x83F1
// DXT3 takes 16 bytes a block and stores four bits of alpha for each pixel, so its block size
// differs from DXT1's when row bytes are computed.
#define GL_COMPRESSED_RGBA_S3TC_DXT3_EXT 0x83F2
// DXT5 also takes 16 bytes a block, but interpolates alpha between two end values, as the colours
// are.
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif
#ifndef GL_TEXTURE_MAX_ANISOTROPY
// Anisotropic filtering became core in GL 4.6; the older extension uses the same number under a
// name with a suffix, so one definition serves both.
#define GL_TEXTURE_MAX_ANISOTROPY 0x84FE
// This one is asked of the context, to learn its upper limit, while the name above is set on a
// texture or a sampler.
#define GL_MAX_TEXTURE_MAX_ANISOTROPY 0x84FF
#endif

namespace platform::gpu {

// The list takes a macro X and applies it to each row, a pointer type and a name without the "gl"
// prefix. The table's members, LoadGl's lookups and its check for missing functions are expansions
// of this one list, so a new row is declared, loaded and checked at once. A context that lacks one
// of these functions makes LoadGl fail; one the layer can do without belongs in the optional list
// below. A row needs its trailing backslash unless it is the last, or the list ends there.
#define ZN_GL_REQUIRED(X)                                             \
    X(PFNGLGETSTRINGPROC, GetString)                                  \
    X(PFNGLGETSTRINGIPROC, GetStringi)                                \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                              \
    X(PFNGLGETERRORPROC, GetError)                                    \
    X(PFNGLENABLEPROC, Enable)                                        \
    X(PFNGLDISABLEPROC, Disable)                                      \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                  \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate)          \
    X(PFNGLBLENDCOLORPROC, BlendColor)                                \
    X(PFNGLCOLORMASKPROC, ColorMask)                                  \
    X(PFNGLDEPTHFUNCPROC, DepthFunc)                                  \
    X(PFNGLDEPTHMASKPROC, DepthMask)                                  \
    X(PFNGLSTENCILFUNCSEPARATEPROC, StencilFuncSeparate)              \
    X(PFNGLSTENCILOPSEPARATEPROC, StencilOpSeparate)                  \
    X(PFNGLSTENCILMASKPROC, StencilMask)                              \
    X(PFNGLCULLFACEPROC, CullFace)                                    \
    X(PFNGLFRONTFACEPROC, FrontFace)                                  \
    X(PFNGLPOLYGONMODEPROC, PolygonMode)                              \
    X(PFNGLPOLYGONOFFSETPROC, PolygonOffset)                          \
    X(PFNGLVIEWPORTPROC, Viewport)                                    \
    X(PFNGLDEPTHRANGEPROC, DepthRange)                                \
    X(PFNGLSCISSORPROC, Scissor)                                      \
    X(PFNGLSAMPLEMASKIPROC, SampleMaski)                              \
    X(PFNGLGENTEXTURESPROC, GenTextures)                              \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                        \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                              \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                          \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                          \
    X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, CompressedTexImage2D)            \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC, CompressedTexSubImage2D)      \
    X(PFNGLTEXIMAGE2DMULTISAMPLEPROC, TexImage2DMultisample)          \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                          \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                              \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                \
    X(PFNGLCOPYTEXSUBIMAGE2DPROC, CopyTexSubImage2D)                  \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                          \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                \
    X(PFNGLBUFFERDATAPROC, BufferData)                                \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                          \
    X(PFNGLMAPBUFFERRANGEPROC, MapBufferRange)                        \
    X(PFNGLUNMAPBUFFERPROC, UnmapBuffer)                              \
    X(PFNGLBINDBUFFERBASEPROC, BindBufferBase)                        \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                      \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                      \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)            \
    X(PFNGLDRAWBUFFERSPROC, DrawBuffers)                              \
    X(PFNGLREADBUFFERPROC, ReadBuffer)                                \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)        \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                      \
    X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, GetFramebufferAttachmentParameteriv) \
    X(PFNGLCLEARBUFFERFVPROC, ClearBufferfv)                          \
    X(PFNGLCLEARBUFFERIVPROC, ClearBufferiv)                          \
    X(PFNGLCLEARBUFFERFIPROC, ClearBufferfi)                          \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                      \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                      \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)      \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray)    \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)              \
    X(PFNGLVERTEXATTRIBIPOINTERPROC, VertexAttribIPointer)            \
    X(PFNGLCREATESHADERPROC, CreateShader)                            \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                            \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                          \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                              \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                    \
    X(PFNGLDELETESHADERPROC, DeleteShader)                            \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                          \
    X(PFNGLATTACHSHADERPROC, AttachShader)                            \
    X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation)                \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                              \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                            \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                  \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                          \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                \
    X(PFNGLGETUNIFORMBLOCKINDEXPROC, GetUniformBlockIndex)            \
    X(PFNGLUNIFORMBLOCKBINDINGPROC, UniformBlockBinding)              \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                  \
    X(PFNGLGENSAMPLERSPROC, GenSamplers)                              \
    X(PFNGLDELETESAMPLERSPROC, DeleteSamplers)                        \
    X(PFNGLBINDSAMPLERPROC, BindSampler)                              \
    X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri)                  \
    X(PFNGLSAMPLERPARAMETERFPROC, SamplerParameterf)                  \
    X(PFNGLSAMPLERPARAMETERFVPROC, SamplerParameterfv)                \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                \
    X(PFNGLFLUSHPROC, Flush)                                          \
    X(PFNGLFINISHPROC, Finish)

// Present from GL 4.2 / 4.5 or their extensions; null when the context lacks them.
#define ZN_GL_OPTIONAL(X)                                             \
    X(PFNGLCLIPCONTROLPROC, ClipControl)                              \
    X(PFNGLGETINTERNALFORMATIVPROC, GetInternalformativ)

// A plain struct of function pointers with no constructor, so SGlApi{} sets each of them to null.
// LoadGl relies on that to start from an empty table.
struct SGlApi {
// Turns the row X(PFNGLENABLEPROC, Enable) into the member "PFNGLENABLEPROC Enable;", which is why
// calls read gl.Enable(...) and look like the GL names with a dot.
#define ZN_GL_MEMBER(type, name) type name;
    // Required and optional functions become members of the same kind, so the type does not show
    // which may be null. After LoadGl has returned null the required ones are set; an optional one
    // still has to be tested before a call.
    ZN_GL_REQUIRED(ZN_GL_MEMBER)
    ZN_GL_OPTIONAL(ZN_GL_MEMBER)
#undef ZN_GL_MEMBER
};

// The one table that code including this header calls through. Its pointers are null until LoadGl
// has run, so a GL call before that goes through a null pointer. Loading again overwrites the
// table for all users at once, and after a failed load it may be partly filled.
extern SGlApi gl;

using TGlProcLookup = void* (*)(const char* name);

// Fills `gl`; returns the name of the first required entry point missing, or null.
const char* LoadGl(TGlProcLookup lookup);

// Needs a loaded table and a current context. The name is compared whole and with its case, so a
// prefix of an extension's name does not match. The context's list is walked on each call, so a
// result needed often is better kept by the caller.
bool GlHasExtension(const char* name);

}  // namespace platform::gpu
