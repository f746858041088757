// The OpenGL view's cost: the fixture engine (standard TORQUE build) runs on
// a whole machine until it has drawn its room; then the snapshot packing of
// that frame (the frame's alpha against the scene, the scene, mask and table
// copies, the HUD cards) and the drawing of the scene at 1920 x 1080 (until
// the driver has finished) are timed, best of many runs. Needs a display
// (DISPLAY, e.g. an Xvfb server, where Mesa draws with llvmpipe). The
// packing is the average over the snapshots of the fixture's run.
#include "devices/vga.h"
#include "host/present3d.h"
#include "host/window.h"
#include "p3d/gl3d.h"
#include "p3d/p3d.h"

#include "diag/autotest.h"
#include "dos/dos.h"
#include "host/start.h"
#include "launcher/gamelist.h"
#include "machine/cpu.h"

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int WIDTH = 1920, HEIGHT = 1080;
constexpr int DRAWS = 30;

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main()
{
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_gl3d: needs a display (DISPLAY)\n");
        return 1;
    }
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        fprintf(stderr, "bench_gl3d: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window *w = SDL_CreateWindow("bench", WIDTH, HEIGHT, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext ctx = w ? SDL_GL_CreateContext(w) : nullptr;
    if (!ctx || gl3d_init([](const char *n) { return (void *)SDL_GL_GetProcAddress(n); }) < 0) {
        fprintf(stderr, "bench_gl3d: no OpenGL 3.2 context: %s\n", SDL_GetError());
        return 1;
    }
    auto finish = (void(APIENTRY *)(void))SDL_GL_GetProcAddress("glFinish");
    auto gen_fb = (void(APIENTRY *)(GLsizei, GLuint *))SDL_GL_GetProcAddress("glGenFramebuffers");
    auto bind_fb = (void(APIENTRY *)(GLenum, GLuint))SDL_GL_GetProcAddress("glBindFramebuffer");
    auto gen_rb = (void(APIENTRY *)(GLsizei, GLuint *))SDL_GL_GetProcAddress("glGenRenderbuffers");
    auto bind_rb = (void(APIENTRY *)(GLenum, GLuint))SDL_GL_GetProcAddress("glBindRenderbuffer");
    auto rb_storage = (void(APIENTRY *)(GLenum, GLenum, GLsizei, GLsizei))SDL_GL_GetProcAddress("glRenderbufferStorage");
    auto fb_rb = (void(APIENTRY *)(GLenum, GLenum, GLenum, GLuint))SDL_GL_GetProcAddress("glFramebufferRenderbuffer");
    // A framebuffer of the full size, whatever size the hidden window got.
    GLuint fb = 0, rb[2] = {};
    gen_fb(1, &fb);
    bind_fb(GL_FRAMEBUFFER, fb);
    gen_rb(2, rb);
    bind_rb(GL_RENDERBUFFER, rb[0]);
    rb_storage(GL_RENDERBUFFER, GL_RGBA8, WIDTH, HEIGHT);
    fb_rb(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
    bind_rb(GL_RENDERBUFFER, rb[1]);
    rb_storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, WIDTH, HEIGHT);
    fb_rb(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb[1]);

    char tmpl[] = "/tmp/halverd_bench_gl3dXXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string root = tmpl;
    std::string cmd = std::string("cp ") + HALVERD_DOS_DIR + "/TORQUE.EXE " + root;
    if (system(cmd.c_str()) != 0)
        return 1;
    gamelist_load_dirs((root + "/").c_str(), nullptr);
    host_headless = 1;
    p3d_enabled = 1;
    p3d_set_engine_fps(0);
    start_machine(root.c_str());
    // Packing: the snapshots of the fixture's frames, packed as in a
    // window (the picture, the alpha against the scene, the copies, the cards).
    if (!alloc_snaps())
        return 1;
    host_headless = 0;
    int run = dos_run_program("TORQUE.EXE", "40");
    host_headless = 1;
    if (run != 0 || !prof_present_calls) {
        fprintf(stderr, "bench_gl3d: the fixture ended with %d after %u snapshots\n", run, prof_present_calls);
        return 1;
    }
    Snap &snap = snaps[snap_ready];
    if (!snap.has_scene) {
        fprintf(stderr, "bench_gl3d: the last snapshot carries no scene\n");
        return 1;
    }
    fprintf(stderr, "snapshot packing with the 3D view: %.3f ms (%u snapshots, %d items, %d cards)\n",
            prof_present_us / 1000.0 / prof_present_calls, prof_present_calls, snap.scene->item_count,
            snap.card_count);
    int fw = snap.width, fh = snap.height;
    double best;

    // Drawing at 1920 x 1080.
    best = 1e9;
    for (int i = 0; i < DRAWS; i++) {
        double t0 = now_ms();
        gl3d_render(snap.scene, 240, 0, 1440, HEIGHT, HEIGHT, 53.333f, 53.333f, 0, fw, fh, 0, snap.palette,
                    snap.has_mask ? snap.mask : nullptr, snap.has_table ? snap.table : nullptr);
        finish();
        best = std::min(best, now_ms() - t0);
    }
    fprintf(stderr, "drawing a fixture frame at %dx%d: %.3f ms\n", WIDTH, HEIGHT, best);
    SDL_GL_DestroyContext(ctx);
    SDL_DestroyWindow(w);
    SDL_Quit();
    cmd = "rm -rf '" + root + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
