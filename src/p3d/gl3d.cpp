// The OpenGL scene renderer. Every surface is drawn with the engine's 8-bit
// colour indices: the fragment stage maps an index through the engine's
// 256 x 32 shading table (the row chosen by distance, fog and the item's
// style) and then through the VGA palette. The background (what the engine
// drew before its world) is reused as a picture that follows the horizon.
#include "p3d/gl3d.h"

#include "host/host.h"
#include "machine/cpu.h"

#include <SDL3/SDL_opengl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// X(name without "gl", return type, parameters)
#define GL3D_FUNCTIONS(X)                                                                                 \
    X(GenTextures, void, (GLsizei, GLuint *))                                                             \
    X(DeleteTextures, void, (GLsizei, const GLuint *))                                                    \
    X(BindTexture, void, (GLenum, GLuint))                                                                \
    X(TexParameteri, void, (GLenum, GLenum, GLint))                                                       \
    X(TexImage2D, void, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *))    \
    X(TexSubImage2D, void, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void *)) \
    X(PixelStorei, void, (GLenum, GLint))                                                                 \
    X(Viewport, void, (GLint, GLint, GLsizei, GLsizei))                                                   \
    X(Scissor, void, (GLint, GLint, GLsizei, GLsizei))                                                    \
    X(ClearColor, void, (GLfloat, GLfloat, GLfloat, GLfloat))                                             \
    X(Clear, void, (GLbitfield))                                                                          \
    X(Enable, void, (GLenum))                                                                             \
    X(Disable, void, (GLenum))                                                                            \
    X(DepthFunc, void, (GLenum))                                                                          \
    X(DepthMask, void, (GLboolean))                                                                       \
    X(PolygonOffset, void, (GLfloat, GLfloat))                                                            \
    X(GenVertexArrays, void, (GLsizei, GLuint *))                                                         \
    X(BindVertexArray, void, (GLuint))                                                                    \
    X(GenBuffers, void, (GLsizei, GLuint *))                                                              \
    X(BindBuffer, void, (GLenum, GLuint))                                                                 \
    X(BufferData, void, (GLenum, GLsizeiptr, const void *, GLenum))                                       \
    X(VertexAttribPointer, void, (GLuint, GLint, GLenum, GLboolean, GLsizei, const void *))               \
    X(EnableVertexAttribArray, void, (GLuint))                                                            \
    X(DrawArrays, void, (GLenum, GLint, GLsizei))                                                         \
    X(BindAttribLocation, void, (GLuint, GLuint, const GLchar *))                                         \
    X(UniformMatrix4fv, void, (GLint, GLsizei, GLboolean, const GLfloat *))                               \
    X(ActiveTexture, void, (GLenum))                                                                      \
    X(CreateShader, GLuint, (GLenum))                                                                     \
    X(ShaderSource, void, (GLuint, GLsizei, const GLchar *const *, const GLint *))                        \
    X(CompileShader, void, (GLuint))                                                                      \
    X(GetShaderiv, void, (GLuint, GLenum, GLint *))                                                       \
    X(GetShaderInfoLog, void, (GLuint, GLsizei, GLsizei *, GLchar *))                                     \
    X(CreateProgram, GLuint, (void))                                                                      \
    X(AttachShader, void, (GLuint, GLuint))                                                               \
    X(LinkProgram, void, (GLuint))                                                                        \
    X(GetProgramiv, void, (GLuint, GLenum, GLint *))                                                      \
    X(GetProgramInfoLog, void, (GLuint, GLsizei, GLsizei *, GLchar *))                                    \
    X(UseProgram, void, (GLuint))                                                                         \
    X(GetUniformLocation, GLint, (GLuint, const GLchar *))                                                \
    X(Uniform1i, void, (GLint, GLint))                                                                    \
    X(Uniform1f, void, (GLint, GLfloat))                                                                  \
    X(Uniform4f, void, (GLint, GLfloat, GLfloat, GLfloat, GLfloat))                                       \
    X(Uniform2f, void, (GLint, GLfloat, GLfloat))                                                         \
    X(GetError, GLenum, (void))

// Table of GL entry points, filled by name in gl3d_init. Every GL call in the file goes through
// it, so nothing may draw before init has succeeded; the ready flag is what makes gl3d_render
// return early until then.
static struct {
#define GL3D_MEMBER(name, ret, params) ret(APIENTRY *name) params;
    GL3D_FUNCTIONS(GL3D_MEMBER)
#undef GL3D_MEMBER
} g;

// VERTEX_FLOATS is three position floats and two texture coordinates, matching the two attribute
// pointers set in gl3d_init. CACHE_MASK needs CACHE_SLOTS to be a power of two. CACHE_MAX_TEXTURES
// stays below the slot count, so the open-addressed cache always keeps empty slots that end a
// probe. Styles from STYLE_SIGNED up to STYLE_LIGHT carry a signed shade, the next three blocks of
// 20h pick a light, STYLE_FLASH to STYLE_PLAIN flash, and the rest get no offset.
enum {
    ATTR_POS = 0,
    ATTR_TC = 1,
    VERTEX_FLOATS = 5,
    LOG_MAX = 1024,
    LUT_MEMO = 16,
    CACHE_SLOTS = 2048,
    CACHE_MASK = CACHE_SLOTS - 1,
    CACHE_MAX_TEXTURES = 1536,
    CACHE_PROBE = 433,
    TABLE_ROWS = 32,
    SHADE_MAX = 15,
    STRIP_ROWS_MAX = 16,
    FLOOR_TEX = 64,
    MAX_FLOOR_RECTS = 8208,
    BATCH_VERTICES = 4096,
    GRAD_W = 64,
    GRAIN_W = 64,
    GROUND_ROWS = 56,
    GROUND_SAMPLES = 17920,
    STYLE_SIGNED = 0x20,
    STYLE_LIGHT = 0x40,
    STYLE_FLASH = 0xA0,
    STYLE_PLAIN = 0xC0,
};

// NEAR_PLANE scales the frustum edges in gl3d_render. TURN is radians per engine angle unit, with
// a full turn being 65536 units. FLOOR_SQUARE and PLANE_SQUARE are half-sizes of the squares drawn
// around the camera. TWIN_REACH is the tolerance for matching back-to-back walls.
static const float NEAR_PLANE = 8.0f;
static const float DEPTH_A = -1.0004f, DEPTH_B = -16.0032f;
static const float TURN = 6.2831853f / 65536.0f;
static const float FLOOR_SQUARE = 12000.0f;
static const float PLANE_SQUARE = 30000.0f;
static const float TWIN_REACH = 3.0f;

// pos arrives already in eye space (scene_vertex), so -pos.z is the engine's distance ahead. The
// lead transform lives only in mvp, so distance shading ignores the lead.
static const char scene_vs[] =
    "#version 150\n"
    "in vec3 pos;\n"
    "in vec2 tc;\n"
    "uniform mat4 mvp;\n"
    "out vec2 v_tc;\n"
    "out float v_depth;\n"
    "void main() { v_tc = tc; v_depth = -pos.z; gl_Position = mvp * vec4(pos, 1.0); }\n";

