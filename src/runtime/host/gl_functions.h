// The OpenGL entry points beyond OpenGL 1.1, loaded by name once the main context exists. Code of
// the runtime includes this header instead of a GL header and calls glFoo as usual: each name
// beyond 1.1 is a macro for the table's slot, so every caller goes through the loaded pointers.
// OpenGL 1.1 functions are linked from the system's GL library directly.
//
// The table is filled on the emulation thread before the present thread starts and never changes
// afterwards, so any thread with a current context may call through it.
#pragma once

#include <SDL3/SDL_opengl.h>

// On Windows the GL header brings windows.h along, which makes some of our names macros.
#if defined(_WIN32)
#undef DrawState
#endif

// X(pointer type, name without the "gl" prefix), in loading order.
#define KT2_GL_FUNCTIONS(X) \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture) \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate) \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate) \
    X(PFNGLBLENDCOLORPROC, BlendColor) \
    X(PFNGLGENBUFFERSPROC, GenBuffers) \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers) \
    X(PFNGLBINDBUFFERPROC, BindBuffer) \
    X(PFNGLBUFFERDATAPROC, BufferData) \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData) \
    X(PFNGLMAPBUFFERRANGEPROC, MapBufferRange) \
    X(PFNGLUNMAPBUFFERPROC, UnmapBuffer) \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays) \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays) \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray) \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray) \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray) \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer) \
    X(PFNGLVERTEXATTRIBIPOINTERPROC, VertexAttribIPointer) \
    X(PFNGLVERTEXATTRIB4FPROC, VertexAttrib4f) \
    X(PFNGLCREATESHADERPROC, CreateShader) \
    X(PFNGLDELETESHADERPROC, DeleteShader) \
    X(PFNGLSHADERSOURCEPROC, ShaderSource) \
    X(PFNGLCOMPILESHADERPROC, CompileShader) \
    X(PFNGLGETSHADERIVPROC, GetShaderiv) \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog) \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram) \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram) \
    X(PFNGLATTACHSHADERPROC, AttachShader) \
    X(PFNGLLINKPROGRAMPROC, LinkProgram) \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv) \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog) \
    X(PFNGLUSEPROGRAMPROC, UseProgram) \
    X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation) \
    X(PFNGLBINDFRAGDATALOCATIONPROC, BindFragDataLocation) \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation) \
    X(PFNGLGETUNIFORMBLOCKINDEXPROC, GetUniformBlockIndex) \
    X(PFNGLUNIFORMBLOCKBINDINGPROC, UniformBlockBinding) \
    X(PFNGLBINDBUFFERBASEPROC, BindBufferBase) \
    X(PFNGLUNIFORM1IPROC, Uniform1i) \
    X(PFNGLUNIFORM1FPROC, Uniform1f) \
    X(PFNGLUNIFORM2FPROC, Uniform2f) \
    X(PFNGLUNIFORM3FPROC, Uniform3f) \
    X(PFNGLUNIFORM4FPROC, Uniform4f) \
    X(PFNGLUNIFORM1FVPROC, Uniform1fv) \
    X(PFNGLUNIFORM3FVPROC, Uniform3fv) \
    X(PFNGLUNIFORM4FVPROC, Uniform4fv) \
    X(PFNGLUNIFORM1IVPROC, Uniform1iv) \
    X(PFNGLUNIFORMMATRIX3FVPROC, UniformMatrix3fv) \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv) \
    X(PFNGLUNIFORMMATRIX4X3FVPROC, UniformMatrix4x3fv) \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers) \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers) \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer) \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D) \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer) \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus) \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer) \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers) \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers) \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer) \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage) \
    X(PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC, RenderbufferStorageMultisample) \
    X(PFNGLTEXIMAGE2DMULTISAMPLEPROC, TexImage2DMultisample) \
    X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap) \
    X(PFNGLDRAWBUFFERSPROC, DrawBuffers) \
    X(PFNGLCLEARBUFFERFVPROC, ClearBufferfv) \
    X(PFNGLCLEARBUFFERFIPROC, ClearBufferfi) \
    X(PFNGLDRAWELEMENTSBASEVERTEXPROC, DrawElementsBaseVertex) \
    X(PFNGLDRAWRANGEELEMENTSPROC, DrawRangeElements) \
    X(PFNGLTEXIMAGE3DPROC, TexImage3D) \
    X(PFNGLTEXSUBIMAGE3DPROC, TexSubImage3D) \
    X(PFNGLGENSAMPLERSPROC, GenSamplers) \
    X(PFNGLBINDSAMPLERPROC, BindSampler) \
    X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri) \
    X(PFNGLSAMPLERPARAMETERFPROC, SamplerParameterf) \
    X(PFNGLFENCESYNCPROC, FenceSync) \
    X(PFNGLCLIENTWAITSYNCPROC, ClientWaitSync) \
    X(PFNGLDELETESYNCPROC, DeleteSync) \
    X(PFNGLCOLORMASKIPROC, ColorMaski) \
    X(PFNGLSTENCILOPSEPARATEPROC, StencilOpSeparate) \
    X(PFNGLSTENCILFUNCSEPARATEPROC, StencilFuncSeparate) \
    X(PFNGLUNIFORM4IPROC, Uniform4i) \
    X(PFNGLUNIFORM2IPROC, Uniform2i) \
    X(PFNGLGETSTRINGIPROC, GetStringi)

