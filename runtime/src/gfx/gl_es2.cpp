// The game's GL ES 2.0 imports. Each shim reads the guest's arguments as the C declaration
// orders them and forwards them to the host function loaded at start-up; framebuffer 0 is the
// runtime's render target; without a host function the stubs answer (or nothing happens).
#define GL_GLES_PROTOTYPES 0
#include <GLES2/gl2.h>

#include "gfx/gfx_internal.h"

#include "core/core.h"

// Every GL function the game imports, in loading order, with its host prototype.
#define RT_GL_FUNCS(X)                                                                                       \
    X(glActiveTexture, PFNGLACTIVETEXTUREPROC)                                                               \
    X(glAttachShader, PFNGLATTACHSHADERPROC)                                                                 \
    X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC)                                                     \
    X(glBindBuffer, PFNGLBINDBUFFERPROC)                                                                     \
    X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                                                           \
    X(glBindTexture, PFNGLBINDTEXTUREPROC)                                                                   \
    X(glBlendFunc, PFNGLBLENDFUNCPROC)                                                                       \
    X(glBufferData, PFNGLBUFFERDATAPROC)                                                                     \
    X(glBufferSubData, PFNGLBUFFERSUBDATAPROC)                                                               \
    X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC)                                             \
    X(glClear, PFNGLCLEARPROC)                                                                               \
    X(glClearColor, PFNGLCLEARCOLORPROC)                                                                     \
    X(glClearDepthf, PFNGLCLEARDEPTHFPROC)                                                                   \
    X(glCompileShader, PFNGLCOMPILESHADERPROC)                                                               \
    X(glCompressedTexImage2D, PFNGLCOMPRESSEDTEXIMAGE2DPROC)                                                 \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC)                                                               \
    X(glCreateShader, PFNGLCREATESHADERPROC)                                                                 \
    X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC)                                                               \
    X(glDeleteProgram, PFNGLDELETEPROGRAMPROC)                                                               \
    X(glDeleteShader, PFNGLDELETESHADERPROC)                                                                 \
    X(glDeleteTextures, PFNGLDELETETEXTURESPROC)                                                             \
    X(glDepthFunc, PFNGLDEPTHFUNCPROC)                                                                       \
    X(glDepthMask, PFNGLDEPTHMASKPROC)                                                                       \
    X(glDisable, PFNGLDISABLEPROC)                                                                           \
    X(glDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC)                                         \
    X(glDrawArrays, PFNGLDRAWARRAYSPROC)                                                                     \
    X(glDrawElements, PFNGLDRAWELEMENTSPROC)                                                                 \
    X(glEnable, PFNGLENABLEPROC)                                                                             \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)                                           \
    X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC)                                           \
    X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)                                                 \
    X(glGenBuffers, PFNGLGENBUFFERSPROC)                                                                     \
    X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                                                           \
    X(glGenTextures, PFNGLGENTEXTURESPROC)                                                                   \
    X(glGetActiveUniform, PFNGLGETACTIVEUNIFORMPROC)                                                         \
    X(glGetError, PFNGLGETERRORPROC)                                                                         \
    X(glGetIntegerv, PFNGLGETINTEGERVPROC)                                                                   \
    X(glGetProgramiv, PFNGLGETPROGRAMIVPROC)                                                                 \
    X(glGetShaderiv, PFNGLGETSHADERIVPROC)                                                                   \
    X(glGetString, PFNGLGETSTRINGPROC)                                                                       \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)                                                     \
    X(glLineWidth, PFNGLLINEWIDTHPROC)                                                                       \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC)                                                                   \
    X(glPixelStorei, PFNGLPIXELSTOREIPROC)                                                                   \
    X(glReadPixels, PFNGLREADPIXELSPROC)                                                                     \
    X(glScissor, PFNGLSCISSORPROC)                                                                           \
    X(glShaderSource, PFNGLSHADERSOURCEPROC)                                                                 \
    X(glTexImage2D, PFNGLTEXIMAGE2DPROC)                                                                     \
    X(glTexParameteri, PFNGLTEXPARAMETERIPROC)                                                               \
    X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC)                                                               \
    X(glUniform1f, PFNGLUNIFORM1FPROC)                                                                       \
    X(glUniform1i, PFNGLUNIFORM1IPROC)                                                                       \
    X(glUniform2fv, PFNGLUNIFORM2FVPROC)                                                                     \
    X(glUniform3fv, PFNGLUNIFORM3FVPROC)                                                                     \
    X(glUniform4f, PFNGLUNIFORM4FPROC)                                                                       \
    X(glUniform4fv, PFNGLUNIFORM4FVPROC)                                                                     \
    X(glUniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC)                                                         \
    X(glUseProgram, PFNGLUSEPROGRAMPROC)                                                                     \
    X(glVertexAttrib2fv, PFNGLVERTEXATTRIB2FVPROC)                                                           \
    X(glVertexAttrib4fv, PFNGLVERTEXATTRIB4FVPROC)                                                           \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)                                                   \
    X(glViewport, PFNGLVIEWPORTPROC)