// The index comes from misc.x for a solid colour, else from the texture's red channel scaled to
// 0-255. With mode.w set, index 0 is cut out. The shade is mode.y when mode.x is set, else
// distance-based: with fog.x = 100, fog.y = 1/64, d = 420 and mode.y = 0 it is floor(320/64) = 5,
// capped at 15, and the table row is 5 + mode.z (0 or 16). Smoothing lights the four neighbouring
// indices separately and blends the colours, so indices are never interpolated.
static const char scene_fs[] =
    "#version 150\n"
    "uniform sampler2D tex;\n"
    "uniform sampler2D tbl;\n"
    "uniform sampler2D pal;\n"
    "uniform vec4 fog;\n"
    "uniform vec4 mode;\n"
    "uniform vec4 misc;\n"
    "uniform vec2 texsize;\n"
    "in vec2 v_tc;\n"
    "in float v_depth;\n"
    "out vec4 colour;\n"
    "int index_at(vec2 uv) { return int(texture(tex, uv).r * 255.0 + 0.5); }\n"
    "vec3 lit(int idx, float s) {\n"
    "  int row = int(s + mode.z);\n"
    "  int c = int(texelFetch(tbl, ivec2(idx, row), 0).r * 255.0 + 0.5);\n"
    "  return texelFetch(pal, ivec2(c, 0), 0).rgb;\n"
    "}\n"
    "void main() {\n"
    "  int idx = misc.x >= 0.0 ? int(misc.x + 0.5) : index_at(v_tc);\n"
    "  if (mode.w > 0.5 && idx == 0) discard;\n"
    "  float s;\n"
    "  if (mode.x > 0.5) s = mode.y;\n"
    "  else {\n"
    "    float d = v_depth;\n"
    "    if (misc.y > 0.5) d = min(d + fog.z, fog.w);\n"
    "    s = max(floor(max(d - fog.x, 0.0) * fog.y) + mode.y, 0.0);\n"
    "  }\n"
    "  s = min(s, 15.0);\n"
    "  if (misc.z < 0.5 || misc.x >= 0.0) { colour = vec4(lit(idx, s), 1.0); return; }\n"
    "  vec2 p = v_tc * texsize - 0.5;\n"
    "  vec2 f = fract(p);\n"
    "  vec2 b = floor(p);\n"
    "  vec3 sum = vec3(0.0);\n"
    "  float total = 0.0;\n"
    "  for (int i = 0; i < 4; i++) {\n"
    "    vec2 o = vec2(float(i & 1), float(i >> 1));\n"
    "    int k = index_at((b + o + 0.5) / texsize);\n"
    "    float w = mix(1.0 - f.x, f.x, o.x) * mix(1.0 - f.y, f.y, o.y);\n"
    "    if (mode.w > 0.5 && k == 0) w = 0.0;\n"
    "    sum += lit(k, s) * w;\n"
    "    total += w;\n"
    "  }\n"
    "  colour = vec4(sum / max(total, 0.0001), 1.0);\n"
    "}\n";

// Used with an identity matrix, so positions are clip coordinates.
static const char back_vs[] =
    "#version 150\n"
    "in vec3 pos;\n"
    "in vec2 tc;\n"
    "uniform mat4 mvp;\n"
    "out vec2 v_tc;\n"
    "void main() { v_tc = tc; gl_Position = mvp * vec4(pos, 1.0); }\n";

// The background texture is already RGBA, so no table or palette lookup follows.
static const char back_fs[] =
    "#version 150\n"
    "uniform sampler2D tex;\n"
    "in vec2 v_tc;\n"
    "out vec4 colour;\n"
    "void main() { colour = vec4(texture(tex, v_tc).rgb, 1.0); }\n";

// tc carries the world x and y written by world_corner, not a texture coordinate.
static const char ground_vs[] =
    "#version 150\n"
    "in vec3 pos;\n"
    "in vec2 tc;\n"
    "uniform mat4 mvp;\n"
    "out vec2 v_w;\n"
    "void main() { v_w = tc; gl_Position = mvp * vec4(pos, 1.0); }\n";

// k = par.x / distance picks a gradient column. For example, par.x = 6400 at distance 400 gives
// column 16, clamped to 1-56. The grain fades out as p, the texel footprint on screen, goes from
// 1.5 to 2.5, so distant ground shows only the gradient.
static const char ground_fs[] =
    "#version 150\n"
    "uniform sampler2D grad;\n"
    "uniform sampler2D grain;\n"
    "uniform vec2 cam;\n"
    "uniform vec4 par;\n"
    "uniform vec2 goff;\n"
    "in vec2 v_w;\n"
    "out vec4 colour;\n"
    "void main() {\n"
    "  float d = max(length(v_w - cam), 1.0);\n"
    "  float k = clamp(par.x / d, 1.0, par.y);\n"
    "  float p = length(fwidth(v_w)) * par.z * 64.0;\n"
    "  vec3 c = texture(grad, vec2((k + 0.5) / 64.0, 0.5)).rgb;\n"
    "  c += (texture(grain, v_w * par.z + goff).r - 0.5) * par.w * clamp(2.5 - p, 0.0, 1.0);\n"
    "  colour = vec4(c, 1.0);\n"
    "}\n";

// One struct serves all three programs. Names a program lacks get location -1, and GL ignores
// uniform calls to location -1.
struct Program {
    GLuint id;
    GLint mvp, tex, tbl, pal, fog, mode, misc, texsize;
    GLint grad, grain, cam, par, goff;
};

// What was last uploaded under one texture name, so set_lut can skip an identical upload.
struct LutMemo {
    GLuint name;
    int w, h;
    GLenum format;
    uint64_t hash;
};

// A slot is empty when name is 0. key and half together identify the surface.
struct CacheSlot {
    uint64_t key;
    int half;
    GLuint name;
};

// Set only as the last step of a successful gl3d_init.
static int ready;
static int smooth_on;
// Set by gl3d_set_lead and read by every later frame: for the view matrix, the background scroll
// and the turning of sprites.
static float lead_lat, lead_dep, lead_yaw, lead_down;
static Program prog, bprog, gprog;
// The ground program may fail to build without failing init; the ground path is then never taken.
static int have_ground;
static GLuint vao, vbo;
static GLuint t_pal, t_tbl, t_back, t_strip_top, t_strip_bottom, t_grad, t_grain;
static LutMemo memo[LUT_MEMO];
// Round-robin victim for a name not yet in memo.
static int memo_next;
static CacheSlot cache[CACHE_SLOTS];
// Textures created since the cache was last emptied.
static int cache_count;
static float batch[BATCH_VERTICES * VERTEX_FLOATS];
// Vertices written to batch and not yet drawn.
static int batch_n;

// Per-frame work buffers (window thread only).
static uint8_t pal_rgba[256 * 4];
// Fallback shading table for frames that supply none.
static uint8_t builtin_table[P3D_TABLE_BYTES];
// The background picture in RGBA, w * h of the scene's view box.
static uint32_t back_rgba[P3D_VIEW_PIXELS];
// For each background pixel, the pixel whose colour it shows. It differs from the pixel itself
// only where the mask is set.
static int32_t back_map[P3D_VIEW_PIXELS];
// The mask and size that back_map was built for, so the search runs again only when they change.
static uint64_t back_map_hash;
static int back_map_w, back_map_h, back_map_ok;
// One RGB colour per distance column for the ground shader.
static uint8_t grad_rgb[GRAD_W * 3];
// Grain texture of luminance deviations centred on 128.
static uint8_t grain_px[GRAIN_W * GRAIN_W];
// Luminance deviations collected from the ground picture, which the grain samples from.
static uint8_t ground_dev[GROUND_SAMPLES];
static uint8_t upload_half[65536];

// The corner order that turns a quad into two triangles.
static const int corner[6] = {0, 1, 2, 0, 2, 3};

