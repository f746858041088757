// The scene renderer drawing small made-up scenes into an offscreen
// framebuffer of an OpenGL context on the test's own Xvfb server: the
// built-in shading table, the floor colours forced by VRK_FLOOR_DEBUG, the
// weapon fixed on screen under pitch, and a pitch that moves the horizon far.
#include "../host/xvfb.h"

#include "p3d/gl3d.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int SIZE = 64;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

class Gl3dRenderTest : public ::testing::Test {
protected:
    std::unique_ptr<Xvfb> x;
    SDL_Window *win = nullptr;
    SDL_GLContext ctx = nullptr;
    void(APIENTRY *read_pixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *) = nullptr;
    uint8_t palette[768];
    static Scene scene;

    void SetUp() override
    {
        window_in_process = true;
        x = std::make_unique<Xvfb>();
        ASSERT_FALSE(x->display().empty());
        setenv("DISPLAY", x->display().c_str(), 1);
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        win = SDL_CreateWindow("gl3d", SIZE, SIZE, SDL_WINDOW_OPENGL);
        ASSERT_NE(win, nullptr) << SDL_GetError();
        ctx = SDL_GL_CreateContext(win);
        ASSERT_NE(ctx, nullptr) << SDL_GetError();
        ASSERT_EQ(gl3d_init([](const char *n) { return (void *)SDL_GL_GetProcAddress(n); }), 0);
        read_pixels = (decltype(read_pixels))SDL_GL_GetProcAddress("glReadPixels");
        // An offscreen framebuffer of SIZE x SIZE with a depth buffer.
        auto gen_fb = (void(APIENTRY *)(GLsizei, GLuint *))SDL_GL_GetProcAddress("glGenFramebuffers");
        auto bind_fb = (void(APIENTRY *)(GLenum, GLuint))SDL_GL_GetProcAddress("glBindFramebuffer");
        auto gen_rb = (void(APIENTRY *)(GLsizei, GLuint *))SDL_GL_GetProcAddress("glGenRenderbuffers");
        auto bind_rb = (void(APIENTRY *)(GLenum, GLuint))SDL_GL_GetProcAddress("glBindRenderbuffer");
        auto storage = (void(APIENTRY *)(GLenum, GLenum, GLsizei, GLsizei))SDL_GL_GetProcAddress("glRenderbufferStorage");
        auto attach = (void(APIENTRY *)(GLenum, GLenum, GLenum, GLuint))SDL_GL_GetProcAddress("glFramebufferRenderbuffer");
        GLuint fb = 0, rb[2] = {};
        gen_fb(1, &fb);
        bind_fb(GL_FRAMEBUFFER, fb);
        gen_rb(2, rb);
        bind_rb(GL_RENDERBUFFER, rb[0]);
        storage(GL_RENDERBUFFER, GL_RGBA8, SIZE, SIZE);
        attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
        bind_rb(GL_RENDERBUFFER, rb[1]);
        storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, SIZE, SIZE);
        attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb[1]);
        // Palette entry i is (i, 255 - i, 7).
        for (int i = 0; i < 256; i++) {
            palette[i * 3] = (uint8_t)i;
            palette[i * 3 + 1] = (uint8_t)(255 - i);
            palette[i * 3 + 2] = 7;
        }
        memset(&scene, 0, sizeof scene);
        Scene &s = scene;
        s.x1 = s.y1 = SIZE;
        s.cx = s.cy = SIZE / 2;
        s.focal = s.focal_v = SIZE / 2;
        s.fog_offset = 30000;       // no distance shading
        s.fog_cap = 32767;
    }

    void TearDown() override
    {
        unsetenv("VRK_FLOOR_DEBUG");
        if (ctx)
            SDL_GL_DestroyContext(ctx);
        if (win)
            SDL_DestroyWindow(win);
        SDL_Quit();
        unsetenv("DISPLAY");
        x.reset();
    }

    // A one-colour wall straight ahead at depth 100, filling the view.
    SceneItem &add_wall(uint8_t colour, uint8_t style)
    {
        SceneItem &it = scene.items[scene.item_count++];
        memset(&it, 0, sizeof it);
        it.kind = ITEM_PANEL;
        it.type = 5;
        it.style = style;
        it.colour = colour;
        it.panel.a_x = it.panel.b_x = 100;
        it.panel.a_y = -400;
        it.panel.b_y = 400;
        it.panel.z_top = -400;
        it.panel.z_bottom = 400;
        return it;
    }

    void render(float pitch = 0)
    {
        gl3d_set_lead(0, 0, 0, 0);
        gl3d_render(&scene, 0, 0, SIZE, SIZE, SIZE, 0, 0, pitch, 0, 0, 0, palette, nullptr, nullptr);
    }

    // The colour at (x, y), y counted from the top.
    Rgb at(int px, int py)
    {
        uint8_t p[4] = {};
        read_pixels(px, SIZE - 1 - py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }

    Rgb pal(int i) const { return {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]}; }
};