namespace kt2rt::host {

// Every slot starts null, so a gl macro from the list may be called only after loadGlFunctions has
// filled its slot.
struct GlFunctions {
#define KT2_GL_SLOT(type, name) type name = nullptr;
    // Each entry becomes a member: X(PFNGLUSEPROGRAMPROC, UseProgram) gives "PFNGLUSEPROGRAMPROC
    // UseProgram = nullptr;". The loader expands the same list, so a new entry gets its slot and
    // its lookup together, but its gl macro below has to be added by hand.
    KT2_GL_FUNCTIONS(KT2_GL_SLOT)
#undef KT2_GL_SLOT
    // Beyond OpenGL 3.3, null where the context lacks it (buffer storage: GL 4.4 or
    // ARB_buffer_storage).
    PFNGLBUFFERSTORAGEPROC BufferStorage = nullptr;
};

// Defined once in gl_functions.cpp. The macros below spell its name from the global namespace, so
// they resolve the same inside any namespace.
extern GlFunctions glFunctions;

// Looks every name up with SDL_GL_GetProcAddress; logs "missing OpenGL entry point %s" on channel
// "GL" for each one that is absent and returns true only when none was. The optional ones are
// looked up only when the context has them.
bool loadGlFunctions();

} // namespace kt2rt::host