// Element at row r, column c is m[c * 4 + r], the layout UniformMatrix4fv expects with transpose
// off.
struct Mat {
    float m[16];    // column-major
};

// The product a times b. Applied to a vector, b acts first and a last.
static Mat mat_mul(const Mat &a, const Mat &b)
{
    Mat r{};
    for (int c = 0; c < 4; c++)
        for (int rr = 0; rr < 4; rr++) {
            float s = 0;
            for (int k = 0; k < 4; k++)
                s += a.m[k * 4 + rr] * b.m[c * 4 + k];
            r.m[c * 4 + rr] = s;
        }
    return r;
}

// Every diagonal element is 1 and the rest are 0.
static Mat mat_identity(void)
{
    Mat r{};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
    return r;
}

// ---- set-up ------------------------------------------------------------------------------

static GLuint compile(GLenum kind, const char *text)
{
    // Returns 0 after printing the compile log on failure, and build treats 0 as failure.
    GLuint s = g.CreateShader(kind);
    g.ShaderSource(s, 1, &text, nullptr);
    g.CompileShader(s);
    GLint ok = 0;
    g.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[LOG_MAX] = "";
        g.GetShaderInfoLog(s, sizeof log, nullptr, log);
        fprintf(stderr, "gl3d: shader: %s\n", log);
        return 0;
    }
    return s;
}

// Returns -1 if either shader fails to compile or the program fails to link. Attribute locations
// are bound before linking so that the single VAO's attributes 0 and 1 feed pos and tc in every
// program.
static int build(Program *p, const char *vs, const char *fs)
{
    GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
    if (!v || !f)
        return -1;
    p->id = g.CreateProgram();
    g.AttachShader(p->id, v);
    g.AttachShader(p->id, f);
    g.BindAttribLocation(p->id, ATTR_POS, "pos");
    g.BindAttribLocation(p->id, ATTR_TC, "tc");
    g.LinkProgram(p->id);
    GLint ok = 0;
    g.GetProgramiv(p->id, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[LOG_MAX] = "";
        g.GetProgramInfoLog(p->id, sizeof log, nullptr, log);
        fprintf(stderr, "gl3d: link: %s\n", log);
        return -1;
    }
    // Every uniform name is looked up on every program. The ones a program lacks stay -1.
    GLuint id = p->id;
    p->mvp = g.GetUniformLocation(id, "mvp");
    p->tex = g.GetUniformLocation(id, "tex");
    p->tbl = g.GetUniformLocation(id, "tbl");
    p->pal = g.GetUniformLocation(id, "pal");
    p->fog = g.GetUniformLocation(id, "fog");
    p->mode = g.GetUniformLocation(id, "mode");
    p->misc = g.GetUniformLocation(id, "misc");
    p->texsize = g.GetUniformLocation(id, "texsize");
    p->grad = g.GetUniformLocation(id, "grad");
    p->grain = g.GetUniformLocation(id, "grain");
    p->cam = g.GetUniformLocation(id, "cam");
    p->par = g.GetUniformLocation(id, "par");
    p->goff = g.GetUniformLocation(id, "goff");
    return 0;
}

// The texture is left bound to the active unit. Callers rely on that when they upload straight
// after.
static GLuint new_texture(int linear, int repeat)
{
    GLuint t = 0;
    g.GenTextures(1, &t);
    g.BindTexture(GL_TEXTURE_2D, t);
    GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    return t;
}

// Resolves each GL function as "gl" plus its name through lookup. Any missing function, or failure
// of the scene or background program, returns -1 with ready still 0. The ground program and its
// two textures are optional.
int gl3d_init(Gl3dLookup lookup)
{
    struct Entry {
        const char *name;
        void **slot;
    };
    static const Entry entries[] = {
#define GL3D_ENTRY(name, ret, params) {#name, (void **)&g.name},
        GL3D_FUNCTIONS(GL3D_ENTRY)
#undef GL3D_ENTRY
    };
    // Without lookup, every slot stays null and the first entry fails.
    for (const Entry &e : entries) {
        char full[64];
        snprintf(full, sizeof full, "gl%s", e.name);
        *e.slot = lookup ? lookup(full) : nullptr;
        if (!*e.slot) {
            fprintf(stderr, "gl3d: missing gl%s\n", e.name);
            return -1;
        }
    }
    if (build(&prog, scene_vs, scene_fs) < 0 || build(&bprog, back_vs, back_fs) < 0)
        return -1;
    have_ground = build(&gprog, ground_vs, ground_fs) == 0;
    t_pal = new_texture(0, 0);
    t_tbl = new_texture(0, 0);
    t_back = new_texture(0, 1);
    t_strip_top = new_texture(0, 1);
    t_strip_bottom = new_texture(0, 1);
    if (have_ground) {
        t_grad = new_texture(1, 0);
        t_grain = new_texture(1, 1);
    }
    // The VAO records the layout on vbo: position at offset 0, coordinates at 12 bytes, stride 20.
    // gl3d_render rebinds both each frame.
    g.GenVertexArrays(1, &vao);
    g.BindVertexArray(vao);
    g.GenBuffers(1, &vbo);
    g.BindBuffer(GL_ARRAY_BUFFER, vbo);
    g.VertexAttribPointer(ATTR_POS, 3, GL_FLOAT, GL_FALSE, VERTEX_FLOATS * sizeof(float), nullptr);
    g.VertexAttribPointer(ATTR_TC, 2, GL_FLOAT, GL_FALSE, VERTEX_FLOATS * sizeof(float),
                          (const void *)(3 * sizeof(float)));
    g.EnableVertexAttribArray(ATTR_POS);
    g.EnableVertexAttribArray(ATTR_TC);
    g.BindVertexArray(0);
    // The built-in table: every row the identity, row 1 shifted by 64 entries.
    for (int r = 0; r < TABLE_ROWS; r++)
        for (int i = 0; i < 256; i++)
            builtin_table[r * 256 + i] = (uint8_t)(r == 1 ? (i + 64) & 0xFF : i);
    // Set last so that any earlier failure leaves rendering off.
    ready = 1;
    return 0;
}

// Nonzero once gl3d_init has succeeded.
int gl3d_ready(void)
{
    return ready;
}

// Kept until the next call, so one lead applies to every frame until replaced.
void gl3d_set_lead(float lat, float dep, float yaw, float down)
{
    lead_lat = lat;
    lead_dep = dep;
    lead_yaw = yaw;
    lead_down = down;
}

// ---- textures ----------------------------------------------------------------------------

// Uploads a lookup texture unless the same name last got the same picture.
static void set_lut(GLuint name, int w, int h, GLenum format, const void *data)
{
    // The hash covers w * h * bpp bytes. A name found in memo with the same size, format and hash
    // skips the upload. Otherwise its entry is refreshed, or a new name takes the round-robin
    // slot. Only seven names are ever passed, so none of them is evicted from the 16 entries.
    int bpp = format == GL_RGBA ? 4 : format == GL_RGB ? 3 : 1;
    uint64_t hash = fnv1a64((const uint8_t *)data, (uint32_t)(w * h * bpp), FNV64_BASIS);
    for (LutMemo &m : memo)
        if (m.name == name) {
            if (m.w == w && m.h == h && m.format == format && m.hash == hash)
                return;
            m = {name, w, h, format, hash};
            goto upload;
        }
    memo[memo_next] = {name, w, h, format, hash};
    memo_next = (memo_next + 1) % LUT_MEMO;
upload:
    g.BindTexture(GL_TEXTURE_2D, name);
    // Needed because rows such as 64 RGB texels or odd-width red rows are not multiples of 4
    // bytes.
    g.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLint internal = format == GL_RGBA ? GL_RGBA8 : format == GL_RGB ? GL_RGB8 : GL_R8;
    g.TexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, data);
}