// Host framebuffer name that stands in for the guest's framebuffer 0. While it stays 0, a guest
// bind of 0 reaches the host's own default framebuffer unchanged, and rt_gl_bind_default_fb does
// nothing.
uint32_t rt_gl_default_fb;

// One host function pointer per RT_GL_FUNCS entry, each typed by its own prototype. Being static,
// every field starts null until rt_gl_load fills it, and a null field is what sends a shim to its
// stub or makes it do nothing.
static struct {
// Expands each X(name, type) row into a field such as "PFNGLCLEARPROC glClear;".
#define X(name, type) type name;
    // X is defined just for this expansion and undefined right after, so the next table can give
    // it another meaning.
    RT_GL_FUNCS(X)
#undef X
} s_gl;

// Pairs each function's name with the address of its field in s_gl. It is built from the same list
// as the struct, so names and slots cannot fall out of step when a function is added. rt_gl_load
// and rt_gl_unload walk this table instead of naming each function.
static const struct {
    const char *name;
    // A generic pointer to the field: writing through it stores a value whose real type is the
    // function's prototype.
    void **slot;
} s_gl_names[] = {
#define X(name, type) {#name, (void **)&s_gl.name},
    RT_GL_FUNCS(X)
#undef X
};

// Asks proc for every name, in list order, and stores whatever comes back, null included, so
// loading again replaces all earlier results. For example, a proc that knows everything but
// glClearDepthf and glLineWidth logs two lines and returns 2; those two shims then do nothing.
int rt_gl_load(rt_gl_proc_fn proc) {
    // Counts only the absent functions; found ones add nothing.
    int missing = 0;
    // The whole table is walked even after a miss, so one absent function never stops the others
    // from loading.
    for (const auto &row : s_gl_names) {
        *row.slot = proc(row.name);
        // The slot is tested after the store, so the null is already in place and the shim will
        // fall back.
        if (!*row.slot) {
            rt_log("GL: %s not available", row.name);
            missing++;
        }
    }
    // 0 means every function in the list was found.
    return missing;
}

// Clearing every slot sends each shim back to its stub (for functions with a result or an output)
// or to doing nothing, as if no host context existed.
void rt_gl_unload() {
    // Only the pointers are cleared; rt_gl_default_fb keeps its value.
    for (const auto &row : s_gl_names)
        *row.slot = nullptr;
}

// Guest arguments, by position in the C declaration.
#define U(i) ((GLuint)rt_arg_u32(s, i))
#define I(i) ((GLint)rt_arg_i32(s, i))
#define P(i) (rt_arg_ptr<void>(s, i))
// GLsizeiptr and GLintptr sizes and offsets take a 64-bit read so that large buffer sizes are not
// cut to 32 bits.
#define W(i) ((GLsizeiptr)rt_arg_i64(s, i)) // pointer-sized integers
// Read as 32 bits, then narrowed to GLboolean's single byte.
#define B(i) ((GLboolean)rt_arg_u32(s, i))
// Floats are counted apart from the integer arguments: glUniform1f reads I(0) and then F(0), not
// F(1).
#define F(i) (rt_arg_f32(s, i))