Scene Gl3dRenderTest::scene;

TEST_F(Gl3dRenderTest, WithoutTheEnginesTableRowOneShiftsColoursBy64)
{
    struct Case {
        uint8_t style;
        int want;
    } cases[] = {
        {0x00, 10},     // plain distance shading: row 0, the identity
        {0x21, 74},     // +1: row 1, shifted by 64
        {0x3F, 10},     // -1: clamped to row 0
    };
    for (const Case &c : cases) {
        scene.item_count = 0;
        add_wall(10, c.style);
        render();
        EXPECT_EQ(at(SIZE / 2, SIZE / 2), pal(c.want)) << std::hex << (int)c.style;
    }
}

TEST_F(Gl3dRenderTest, FloorDebugColoursReplaceTheScenesFloorAndCeiling)
{
    static float rects[4] = {-1000, -1000, 1000, 1000};
    scene.rects = rects;
    scene.rect_count = 1;
    scene.floor_uniform = scene.ceil_uniform = 1;
    scene.floor_colour = 20;
    scene.ceil_colour = 40;
    scene.plane_floor_z = 50;
    scene.plane_ceil_z = -50;
    render();
    EXPECT_EQ(at(SIZE / 2, SIZE - 2), pal(20));
    EXPECT_EQ(at(SIZE / 2, 1), pal(40));
    setenv("VRK_FLOOR_DEBUG", "3,7", 1);
    render();
    EXPECT_EQ(at(SIZE / 2, SIZE - 2), pal(3));
    EXPECT_EQ(at(SIZE / 2, 1), pal(7));
}

TEST_F(Gl3dRenderTest, TheWeaponStaysFixedWhenLookingUpOrDown)
{
    // The weapon: a small one-colour panel in the engine's data, low in the view.
    SceneItem &w = add_wall(90, 0);
    w.in_data = 1;
    w.panel.a_x = w.panel.b_x = 50;
    w.panel.a_y = -10;
    w.panel.b_y = 10;
    w.panel.z_top = 10;
    w.panel.z_bottom = 30;
    // The world: a wall far ahead in another colour.
    add_wall(30, 0);
    for (float pitch : {0.0f, 0.4f, -0.4f}) {
        render(pitch);
        // The weapon spans rows 32 + 10 * 32 / 50 .. 32 + 30 * 32 / 50.
        EXPECT_EQ(at(SIZE / 2, 44), pal(90)) << pitch;
    }
    gl3d_set_lead(30, 20, 900, 5);
    gl3d_render(&scene, 0, 0, SIZE, SIZE, SIZE, 0, 0, 0, 0, 0, 0, palette, nullptr, nullptr);
    EXPECT_EQ(at(SIZE / 2, 44), pal(90));
}

TEST_F(Gl3dRenderTest, APitchBeyondEightUnitsFillsTheViewWithTheBackdropsStrips)
{
    // The backdrop: rows 0..31 colour 5, rows 32..63 colour 6.
    for (int y = 0; y < SIZE; y++)
        memset(&scene.page_before[y * SIZE], y < SIZE / 2 ? 5 : 6, SIZE);
    render(0);
    EXPECT_EQ(at(SIZE / 2, 4), pal(5));
    EXPECT_EQ(at(SIZE / 2, SIZE - 4), pal(6));
    // Looking far down: the picture moves up out of the view and the gap
    // below is tiled with its last rows.
    render(-1.5f);
    EXPECT_EQ(at(SIZE / 2, 4), pal(6));
    EXPECT_EQ(at(SIZE / 2, SIZE - 4), pal(6));
    render(1.5f);
    EXPECT_EQ(at(SIZE / 2, 4), pal(5));
    EXPECT_EQ(at(SIZE / 2, SIZE - 4), pal(5));
}

} // namespace

namespace {

// Any non-null address: the entry points are only looked up, never called,
// when one of them is missing.
void *all_but_uniform2f(const char *name)
{
    static int dummy;
    return strcmp(name, "glUniform2f") ? (void *)&dummy : nullptr;
}

TEST(Gl3dInit, AMissingEntryPointIsNamedAndFailsTheRenderer)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(gl3d_init(all_but_uniform2f), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "gl3d: missing glUniform2f\n");
    EXPECT_EQ(gl3d_init(nullptr), -1);
    EXPECT_EQ(gl3d_ready(), 0);
}

} // namespace