// Deletes every cached texture and clears the table. Surfaces are then created again from the
// store on demand.
static void cache_empty(void)
{
    for (CacheSlot &c : cache)
        if (c.name)
            g.DeleteTextures(1, &c.name);
    memset(cache, 0, sizeof cache);
    cache_count = 0;
    if (debug_level >= 1)
        fprintf(stderr, "gl3d: texture cache full, emptied\n");
}

// The surface texture of a store key (half 1: the upper half of its rows,
// 2: the lower half, 0: all), bound to unit 0; 0 when the store lacks it.
static GLuint get_texture(uint64_t key, int half, int repeat, int *tw, int *th)
{
    // Key 0 means no surface; the caller skips drawing it.
    if (!key)
        return 0;
    // The start slot mixes both key halves and the half number. Slots are never freed one by one,
    // so linear probing can stop at the first empty slot.
    uint32_t start = ((uint32_t)half ^ ((uint32_t)(key >> 32) ^ (uint32_t)key) * CACHE_PROBE) & CACHE_MASK;
    int free_slot = -1;
    for (int i = 0; i < CACHE_SLOTS; i++) {
        CacheSlot &c = cache[(start + i) & CACHE_MASK];
        if (!c.name) {
            free_slot = (int)((start + i) & CACHE_MASK);
            break;
        }
        if (c.key == key && c.half == half) {
            // On a hit the store is still asked, under its lock, for the current size. If the
            // store no longer has the key, 0 is returned and the cached texture stays.
            host_tex_lock();
            int w = 0, h = 0;
            const uint8_t *px = nullptr;
            int ok = p3d_tex_get(key, &w, &h, &px);
            host_tex_unlock();
            if (!ok)
                return 0;
            *tw = w;
            *th = half ? h / 2 : h;
            g.BindTexture(GL_TEXTURE_2D, c.name);
            return c.name;
        }
    }
    // A full table or the texture limit empties everything, after which the start slot is
    // certainly free.
    if (free_slot < 0 || cache_count >= CACHE_MAX_TEXTURES) {
        cache_empty();
        free_slot = (int)start;
    }
    host_tex_lock();
    int w = 0, h = 0;
    const uint8_t *px = nullptr;
    // A missing or empty picture returns 0 and is not cached, so it is asked for again next time.
    if (!p3d_tex_get(key, &w, &h, &px) || w <= 0 || h <= 0) {
        host_tex_unlock();
        return 0;
    }
    // For h = 128, half 1 uploads rows 0-63 and half 2 rows 64-127. For h = 1 both halves upload
    // row 0. For h = 3, half 2 uploads row 2 only.
    int rows = h, first = 0;
    if (half) {
        rows = h / 2 > 0 ? h / 2 : 1;
        first = half == 2 ? h - rows : 0;
    }
    GLuint name = new_texture(0, repeat);
    g.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // One byte per texel in the red channel, read back by index_at in the shader.
    g.TexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, rows, 0, GL_RED, GL_UNSIGNED_BYTE, px + (size_t)first * w);
    host_tex_unlock();
    cache[free_slot] = {key, half, name};
    cache_count++;
    *tw = w;
    *th = rows;
    return name;
}

// ---- vertices ----------------------------------------------------------------------------

static void flush(GLenum mode)
{
    // Draws the pending vertices with mode and empties the batch. It does nothing when empty.
    if (!batch_n)
        return;
    g.BufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(batch_n * VERTEX_FLOATS * sizeof(float)), batch, GL_STREAM_DRAW);
    g.DrawArrays(mode, 0, batch_n);
    batch_n = 0;
}

// A full batch is flushed as triangles, so callers keep whole triangles together; quad checks for
// room first.
static void vertex(float x, float y, float z, float s, float t)
{
    if (batch_n >= BATCH_VERTICES)
        flush(GL_TRIANGLES);
    float *v = &batch[batch_n++ * VERTEX_FLOATS];
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = s;
    v[4] = t;
}

// A point of the engine's view space (x ahead, y aside, z down) as an
// OpenGL eye-space vertex.
static void scene_vertex(float x, float y, float z, float s, float t)
{
    // The engine's x (ahead) becomes -z, y (aside) becomes x, and z (down) becomes -y. For
    // example, (100, 20, -5) gives the eye-space point (20, 5, -100).
    vertex(y, -z, -x, s, t);
}

// Four view-space corners with their texture coordinates, as two triangles.
static void quad(const float (*c)[5])
{
    // Room for all six vertices is made first, so a quad is never split between two draws.
    if (batch_n + 6 > BATCH_VERTICES)
        flush(GL_TRIANGLES);
    for (int k : corner)
        scene_vertex(c[k][0], c[k][1], c[k][2], c[k][3], c[k][4]);
}

// ---- shading -----------------------------------------------------------------------------

static void set_shading(const Scene *s, unsigned flags, unsigned style, int transparent, int solid)
{
    // Flag 4 fixes the shade at row offset 0. A signed style takes its low 5 bits as -16..15: 3Eh
    // gives -2. A light style picks light_c1, c2 or c3 by block, and multiplies that value's high
    // byte by the low 5 bits, shifted right by 9: c = 4000h with style 48h gives 64 * 8 >> 9 = 1.
    // A flash style is fixed when light_flash is odd, else signed.
    float fixed = 0, shade = 0;
    if (flags & 4) {
        fixed = 1;
    } else if (style >= STYLE_SIGNED && style < STYLE_LIGHT) {
        int v = (int)(style & 0x1F);
        shade = (float)(v & 0x10 ? v - 32 : v);
    } else if (style >= STYLE_LIGHT && style < STYLE_FLASH) {
        int group = (int)(style - STYLE_LIGHT) / 0x20;
        int16_t c = group == 0 ? s->light_c1 : group == 1 ? s->light_c2 : s->light_c3;
        int high = (uint16_t)c >> 8;
        fixed = 1;
        shade = (float)((high * (int)(style & 0x1F)) >> 9);
    } else if (style >= STYLE_FLASH && style < STYLE_PLAIN) {
        if (s->light_flash & 1) {
            fixed = 1;
        } else {
            int v = (int)(style & 0x1F);
            shade = (float)(v & 0x10 ? v - 32 : v);
        }
    }
    // x selects fixed shading, y is the shade offset, z adds 16 table rows when flag 40h is set,
    // and w cuts out index 0.
    g.Uniform4f(prog.mode, fixed, shade, flags & 0x40 ? 16.0f : 0.0f, transparent ? 1.0f : 0.0f);
    // x is the solid colour index or -1 for textured, y turns on the fog push for flag 80h, and z
    // smooths textures.
    g.Uniform4f(prog.misc, solid >= 0 ? (float)solid : -1.0f, flags & 0x80 ? 1.0f : 0.0f, (float)smooth_on, 0);
}

// ---- the background -----------------------------------------------------------------------

