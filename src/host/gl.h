// The OpenGL 3.2 core entry points the host draws with, looked up by name
// through SDL once the context exists.
#pragma once

#include <SDL3/SDL_opengl.h>

// X(name without "gl", return type, parameters)
#define GL_FUNCTIONS(X)                                                                                   \
    X(GenTextures, void, (GLsizei, GLuint *))                                                             \
    X(DeleteTextures, void, (GLsizei, const GLuint *))                                                    \
    X(BindTexture, void, (GLenum, GLuint))                                                                \
    X(TexParameteri, void, (GLenum, GLenum, GLint))                                                       \
    X(TexImage2D, void, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *))    \
    X(TexSubImage2D, void, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void *)) \
    X(Viewport, void, (GLint, GLint, GLsizei, GLsizei))                                                   \
    X(ClearColor, void, (GLfloat, GLfloat, GLfloat, GLfloat))                                             \
    X(Clear, void, (GLbitfield))                                                                          \
    X(Enable, void, (GLenum))                                                                             \
    X(Disable, void, (GLenum))                                                                            \
    X(BlendFunc, void, (GLenum, GLenum))                                                                  \
    X(ReadPixels, void, (GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *))                         \
    X(ReadBuffer, void, (GLenum))                                                                         \
    X(GenVertexArrays, void, (GLsizei, GLuint *))                                                         \
    X(BindVertexArray, void, (GLuint))                                                                    \
    X(GenBuffers, void, (GLsizei, GLuint *))                                                              \
    X(BindBuffer, void, (GLenum, GLuint))                                                                 \
    X(BufferData, void, (GLenum, GLsizeiptr, const void *, GLenum))                                       \
    X(VertexAttribPointer, void, (GLuint, GLint, GLenum, GLboolean, GLsizei, const void *))               \
    X(EnableVertexAttribArray, void, (GLuint))                                                            \
    X(DrawArrays, void, (GLenum, GLint, GLsizei))                                                         \
    X(CreateShader, GLuint, (GLenum))                                                                     \
    X(ShaderSource, void, (GLuint, GLsizei, const GLchar *const *, const GLint *))                        \
    X(CompileShader, void, (GLuint))                                                                      \
    X(CreateProgram, GLuint, (void))                                                                      \
    X(AttachShader, void, (GLuint, GLuint))                                                               \
    X(BindAttribLocation, void, (GLuint, GLuint, const GLchar *))                                         \
    X(LinkProgram, void, (GLuint))                                                                        \
    X(GetProgramiv, void, (GLuint, GLenum, GLint *))                                                      \
    X(GetProgramInfoLog, void, (GLuint, GLsizei, GLsizei *, GLchar *))                                    \
    X(UseProgram, void, (GLuint))                                                                         \
    X(GetUniformLocation, GLint, (GLuint, const GLchar *))                                                \
    X(Uniform1i, void, (GLint, GLint))                                                                    \
    X(BlendColor, void, (GLfloat, GLfloat, GLfloat, GLfloat))                                             \
    X(CopyTexSubImage2D, void, (GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei))

// Holds one function pointer per GL_FUNCTIONS entry, named without the gl prefix. For example,
// X(Clear, void, (GLbitfield)) becomes a member Clear of type void (APIENTRY *)(GLbitfield),
// called as gl.Clear(GL_COLOR_BUFFER_BIT). gl_load builds its name table from the same list, so
// adding a function takes one line in GL_FUNCTIONS, and both the member and its lookup follow from
// it. The order of the list is the order of lookup, which sets the first missing name gl_load
// reports.
struct GlApi {
// APIENTRY gives each pointer the calling convention of the platform's OpenGL library, matching
// the functions SDL_GL_GetProcAddress returns.
#define GL_MEMBER(name, ret, params) ret(APIENTRY *name) params;
    GL_FUNCTIONS(GL_MEMBER)
#undef GL_MEMBER
};

// The one table, defined in gl.cpp and filled by gl_load. Its members are null until then, so
// gl_blit_init, gl_quad and gl_texture may only run after gl_load has returned 0.
extern GlApi gl;

// Looks every entry point up; "missing gl%s" and -1 when one is absent.
int gl_load(void);
// The blit program, its vertex buffer and the frame texture; -1 when the
// program does not link ("blit shader: %s").
int gl_blit_init(void);
// One textured rectangle: window corners in normalised device coordinates,
// texture corners in texture coordinates.
void gl_quad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1);
// A texture of w x h RGBA pixels, nearest or linear, clamped to its edges.
GLuint gl_texture(int w, int h, int linear);