// A shim with no result: forwards when the host function is there, else does nothing.
#define FORWARD(name, ...)                                                                                   \
    RT_SHIM(name) {                                                                                          \
        if (s_gl.name) s_gl.name(__VA_ARGS__);                                                               \
    }

// Each line below defines the guest-facing shim for one function. Because the host pointer is
// checked on every call, loading or unloading takes effect at once. glBindFramebuffer is the one
// shim that rewrites an argument: with rt_gl_default_fb = 7, a guest call
// glBindFramebuffer(GL_FRAMEBUFFER, 0) binds host framebuffer 7, while any other name passes
// through unchanged.
FORWARD(glActiveTexture, U(0))
FORWARD(glAttachShader, U(0), U(1))
FORWARD(glBindAttribLocation, U(0), U(1), (const GLchar *)P(2))
FORWARD(glBindBuffer, U(0), U(1))
FORWARD(glBindFramebuffer, U(0), U(1) == 0 ? rt_gl_default_fb : U(1))
FORWARD(glBindTexture, U(0), U(1))
FORWARD(glBlendFunc, U(0), U(1))
FORWARD(glBufferData, U(0), W(1), P(2), U(3))
FORWARD(glBufferSubData, U(0), (GLintptr)W(1), W(2), P(3))
FORWARD(glClear, U(0))
FORWARD(glClearColor, F(0), F(1), F(2), F(3))
FORWARD(glClearDepthf, F(0))
FORWARD(glCompileShader, U(0))
FORWARD(glCompressedTexImage2D, U(0), I(1), U(2), I(3), I(4), I(5), I(6), P(7))
FORWARD(glDeleteBuffers, I(0), (const GLuint *)P(1))
FORWARD(glDeleteProgram, U(0))
FORWARD(glDeleteShader, U(0))
FORWARD(glDeleteTextures, I(0), (const GLuint *)P(1))
FORWARD(glDepthFunc, U(0))
FORWARD(glDepthMask, B(0))
FORWARD(glDisable, U(0))
FORWARD(glDisableVertexAttribArray, U(0))
FORWARD(glDrawArrays, U(0), I(1), I(2))
FORWARD(glDrawElements, U(0), I(1), U(2), P(3))
FORWARD(glEnable, U(0))
FORWARD(glEnableVertexAttribArray, U(0))
FORWARD(glFramebufferRenderbuffer, U(0), U(1), U(2), U(3))
FORWARD(glFramebufferTexture2D, U(0), U(1), U(2), U(3), I(4))
FORWARD(glGetActiveUniform, U(0), U(1), I(2), (GLsizei *)P(3), (GLint *)P(4), (GLenum *)P(5), (GLchar *)P(6))
FORWARD(glLineWidth, F(0))
FORWARD(glLinkProgram, U(0))
FORWARD(glPixelStorei, U(0), I(1))
FORWARD(glReadPixels, I(0), I(1), I(2), I(3), U(4), U(5), P(6))
FORWARD(glScissor, I(0), I(1), I(2), I(3))
FORWARD(glShaderSource, U(0), I(1), (const GLchar *const *)P(2), (const GLint *)P(3))
FORWARD(glTexParameteri, U(0), U(1), I(2))
FORWARD(glUniform1f, I(0), F(0))
FORWARD(glUniform1i, I(0), I(1))
FORWARD(glUniform2fv, I(0), I(1), (const GLfloat *)P(2))
FORWARD(glUniform3fv, I(0), I(1), (const GLfloat *)P(2))
FORWARD(glUniform4f, I(0), F(0), F(1), F(2), F(3))
FORWARD(glUniform4fv, I(0), I(1), (const GLfloat *)P(2))
FORWARD(glUniformMatrix4fv, I(0), I(1), B(2), (const GLfloat *)P(3))
FORWARD(glUseProgram, U(0))
FORWARD(glVertexAttrib2fv, U(0), (const GLfloat *)P(1))
FORWARD(glVertexAttrib4fv, U(0), (const GLfloat *)P(1))
FORWARD(glVertexAttribPointer, U(0), I(1), U(2), B(3), I(4), P(5))
FORWARD(glViewport, I(0), I(1), I(2), I(3))