// Masked pixels of the background take the nearest unmasked pixel towards
// the view's centre: along the row, else along the column.
static void build_back_map(const uint8_t *mask, int w, int h)
{
    // A masked pixel in the left half scans right from itself, one in the right half scans left.
    // If its row has no unmasked pixel, it scans its column towards the vertical centre. If
    // nothing is found, it keeps its own index.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int i = y * w + x;
            back_map[i] = i;
            if (!mask[i])
                continue;
            int step = x < w / 2 ? 1 : -1, found = -1;
            for (int xx = x; xx >= 0 && xx < w; xx += step)
                if (!mask[y * w + xx]) {
                    found = y * w + xx;
                    break;
                }
            if (found < 0) {
                step = y < h / 2 ? 1 : -1;
                for (int yy = y; yy >= 0 && yy < h; yy += step)
                    if (!mask[yy * w + x]) {
                        found = yy * w + x;
                        break;
                    }
            }
            if (found >= 0)
                back_map[i] = found;
        }
}

// Two triangles in clip coordinates at depth 0. They are flushed at once because each quad has its
// own texture bound.
static void back_quad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1)
{
    vertex(x0, y0, 0, s0, t0);
    vertex(x1, y0, 0, s1, t0);
    vertex(x1, y1, 0, s1, t1);
    vertex(x0, y0, 0, s0, t0);
    vertex(x1, y1, 0, s1, t1);
    vertex(x0, y1, 0, s0, t1);
    flush(GL_TRIANGLES);
}

// Draws the engine's pre-world picture across the whole viewport with depth testing off, so every
// later surface covers it.
static void draw_background(const Scene *s, const Mat &mvp, float lead_left, float lead_right,
                            const uint8_t *mask)
{
    int w = s->x1 - s->x0, h = s->y1 - s->y0;
    // Also keeps the picture within the fixed back_rgba and back_map buffers.
    if (w <= 0 || h <= 0 || w * h > P3D_VIEW_PIXELS)
        return;
    // Without a mask, every pixel maps to itself and the map is not touched.
    if (mask) {
        uint64_t hash = fnv1a64(mask, (uint32_t)(w * h), FNV64_BASIS);
        if (!back_map_ok || hash != back_map_hash || w != back_map_w || h != back_map_h) {
            build_back_map(mask, w, h);
            back_map_hash = hash;
            back_map_w = w;
            back_map_h = h;
            back_map_ok = 1;
        }
    }
    const uint32_t *pal = (const uint32_t *)pal_rgba;
    for (int i = 0; i < w * h; i++)
        back_rgba[i] = pal[s->page_before[mask ? back_map[i] : i]];
    set_lut(t_back, w, h, GL_RGBA, back_rgba);
    // Up to 16 edge rows at the top and bottom, used to tile the gaps that appear when the picture
    // moves vertically.
    int strip = h < STRIP_ROWS_MAX ? h : STRIP_ROWS_MAX;
    set_lut(t_strip_top, w, strip, GL_RGBA, back_rgba);
    set_lut(t_strip_bottom, w, strip, GL_RGBA, back_rgba + (size_t)(h - strip) * w);

    // Where the MVP puts a point straight ahead, against the frame's horizon.
    float ahead[4] = {0, 0, -1000.0f, 1};
    float clip_y = 0, clip_w = 0;
    for (int k = 0; k < 4; k++) {
        clip_y += mvp.m[k * 4 + 1] * ahead[k];
        clip_w += mvp.m[k * 4 + 3] * ahead[k];
    }
    float v = clip_w != 0 ? clip_y / clip_w : 0;
    // The frame's horizon row cy in NDC. For y0 = 0, h = 200 and cy = 100 it is 0. The picture is
    // then moved by the difference, at most 8 either way.
    float hz = 1.0f - 2.0f * (float)(s->cy - s->y0) / (float)h;
    float shift = v - hz;
    if (shift > 8)
        shift = 8;
    if (shift < -8)
        shift = -8;
    // The lead yaw becomes a horizontal scroll of the picture's width fraction: yaw * TURN * focal
    // pixels over w. The lead margins widen the sampled range, and repeat wrapping fills it. With
    // no lead, s runs from 0 to 1.
    float r = lead_yaw * TURN * (float)s->focal / (float)w;
    float s0 = -lead_left / (float)w - r, s1 = lead_right / (float)w + 1 - r;

    g.UseProgram(bprog.id);
    Mat id = mat_identity();
    g.UniformMatrix4fv(bprog.mvp, 1, GL_FALSE, id.m);
    g.Uniform1i(bprog.tex, 0);
    g.ActiveTexture(GL_TEXTURE0);
    g.Disable(GL_DEPTH_TEST);
    g.BindTexture(GL_TEXTURE_2D, t_back);
    // The picture spans the full NDC height of 2, moved by shift, with its first row at the top.
    float bottom = shift - 1, top = shift + 1;
    back_quad(-1, top, 1, bottom, s0, 0, s1, 1);
    // The gaps above and below, tiled with the picture's edge rows.
    float row_h = 2.0f / (float)h;      // NDC height of one picture row
    float strip_h = row_h * (float)strip;
    if (top < 1) {
        g.BindTexture(GL_TEXTURE_2D, t_strip_top);
        // Coordinates run up to exactly 1 so that the strip's last row meets the picture's top.
        // For h = 200, strip_h is 0.16, so top = 0.68 gives 2 tiles.
        float tiles = (1 - top) / strip_h;
        back_quad(-1, 1, 1, top, s0, -tiles + 1, s1, 1);
    }
    // Coordinates start at 0 so that the bottom strip's first row meets the picture's lower edge.
    if (bottom > -1) {
        g.BindTexture(GL_TEXTURE_2D, t_strip_bottom);
        float tiles = (bottom + 1) / strip_h;
        back_quad(-1, bottom, 1, -1, s0, 0, s1, tiles);
    }
    // Depth testing goes back on for the surfaces that follow.
    g.Enable(GL_DEPTH_TEST);
}

// ---- the floor ---------------------------------------------------------------------------

static void world_corner(const Scene *s, float x, float y, float height, float (*out)[5], int k)
{
    // Turns the corner's offset from the camera into view space by cam_th. The world x and y go
    // into the texture coordinates, which the ground shader uses as world position.
    float t = (float)s->cam_th * TURN;
    float dx = x - s->cam_x, dy = y - s->cam_y;
    out[k][0] = dx * cosf(t) - dy * sinf(t);
    out[k][1] = dy * cosf(t) + dx * sinf(t);
    out[k][2] = height;
    out[k][3] = x;
    out[k][4] = y;
}

// With no rectangles, one square of PLANE_SQUARE on each side of the camera stands in. Each
// rectangle is four floats x0, y0, x1, y1 in world units, and the count is capped at
// MAX_FLOOR_RECTS.
static void draw_rects(const Scene *s, float height)
{
    int n = s->rect_count < MAX_FLOOR_RECTS ? s->rect_count : MAX_FLOOR_RECTS;
    float c[4][5];
    if (!s->rects || n <= 0) {
        float ex = s->cam_x, ey = s->cam_y;
        world_corner(s, ex - PLANE_SQUARE, ey - PLANE_SQUARE, height, c, 0);
        world_corner(s, ex - PLANE_SQUARE, ey + PLANE_SQUARE, height, c, 1);
        world_corner(s, ex + PLANE_SQUARE, ey + PLANE_SQUARE, height, c, 2);
        world_corner(s, ex + PLANE_SQUARE, ey - PLANE_SQUARE, height, c, 3);
        quad(c);
    }
    for (int i = 0; s->rects && i < n; i++) {
        const float *r = &s->rects[i * 4];
        world_corner(s, r[0], r[1], height, c, 0);
        world_corner(s, r[0], r[3], height, c, 1);
        world_corner(s, r[2], r[3], height, c, 2);
        world_corner(s, r[2], r[1], height, c, 3);
        quad(c);
    }
    flush(GL_TRIANGLES);
}

