// The blit: one GLSL 150 program that draws textured rectangles, streamed six
// vertices at a time into one buffer.
#include "host/gl.h"

#include <SDL3/SDL.h>

#include <cstdio>

// Every pointer stays null until gl_load succeeds, and gl_load needs a current context.
GlApi gl;

static GLuint blit_prog, blit_vao, blit_vbo;

// Attributes 0 and 1 are bound before linking. A quad is two triangles of six vertices, and each
// vertex holds x, y, s, t.
enum { ATTR_POS = 0, ATTR_TC = 1, QUAD_VERTICES = 6, VERTEX_FLOATS = 4, BLIT_LOG_MAX = 1024 };

static const char blit_vs[] =
    "#version 150\n"
    "in vec2 pos;\n"
    "in vec2 tc;\n"
    "out vec2 v_tc;\n"
    "void main() { v_tc = tc; gl_Position = vec4(pos, 0.0, 1.0); }\n";

static const char blit_fs[] =
    "#version 150\n"
    "uniform sampler2D tex;\n"
    "in vec2 v_tc;\n"
    "out vec4 colour;\n"
    "void main() { colour = texture(tex, v_tc); }\n";

int gl_load(void)
{
    struct Entry {
        const char *name;
        void **slot;
    };
    static const Entry entries[] = {
#define GL_ENTRY(name, ret, params) {#name, (void **)&gl.name},
        GL_FUNCTIONS(GL_ENTRY)
#undef GL_ENTRY
    };
    // Stops at the first name SDL cannot find and leaves the later slots as they were. Each name
    // is looked up with the gl prefix added, so Clear becomes glClear.
    for (const Entry &e : entries) {
        char full[64];
        snprintf(full, sizeof full, "gl%s", e.name);
        *e.slot = (void *)SDL_GL_GetProcAddress(full);
        if (!*e.slot) {
            fprintf(stderr, "missing gl%s\n", e.name);
            return -1;
        }
    }
    return 0;
}

// Returns the shader without reading its compile status; gl_blit_init learns of a failure from the
// link status.
static GLuint shader(GLenum kind, const char *text)
{
    GLuint s = gl.CreateShader(kind);
    gl.ShaderSource(s, 1, &text, nullptr);
    gl.CompileShader(s);
    return s;
}

int gl_blit_init(void)
{
    blit_prog = gl.CreateProgram();
    gl.AttachShader(blit_prog, shader(GL_VERTEX_SHADER, blit_vs));
    gl.AttachShader(blit_prog, shader(GL_FRAGMENT_SHADER, blit_fs));
    gl.BindAttribLocation(blit_prog, ATTR_POS, "pos");
    gl.BindAttribLocation(blit_prog, ATTR_TC, "tc");
    gl.LinkProgram(blit_prog);
    GLint ok = 0;
    gl.GetProgramiv(blit_prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[BLIT_LOG_MAX] = "";
        gl.GetProgramInfoLog(blit_prog, sizeof log, nullptr, log);
        fprintf(stderr, "blit shader: %s\n", log);
        return -1;
    }
    gl.UseProgram(blit_prog);
    gl.Uniform1i(gl.GetUniformLocation(blit_prog, "tex"), 0);
    gl.GenVertexArrays(1, &blit_vao);
    gl.BindVertexArray(blit_vao);
    gl.GenBuffers(1, &blit_vbo);
    gl.BindBuffer(GL_ARRAY_BUFFER, blit_vbo);
    // Room for one quad, whose contents gl_quad replaces on every draw. The stride is 16 bytes,
    // with pos at offset 0 and tc at offset 8.
    gl.BufferData(GL_ARRAY_BUFFER, QUAD_VERTICES * VERTEX_FLOATS * sizeof(float), nullptr, GL_STREAM_DRAW);
    gl.VertexAttribPointer(ATTR_POS, 2, GL_FLOAT, GL_FALSE, VERTEX_FLOATS * sizeof(float), nullptr);
    gl.VertexAttribPointer(ATTR_TC, 2, GL_FLOAT, GL_FALSE, VERTEX_FLOATS * sizeof(float),
                           (const void *)(2 * sizeof(float)));
    gl.EnableVertexAttribArray(ATTR_POS);
    gl.EnableVertexAttribArray(ATTR_TC);
    return 0;
}

void gl_quad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1)
{
    // The triangles are (x0,y0)-(x1,y0)-(x1,y1) and (x0,y0)-(x1,y1)-(x0,y1). Program, vertex array
    // and buffer are bound again on each call, so other drawing in between does not disturb them.
    // The texture drawn is whichever one the caller bound to unit 0.
    const float v[QUAD_VERTICES * VERTEX_FLOATS] = {
        x0, y0, s0, t0, x1, y0, s1, t0, x1, y1, s1, t1,
        x0, y0, s0, t0, x1, y1, s1, t1, x0, y1, s0, t1,
    };
    gl.UseProgram(blit_prog);
    gl.BindVertexArray(blit_vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, blit_vbo);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    gl.DrawArrays(GL_TRIANGLES, 0, QUAD_VERTICES);
}

GLuint gl_texture(int w, int h, int linear)
{
    GLuint t = 0;
    gl.GenTextures(1, &t);
    gl.BindTexture(GL_TEXTURE_2D, t);
    GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Allocates storage only, with no pixels, and leaves the texture bound for the caller to fill.
    // Clamping keeps linear filtering from blending in texels from the opposite edge.
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    return t;
}