// The ninth argument of the two image uploads is the first 8-byte slot of the guest stack.
#define STACK_ARG0 (*(void **)s->sp)
FORWARD(glTexImage2D, U(0), I(1), I(2), I(3), I(4), I(5), U(6), U(7), STACK_ARG0)
FORWARD(glTexSubImage2D, U(0), I(1), I(2), I(3), I(4), I(5), U(6), U(7), STACK_ARG0)

// Shims with a result, or that fill guest memory: the host function, else the stub.
#define HOST_OR_STUB(name) (s_gl.name ? s_gl.name : stub_##name)

RT_SHIM(glCheckFramebufferStatus) { rt_ret_uint(s, HOST_OR_STUB(glCheckFramebufferStatus)(U(0))); }
// With no host function, the result comes from stub_glCreateProgram, so the guest still receives a
// value in its return register.
RT_SHIM(glCreateProgram) { rt_ret_uint(s, HOST_OR_STUB(glCreateProgram)()); }
// The shader type is passed to the stub as well, in the same form the host would get it.
RT_SHIM(glCreateShader) { rt_ret_uint(s, HOST_OR_STUB(glCreateShader)(U(0))); }
// Without a host context, the stub answers, so a guest that polls for errors is still given a
// value.
RT_SHIM(glGetError) { rt_ret_uint(s, HOST_OR_STUB(glGetError)()); }
// Returned with rt_ret_int rather than rt_ret_uint because a location is a signed GLint, and GL
// uses -1 for a name that is not an active uniform.
RT_SHIM(glGetUniformLocation) {
    rt_ret_int(s, HOST_OR_STUB(glGetUniformLocation)(U(0), (const GLchar *)P(1)));
}
// The string pointer from the host or the stub is handed to rt_ret_ptr unchanged.
RT_SHIM(glGetString) { rt_ret_ptr(s, HOST_OR_STUB(glGetString)(U(0))); }
// The Gen and Get shims write into a guest array through P. They fall back to the stub instead of
// doing nothing, so the guest's output is filled either way.
RT_SHIM(glGenBuffers) { HOST_OR_STUB(glGenBuffers)(I(0), (GLuint *)P(1)); }
// Framebuffer names made here are the guest's own; only 0 is rewritten, in the glBindFramebuffer
// shim.
RT_SHIM(glGenFramebuffers) { HOST_OR_STUB(glGenFramebuffers)(I(0), (GLuint *)P(1)); }
RT_SHIM(glGenTextures) { HOST_OR_STUB(glGenTextures)(I(0), (GLuint *)P(1)); }
// How many values are written depends on the queried name, so the guest buffer at P(1) must hold
// as many as the host or stub writes for it.
RT_SHIM(glGetIntegerv) { HOST_OR_STUB(glGetIntegerv)(U(0), (GLint *)P(1)); }
// The program name and the queried parameter are both read as unsigned values.
RT_SHIM(glGetProgramiv) { HOST_OR_STUB(glGetProgramiv)(U(0), U(1), (GLint *)P(2)); }
RT_SHIM(glGetShaderiv) { HOST_OR_STUB(glGetShaderiv)(U(0), U(1), (GLint *)P(2)); }

// Binds through the host function directly, skipping the shim. It does nothing when no target is
// set or glBindFramebuffer was not loaded, and in that case the current binding is left as it is.
void rt_gl_bind_default_fb() {
    if (rt_gl_default_fb && s_gl.glBindFramebuffer) s_gl.glBindFramebuffer(GL_FRAMEBUFFER, rt_gl_default_fb);
}