// Unit 0 holds the surface, 1 the shading table, 2 the palette. The fog scale is 1 / 2^(fog_shift
// & 15): a shift of 6 gives 1/64. Unit 0 is left active, so surface binds in get_texture land
// there.
static void bind_scene_program(const Scene *s, const Mat &mvp)
{
    g.UseProgram(prog.id);
    g.UniformMatrix4fv(prog.mvp, 1, GL_FALSE, mvp.m);
    g.Uniform1i(prog.tex, 0);
    g.Uniform1i(prog.tbl, 1);
    g.Uniform1i(prog.pal, 2);
    g.Uniform4f(prog.fog, (float)s->fog_offset, 1.0f / (float)(1 << (s->fog_shift & 15)), (float)s->fog_push,
                (float)s->fog_cap);
    g.ActiveTexture(GL_TEXTURE1);
    g.BindTexture(GL_TEXTURE_2D, t_tbl);
    g.ActiveTexture(GL_TEXTURE2);
    g.BindTexture(GL_TEXTURE_2D, t_pal);
    g.ActiveTexture(GL_TEXTURE0);
}

// The ground picture's rows become a gradient by distance and grain samples.
static void draw_ground(const Scene *s, const Mat &mvp)
{
    static const uint8_t *last_ground;
    (void)last_ground;
    int counts = 0;
    // Each gradient column 1-63 is the average colour of a ground picture row; columns past 56
    // repeat row 56. Rows up to 56 also add each pixel's luminance, (B + 3R + 6G) / 10, minus its
    // row's average plus 128 and clamped to 0-255, until GROUND_SAMPLES are collected.
    for (int r = 1; r < GRAD_W; r++) {
        int row = r <= GROUND_ROWS ? r : GROUND_ROWS;
        const uint8_t *px = &s->ground[row * P3D_GROUND_W];
        long sum[3] = {0, 0, 0};
        for (int x = 0; x < P3D_GROUND_W; x++)
            for (int k = 0; k < 3; k++)
                sum[k] += pal_rgba[px[x] * 4 + k];
        for (int k = 0; k < 3; k++)
            grad_rgb[r * 3 + k] = (uint8_t)(sum[k] / P3D_GROUND_W);
        if (r > GROUND_ROWS)
            continue;
        int lum_avg = (grad_rgb[r * 3 + 2] + 3 * grad_rgb[r * 3] + 6 * grad_rgb[r * 3 + 1]) / 10;
        for (int x = 0; x < P3D_GROUND_W && counts < GROUND_SAMPLES; x++) {
            const uint8_t *c = &pal_rgba[px[x] * 4];
            int lum = (c[2] + 3 * c[0] + 6 * c[1]) / 10 - lum_avg + 128;
            ground_dev[counts++] = (uint8_t)(lum < 0 ? 0 : lum > 255 ? 255 : lum);
        }
    }
    // Column 0 is never computed by the loop, so it copies column 1.
    memcpy(grad_rgb, grad_rgb + 3, 3);
    // A fixed seed gives the same grain for the same ground picture, so set_lut skips the upload
    // when nothing changed. A zero sample count is guarded against in the divisor.
    uint32_t state = 12345;
    for (int i = 0; i < GRAIN_W * GRAIN_W; i++) {
        state = state * 1103515245u + 12345u;
        grain_px[i] = ground_dev[(state >> 8) % (uint32_t)(counts ? counts : 1)];
    }
    set_lut(t_grad, GRAD_W, 1, GL_RGB, grad_rgb);
    set_lut(t_grain, GRAIN_W, GRAIN_W, GL_RED, grain_px);
    // The gradient goes on unit 0 and the grain on 1. The caller binds the scene program again
    // afterwards.
    g.UseProgram(gprog.id);
    g.UniformMatrix4fv(gprog.mvp, 1, GL_FALSE, mvp.m);
    g.Uniform1i(gprog.grad, 0);
    g.Uniform1i(gprog.grain, 1);
    g.ActiveTexture(GL_TEXTURE1);
    g.BindTexture(GL_TEXTURE_2D, t_grain);
    g.ActiveTexture(GL_TEXTURE0);
    g.BindTexture(GL_TEXTURE_2D, t_grad);
    // The camera's height over the floor plane, at least 1 in par.x so the distance column stays
    // finite.
    float eye = s->plane_floor_z - (float)s->cam_z;
    g.Uniform2f(gprog.cam, (float)s->cam_x, (float)s->cam_y);
    // par.y caps the column at GROUND_ROWS, par.z scales world units to grain texels, and par.w is
    // the grain strength.
    g.Uniform4f(gprog.par, (float)s->focal_v * (eye > 1 ? eye : 1), (float)GROUND_ROWS, 1.0f / 256.0f, 1.0f);
    float gx = 0, gy = 0;
    // The phase is scrambled, then its top 6 bits and the next 6 bits become offsets in steps of
    // 1/64.
    if (s->ground_phase) {
        uint32_t gg = (uint32_t)s->ground_phase * 0x9E3779B1u;
        gx = (float)(gg >> 26) / 64.0f;
        gy = (float)((gg >> 20) & 63) / 64.0f;
    }
    g.Uniform2f(gprog.goff, gx, gy);
    draw_rects(s, s->plane_floor_z - (float)s->cam_z);
}

static void draw_floor(const Scene *s, const Mat &mvp)
{
    // "a,b" forces the floor and ceiling colour indices and turns off the ground picture. A single
    // number forces only the floor, and an unparsable value forces nothing.
    int force_floor = -1, force_ceil = -1;
    if (const char *e = getenv("VRK_FLOOR_DEBUG"))
        if (sscanf(e, "%d,%d", &force_floor, &force_ceil) < 1)
            force_floor = force_ceil = -1;
    int rects = s->rect_count > 0 && s->rects;
    int ground = s->has_ground && have_ground && force_floor < 0;
    if (ground) {
        draw_ground(s, mvp);
        // The ground path leaves its own program bound.
        bind_scene_program(s, mvp);
    } else if (s->floor_uniform && rects) {
        // Shading flag 4 gives the solid floor a fixed shade.
        set_shading(s, 4, 0, 0, force_floor >= 0 ? force_floor & 0xFF : s->floor_colour);
        draw_rects(s, s->plane_floor_z - (float)s->cam_z);
    }
    if (s->ceil_uniform && rects) {
        set_shading(s, 4, 0, 0, force_ceil >= 0 ? force_ceil & 0xFF : s->ceil_colour);
        draw_rects(s, s->plane_ceil_z - (float)s->cam_z);
    }
}