// The macros take no parameters: glActiveTexture(unit) becomes a call through the slot, while the
// bare name yields the pointer itself and can be compared with null. The loader builds its lookup
// strings from the unprefixed names, so these macros do not disturb it. The unit chosen here is
// context state that the directly linked glBindTexture then acts on.
#define glActiveTexture ::kt2rt::host::glFunctions.ActiveTexture
#define glBlendEquationSeparate ::kt2rt::host::glFunctions.BlendEquationSeparate
// Sets the same state as the linked glBlendFunc, so whichever of the two ran last wins for both
// colour and alpha.
#define glBlendFuncSeparate ::kt2rt::host::glFunctions.BlendFuncSeparate
#define glBlendColor ::kt2rt::host::glFunctions.BlendColor
#define glGenBuffers ::kt2rt::host::glFunctions.GenBuffers
#define glDeleteBuffers ::kt2rt::host::glFunctions.DeleteBuffers
// The GL_ELEMENT_ARRAY_BUFFER binding belongs to the bound vertex array, so binding an index
// buffer changes that vertex array; the GL_ARRAY_BUFFER binding does not.
#define glBindBuffer ::kt2rt::host::glFunctions.BindBuffer
// Replaces the whole store, even at an unchanged size; the old contents are gone for later calls,
// while draws already issued still read them.
#define glBufferData ::kt2rt::host::glFunctions.BufferData
// Writes inside the existing store and cannot grow it, so glBufferData has to have sized the
// buffer first.
#define glBufferSubData ::kt2rt::host::glFunctions.BufferSubData
// Returns null on failure, so the result needs a check before it is written through.
#define glMapBufferRange ::kt2rt::host::glFunctions.MapBufferRange
#define glUnmapBuffer ::kt2rt::host::glFunctions.UnmapBuffer
#define glGenVertexArrays ::kt2rt::host::glFunctions.GenVertexArrays
// Vertex arrays, like framebuffers, are not shared between contexts: a name made in one context
// means nothing in another, even when the two share textures and buffers.
#define glDeleteVertexArrays ::kt2rt::host::glFunctions.DeleteVertexArrays
#define glBindVertexArray ::kt2rt::host::glFunctions.BindVertexArray
#define glEnableVertexAttribArray ::kt2rt::host::glFunctions.EnableVertexAttribArray
#define glDisableVertexAttribArray ::kt2rt::host::glFunctions.DisableVertexAttribArray
// Captures the buffer bound to GL_ARRAY_BUFFER at the time of the call, so that buffer must be
// bound first; rebinding it later does not redirect the attribute.
#define glVertexAttribPointer ::kt2rt::host::glFunctions.VertexAttribPointer
// Keeps integers as integers for int and uint shader inputs; glVertexAttribPointer would convert
// them to float.
#define glVertexAttribIPointer ::kt2rt::host::glFunctions.VertexAttribIPointer
// Supplies the constant an attribute reads while its array is disabled. The value is context
// state, not part of the vertex array.
#define glVertexAttrib4f ::kt2rt::host::glFunctions.VertexAttrib4f
#define glCreateShader ::kt2rt::host::glFunctions.CreateShader
// A shader still attached to a program is only marked, and goes away once it is detached or the
// program is deleted.
#define glDeleteShader ::kt2rt::host::glFunctions.DeleteShader
#define glShaderSource ::kt2rt::host::glFunctions.ShaderSource
// Returns nothing on failure; the outcome comes from glGetShaderiv with GL_COMPILE_STATUS, and the
// reason from the info log.
#define glCompileShader ::kt2rt::host::glFunctions.CompileShader
#define glGetShaderiv ::kt2rt::host::glFunctions.GetShaderiv
#define glGetShaderInfoLog ::kt2rt::host::glFunctions.GetShaderInfoLog
#define glCreateProgram ::kt2rt::host::glFunctions.CreateProgram
#define glDeleteProgram ::kt2rt::host::glFunctions.DeleteProgram
#define glAttachShader ::kt2rt::host::glFunctions.AttachShader
// Linking again resets the program's uniforms and may move their locations, so cached locations
// and values have to be renewed afterwards.
#define glLinkProgram ::kt2rt::host::glFunctions.LinkProgram
#define glGetProgramiv ::kt2rt::host::glFunctions.GetProgramiv
#define glGetProgramInfoLog ::kt2rt::host::glFunctions.GetProgramInfoLog
#define glUseProgram ::kt2rt::host::glFunctions.UseProgram
// Takes effect at the next glLinkProgram, so it must precede linking; the same holds for
// glBindFragDataLocation.
#define glBindAttribLocation ::kt2rt::host::glFunctions.BindAttribLocation
#define glBindFragDataLocation ::kt2rt::host::glFunctions.BindFragDataLocation
// Gives -1 for a name the linked program does not use, and the glUniform calls silently ignore
// location -1.
#define glGetUniformLocation ::kt2rt::host::glFunctions.GetUniformLocation
#define glGetUniformBlockIndex ::kt2rt::host::glFunctions.GetUniformBlockIndex
// Ties a program's block to a binding point, the number that glBindBufferBase then attaches a
// buffer to; both sides must use the same number.
#define glUniformBlockBinding ::kt2rt::host::glFunctions.UniformBlockBinding
#define glBindBufferBase ::kt2rt::host::glFunctions.BindBufferBase
// The glUniform calls write to the program currently in use, so glUseProgram comes first. Sampler
// uniforms take their texture unit through the integer form, as 0, 1 and so on, not as GL_TEXTURE0
// plus the unit.
#define glUniform1i ::kt2rt::host::glFunctions.Uniform1i
#define glUniform1f ::kt2rt::host::glFunctions.Uniform1f
#define glUniform2f ::kt2rt::host::glFunctions.Uniform2f
#define glUniform3f ::kt2rt::host::glFunctions.Uniform3f
#define glUniform4f ::kt2rt::host::glFunctions.Uniform4f
// The count in the array forms is in elements, not floats: glUniform3fv with count 2 reads 6
// floats.
#define glUniform1fv ::kt2rt::host::glFunctions.Uniform1fv
#define glUniform3fv ::kt2rt::host::glFunctions.Uniform3fv
#define glUniform4fv ::kt2rt::host::glFunctions.Uniform4fv
#define glUniform1iv ::kt2rt::host::glFunctions.Uniform1iv
#define glUniformMatrix3fv ::kt2rt::host::glFunctions.UniformMatrix3fv
#define glUniformMatrix4fv ::kt2rt::host::glFunctions.UniformMatrix4fv
// Four columns of three rows, so each matrix is 12 floats in column order when transpose is false.
#define glUniformMatrix4x3fv ::kt2rt::host::glFunctions.UniformMatrix4x3fv
#define glGenFramebuffers ::kt2rt::host::glFunctions.GenFramebuffers
#define glDeleteFramebuffers ::kt2rt::host::glFunctions.DeleteFramebuffers
// GL_FRAMEBUFFER sets the draw and the read binding at once; a blit between two framebuffers needs
// them bound apart.
#define glBindFramebuffer ::kt2rt::host::glFunctions.BindFramebuffer
#define glFramebufferTexture2D ::kt2rt::host::glFunctions.FramebufferTexture2D
#define glFramebufferRenderbuffer ::kt2rt::host::glFunctions.FramebufferRenderbuffer
#define glCheckFramebufferStatus ::kt2rt::host::glFunctions.CheckFramebufferStatus
// Copies from the read to the draw framebuffer and is clipped by the scissor test. Resolving a
// multisampled source needs rectangles of equal size.
#define glBlitFramebuffer ::kt2rt::host::glFunctions.BlitFramebuffer
#define glGenRenderbuffers ::kt2rt::host::glFunctions.GenRenderbuffers
#define glDeleteRenderbuffers ::kt2rt::host::glFunctions.DeleteRenderbuffers
#define glBindRenderbuffer ::kt2rt::host::glFunctions.BindRenderbuffer
#define glRenderbufferStorage ::kt2rt::host::glFunctions.RenderbufferStorage
#define glRenderbufferStorageMultisample ::kt2rt::host::glFunctions.RenderbufferStorageMultisample
#define glTexImage2DMultisample ::kt2rt::host::glFunctions.TexImage2DMultisample
// Derives the smaller levels from the base level as it stands, so it has to run again after that
// level changes.
#define glGenerateMipmap ::kt2rt::host::glFunctions.GenerateMipmap
#define glDrawBuffers ::kt2rt::host::glFunctions.DrawBuffers
// The second argument is a draw buffer index, not an attachment name; the scissor and the write
// masks limit this clear as they do glClear.
#define glClearBufferfv ::kt2rt::host::glFunctions.ClearBufferfv
#define glClearBufferfi ::kt2rt::host::glFunctions.ClearBufferfi
// Adds the base to each index after it is fetched, so 16-bit indices reach past vertex 65535: base
// 70000 with index 5 reads vertex 70005.
#define glDrawElementsBaseVertex ::kt2rt::host::glFunctions.DrawElementsBaseVertex
#define glDrawRangeElements ::kt2rt::host::glFunctions.DrawRangeElements
#define glTexImage3D ::kt2rt::host::glFunctions.TexImage3D
#define glTexSubImage3D ::kt2rt::host::glFunctions.TexSubImage3D
#define glGenSamplers ::kt2rt::host::glFunctions.GenSamplers
// Takes the plain unit number and ignores glActiveTexture. A bound sampler overrides the texture's
// own filter and wrap settings until sampler 0 is bound.
#define glBindSampler ::kt2rt::host::glFunctions.BindSampler
#define glSamplerParameteri ::kt2rt::host::glFunctions.SamplerParameteri
#define glSamplerParameterf ::kt2rt::host::glFunctions.SamplerParameterf
// A fence that another context waits for must be flushed by the context that made it, or the wait
// may never end.
#define glFenceSync ::kt2rt::host::glFunctions.FenceSync
#define glClientWaitSync ::kt2rt::host::glFunctions.ClientWaitSync
#define glDeleteSync ::kt2rt::host::glFunctions.DeleteSync
#define glColorMaski ::kt2rt::host::glFunctions.ColorMaski
#define glStencilOpSeparate ::kt2rt::host::glFunctions.StencilOpSeparate
#define glStencilFuncSeparate ::kt2rt::host::glFunctions.StencilFuncSeparate
#define glUniform4i ::kt2rt::host::glFunctions.Uniform4i
#define glUniform2i ::kt2rt::host::glFunctions.Uniform2i
// Core profiles list extensions one by one through this call, with indices below
// GL_NUM_EXTENSIONS.
#define glGetStringi ::kt2rt::host::glFunctions.GetStringi
// Not in the list above, so loadGlFunctions can succeed with this slot null; compare it with null
// before calling.
#define glBufferStorage ::kt2rt::host::glFunctions.BufferStorage