// The engine's textured floor and ceiling planes.
static void textured_plane(const Scene *s, uint64_t key, int half, float height)
{
    // Repeat wrapping tiles the texture across the square. texsize is set to 64 for smoothing,
    // whatever the texture's real size.
    int tw = 0, th = 0;
    if (!get_texture(key, half, 1, &tw, &th))
        return;
    g.Uniform2f(prog.texsize, FLOOR_TEX, FLOOR_TEX);
    set_shading(s, 0, 0, 0, -1);
    // The corners are fixed in view space, ahead and aside of the eye, so the square travels with
    // the camera. Their texture coordinates come from world offsets, divided by 512 and based on
    // the doubled floor parameters plus the camera's parity bit, so the pattern stays fixed to the
    // world.
    float t = (float)s->cam_th * TURN, ct = cosf(t), st = sinf(t);
    float base_s = (float)(2 * s->floor_param_a + (s->cam_x & 1));
    float base_t = (float)(2 * s->floor_param_b + (s->cam_y & 1));
    static const float sign[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    float c[4][5];
    for (int k = 0; k < 4; k++) {
        float depth = sign[k][0] * FLOOR_SQUARE, side = sign[k][1] * FLOOR_SQUARE;
        // The corner's world offset: the view offset turned back by the camera angle.
        float wx = depth * ct + side * st, wy = side * ct - depth * st;
        c[k][0] = depth;
        c[k][1] = side;
        c[k][2] = height;
        c[k][3] = (base_s + wx) / 512.0f;
        c[k][4] = (base_t + wy) / 512.0f;
    }
    quad(c);
    flush(GL_TRIANGLES);
}

// ---- items -------------------------------------------------------------------------------

static float wall_cross(const SceneItem &it)
{
    // The 2D cross product of the endpoints seen from the eye at the origin. Its sign tells which
    // way the panel winds on screen.
    return it.panel.a_x * it.panel.b_y - it.panel.a_y * it.panel.b_x;
}

static int near3(float a, float b)
{
    // True within TWIN_REACH units either way.
    return fabsf(a - b) <= TWIN_REACH;
}

// Walls seen from behind and the second of two walls drawn back to back.
static void hide_items(const Scene *s, uint8_t *skip)
{
    // A type 0 panel with flag 2 and a negative cross is hidden. Two panels whose endpoints swap
    // places within the tolerance, with equal top and bottom, are twins: the one with a positive
    // cross is kept. Panels under 2 units long, measured as x plus y distance, are never matched.
    int n = s->item_count;
    memset(skip, 0, (size_t)n);
    for (int i = 0; i < n; i++) {
        const SceneItem &a = s->items[i];
        if (a.kind != ITEM_PANEL || a.in_data || skip[i])
            continue;
        float ca = wall_cross(a);
        if (a.type == 0 && (a.flags & 2) && ca < 0) {
            skip[i] = 1;
            continue;
        }
        if (fabsf(a.panel.b_x - a.panel.a_x) + fabsf(a.panel.b_y - a.panel.a_y) < 2)
            continue;
        for (int j = i + 1; j < n; j++) {
            const SceneItem &b = s->items[j];
            if (b.kind != ITEM_PANEL || b.in_data || skip[j])
                continue;
            if (near3(a.panel.a_x, b.panel.b_x) && near3(a.panel.a_y, b.panel.b_y) && near3(a.panel.b_x, b.panel.a_x) &&
                near3(a.panel.b_y, b.panel.a_y) && near3(a.panel.z_top, b.panel.z_top) &&
                near3(a.panel.z_bottom, b.panel.z_bottom)) {
                if (ca > 0) {
                    skip[j] = 1;
                } else {
                    skip[i] = 1;
                    break;
                }
            }
        }
    }
}

static void draw_panel(const Scene *s, const SceneItem &it)
{
    // A textured panel whose texture is missing is not drawn at all. Any other panel is drawn with
    // its solid colour.
    int solid = -1;
    if (it.panel.tex_w) {
        int tw = 0, th = 0;
        if (!get_texture(it.tex_key, 0, 0, &tw, &th))
            return;
        g.Uniform2f(prog.texsize, (float)tw, (float)th);
    } else {
        solid = it.colour;
    }
    set_shading(s, it.flags, it.style, it.type != 0 || it.panel.column_table, solid);
    float ax = it.panel.a_x, ay = it.panel.a_y, bx = it.panel.b_x, by = it.panel.b_y;
    // A type 1 or 2 panel whose ends share the same depth is turned about its midpoint by the
    // opposite of the lead yaw, so it keeps facing the leading view.
    if ((it.type == 1 || it.type == 2) && !it.in_data && fabsf(ax - bx) < 0.5f && lead_yaw != 0) {
        // A sprite keeps facing the eye while the view turns ahead of the engine.
        float mx = (ax + bx) / 2, my = (ay + by) / 2, a = -lead_yaw * TURN;
        float ca = cosf(a), sa = sinf(a);
        float hx = (ax - bx) / 2, hy = (ay - by) / 2;
        ax = mx + hx * ca - hy * sa;
        ay = my + hx * sa + hy * ca;
        bx = mx - hx * ca + hy * sa;
        by = my - hx * sa - hy * ca;
    }
    // The texture's first axis runs down the panel from z_top to z_bottom, and the second along it
    // from a to b.
    float c[4][5] = {
        {ax, ay, it.panel.z_top, 0, 0},
        {ax, ay, it.panel.z_bottom, 1, 0},
        {bx, by, it.panel.z_bottom, 1, 1},
        {bx, by, it.panel.z_top, 0, 1},
    };
    quad(c);
    flush(GL_TRIANGLES);
}

static void draw_poly(const Scene *s, const SceneItem &it)
{
    // Drawn as a fan from vertex 0 in flat colour, with no style shading.
    int n = it.poly.n;
    if (n < 3 || n > P3D_POLY_MAX)
        return;
    set_shading(s, it.flags, 0, 0, it.colour);
    for (int k = 0; k < n; k++)
        scene_vertex(it.poly.x[k], it.poly.y[k], it.poly.z[k], 0, 0);
    flush(GL_TRIANGLE_FAN);
}

// z points down, so a flat polygon at negative z lies above the eye. Such polygons go in the pass
// without depth writes.
static int flat_above(const SceneItem &it)
{
    for (int k = 1; k < it.poly.n; k++)
        if (it.poly.z[k] != it.poly.z[0])
            return 0;
    return it.poly.z[0] < 0;
}

// Polygons and panels take separate drawing paths.
static void draw_item(const Scene *s, const SceneItem &it)
{
    if (it.kind == ITEM_POLY)
        draw_poly(s, it);
    else
        draw_panel(s, it);
}

// ---- one frame ---------------------------------------------------------------------------

void gl3d_render(const Scene *scene, int view_x, int view_y, int view_w, int view_h, int window_h, float lead_left,
                 float lead_right, float pitch, int frame_w, int frame_h, int smooth, const uint8_t *palette,
                 const uint8_t *mask, const uint8_t *table)
{
    // Nothing is drawn before init, or without a scene or palette.
    if (!ready || !scene || !palette)
        return;
    const Scene *s = scene;
    // An empty view box or a focal length of zero or less would give a degenerate frustum.
    if (s->x1 <= s->x0 || s->y1 <= s->y0 || s->focal <= 0 || s->focal_v <= 0)
        return;
    smooth_on = smooth ? 1 : 0;

    // 1. Palette and shading table.
    for (int i = 0; i < 256; i++) {
        // The palette is 3 bytes per entry, used directly as 0-255 values.
        pal_rgba[i * 4] = palette[i * 3];
        pal_rgba[i * 4 + 1] = palette[i * 3 + 1];
        pal_rgba[i * 4 + 2] = palette[i * 3 + 2];
        pal_rgba[i * 4 + 3] = 255;
    }
    set_lut(t_pal, 256, 1, GL_RGBA, pal_rgba);
    // The engine's table is used only when both the table pointer and the scene's table address
    // are set.
    set_lut(t_tbl, 256, TABLE_ROWS, GL_RED, table && s->table_addr ? table : builtin_table);

    // 2. Viewport and scissor.
    int vx, vy, vw, vh;
    // Without a frame size, the view rectangle is in window pixels and only flipped, since GL's
    // origin is bottom-left. Otherwise the scene box plus lead margins is scaled: a 320x200 frame
    // in a 640x400 view at (0,0), with y1 = 150 and window_h = 400, gives vy = 100 and vh = 300.
    if (frame_w == 0) {
        vx = view_x;
        vy = window_h - view_y - view_h;
        vw = view_w;
        vh = view_h;
    } else {
        double sx = (double)view_w / frame_w, sy = (double)view_h / (frame_h ? frame_h : 1);
        int left = view_x + (int)((s->x0 - lead_left) * sx);
        int right = view_x + (int)((s->x1 + lead_right) * sx);
        int top = view_y + (int)(s->y0 * sy);
        int bottom = view_y + (int)(s->y1 * sy);
        vx = left;
        vw = right - left;
        vy = window_h - bottom;
        vh = bottom - top;
    }
    if (vw <= 0 || vh <= 0)
        return;
    g.Viewport(vx, vy, vw, vh);
    g.Scissor(vx, vy, vw, vh);
    g.Enable(GL_SCISSOR_TEST);
    // Clears to palette colour 0, inside the scissor box only.
    g.ClearColor(palette[0] / 255.0f, palette[1] / 255.0f, palette[2] / 255.0f, 1);
    g.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // 3. Projection.
    float f = (float)s->focal, fv = (float)s->focal_v;
    // The frustum edges at the near plane come from the view box around cx, cy and the focal
    // lengths. For focal 160 and 160 pixels on each side, l = -8 and r = 8.
    float l = NEAR_PLANE * -((float)(s->cx - s->x0) + lead_left) / f;
    float r = NEAR_PLANE * ((float)s->x1 + lead_right - (float)s->cx) / f;
    float t = NEAR_PLANE * (float)(s->cy - s->y0) / fv;
    float b = NEAR_PLANE * (float)(s->cy - s->y1) / fv;
    Mat proj{};
    // The off-centre frustum form: m[8] and m[9] shift for an off-centre cx or cy, and m[11] = -1
    // makes clip w the distance ahead.
    proj.m[0] = 2 * NEAR_PLANE / (r - l);
    proj.m[5] = 2 * NEAR_PLANE / (t - b);
    proj.m[8] = (r + l) / (r - l);
    proj.m[9] = (t + b) / (t - b);
    proj.m[10] = DEPTH_A;
    proj.m[11] = -1;
    proj.m[14] = DEPTH_B;

    // 4. View: pitch, and the lead before it.
    Mat pm = mat_identity();
    // A rotation about the x axis by -pitch.
    float cp = cosf(-pitch), sp = sinf(-pitch);
    pm.m[5] = cp;
    pm.m[6] = sp;
    pm.m[9] = -sp;
    pm.m[10] = cp;
    Mat view = pm;
    // With view = pitch * rot * tr, a point is moved by the lead offset first, then turned by the
    // lead yaw, then pitched. The offset itself is the lead turned by that yaw.
    if (lead_lat != 0 || lead_dep != 0 || lead_yaw != 0 || lead_down != 0) {
        float a = lead_yaw * TURN, ca = cosf(a), sa = sinf(a);
        Mat rot = mat_identity();
        rot.m[0] = ca;
        rot.m[2] = -sa;
        rot.m[8] = sa;
        rot.m[10] = ca;
        Mat tr = mat_identity();
        tr.m[12] = ca * lead_lat + sa * lead_dep;
        tr.m[13] = lead_down;
        tr.m[14] = -sa * lead_lat + ca * lead_dep;
        view = mat_mul(pm, mat_mul(rot, tr));
    }
    // One matrix for all world surfaces. The background draws with an identity matrix and uses
    // this one only to place the horizon.
    Mat mvp = mat_mul(proj, view);

    // Every draw this frame uses this VAO, and flush fills whatever buffer is bound, so vbo must
    // be bound.
    g.BindVertexArray(vao);
    g.BindBuffer(GL_ARRAY_BUFFER, vbo);
    g.Disable(GL_BLEND);
    g.Disable(GL_CULL_FACE);

    // 5. Background.
    int mw = s->x1 - s->x0;
    (void)mw;
    draw_background(s, mvp, lead_left, lead_right, mask);

    // 6. Surfaces.
    g.Enable(GL_DEPTH_TEST);
    // LEQUAL lets coplanar surfaces drawn later replace earlier ones.
    g.DepthFunc(GL_LEQUAL);
    g.DepthMask(GL_TRUE);
    bind_scene_program(s, mvp);
    // Pushes the floor and ceiling planes back in depth, so walls meeting them at equal depth win.
    g.Enable(GL_POLYGON_OFFSET_FILL);
    g.PolygonOffset(1, 4);

    // 7, 8. The floor and ceiling.
    if (s->rect_count > 0 || s->has_ground)
        draw_floor(s, mvp);
    // The floor uses the upper half of its texture. When the ceiling's address is 4096 past the
    // floor's, the ceiling uses the lower half of the floor texture, otherwise the upper half of
    // its own. The ceiling writes no depth.
    if (s->floor_tex_addr && s->floor_key) {
        textured_plane(s, s->floor_key, 1, (float)(s->floor_z - s->cam_z));
        if (s->has_ceiling) {
            g.DepthMask(GL_FALSE);
            if (s->ceil_tex_addr == s->floor_tex_addr + 4096)
                textured_plane(s, s->floor_key, 2, (float)(s->ceil_z - s->cam_z));
            else
                textured_plane(s, s->ceil_key, 1, (float)(s->ceil_z - s->cam_z));
            g.DepthMask(GL_TRUE);
        }
    }
    g.Disable(GL_POLYGON_OFFSET_FILL);

    // 9, 10. Items in three passes.
    static uint8_t skip[P3D_MAX_ITEMS];
    // A scene may hold more items than the skip array has room for; only the first P3D_MAX_ITEMS
    // are drawn.
    int n = s->item_count < P3D_MAX_ITEMS ? s->item_count : P3D_MAX_ITEMS;
    hide_items(s, skip);
    // Pass 0 draws polygons that are not flat overhead and panels with flag 8. Pass 1 draws flat
    // overhead polygons without depth writes. Pass 2 draws the remaining panels. Each item is
    // drawn in exactly one pass, except items in data and hidden ones, which are drawn in none.
    for (int pass = 0; pass < 3; pass++) {
        g.DepthMask(pass == 1 ? GL_FALSE : GL_TRUE);
        for (int i = 0; i < n; i++) {
            const SceneItem &it = s->items[i];
            if (it.in_data || skip[i])
                continue;
            int which;
            if (it.kind == ITEM_POLY)
                which = flat_above(it) ? 1 : 0;
            else
                which = (it.flags & 8) ? 0 : 2;
            if (which == pass)
                draw_item(s, it);
        }
    }
    g.DepthMask(GL_TRUE);

    // 11. The weapon, fixed on screen.
    g.Clear(GL_DEPTH_BUFFER_BIT);
    g.UniformMatrix4fv(prog.mvp, 1, GL_FALSE, proj.m);
    for (int i = 0; i < n; i++)
        if (s->items[i].in_data && s->items[i].kind == ITEM_PANEL)
            draw_panel(s, s->items[i]);

    // 12. Errors and clean state.
    if (debug_level >= 3) {
        // GL errors are read only at debug level 3 or above.
        GLenum e = g.GetError();
        if (e)
            fprintf(stderr, "gl3d: GL error %04X\n", (unsigned)e);
    }
    // Unbinds the program and VAO and turns off the tests this frame turned on.
    g.UseProgram(0);
    g.BindVertexArray(0);
    g.Disable(GL_DEPTH_TEST);
    g.Disable(GL_SCISSOR_TEST);
}
