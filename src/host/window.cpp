// The window: SDL's start, the OpenGL 3.2 core context, vertical sync and
// the emulated display's rate, the presentation switches from the
// environment, the title, full screen and mouse capture, and the end of SDL.
#include "host/window.h"

#include "devices/audio.h"
#include "dos/dos.h"
#include "host/gl.h"
#include "launcher/launcher.h"
#include "machine/cpu.h"
#include "machine/hle.h"
#include "p3d/gl3d.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Null until host_init creates the window and again after close_window; the launcher and thread
// code use it directly.
SDL_Window *win;
SDL_GLContext glctx;
// Set only once host_init has succeeded, so on_machine_thread in threads.cpp reports the main
// thread while it is still zero.
SDL_ThreadID main_thread;

std::atomic<int> hud_mode, widescreen{1}, fps_on, smooth, relative_mouse, mouse_captured, game_active;
float hud_scale = 0.75f;
// Set by set_sync only when display_lock finds a divider; otherwise left as it is.
int vga_lock_div;
// Nonzero app_w means the launcher opened the window: it sizes the window and skips start_state.
int app_w, app_h;

enum {
    GL_MAJOR = 3,
    GL_MINOR = 2,
    DEPTH_BITS = 24,
    CONFIG_LINE_MAX = 199,
    VIDEO_TRIES = 3,            // a display server that refuses at first
    VIDEO_RETRY_MS = 300,       // (busy, or just started) gets two more
};

static const double MIN_LOCK_HZ = 50, MAX_LOCK_HZ = 75;
static const double HUD_SCALE_MIN = 0.3, HUD_SCALE_MAX = 2.0;
static int audio_ok;

// The last "key=" line of the settings file as a number; 0 without.
static long config_number(const char *key)
{
    // A missing settings file or path gives 0, the same as a file without the key.
    const char *path = host_config_file();
    FILE *f = path ? dos_fopen_host(path, "rb") : nullptr;
    if (!f)
        return 0;
    long v = 0;
    size_t n = strlen(key);
    char line[CONFIG_LINE_MAX + 1];
    // Whether the previous fgets ended a line, so the rest of a line longer than CONFIG_LINE_MAX
    // characters is never read as a key; a later match replaces an earlier one, so the last line
    // wins.
    int line_start = 1;
    while (fgets(line, sizeof line, f)) {
        if (line_start && strncmp(line, key, n) == 0)
            v = strtol(line + n, nullptr, 10);
        line_start = strchr(line, '\n') != nullptr;
    }
    fclose(f);
    return v;
}

static void window_size(int *w, int *h)
{
    *w = app_w ? app_w : WINDOW_DEFAULT_W;
    *h = app_w ? app_h : WINDOW_DEFAULT_H;
    const char *env = getenv("VRK_WINDOW");
    // A VRK_WINDOW that does not parse falls back to the default size, even in the launcher.
    if (env && !window_size_of(env, w, h)) {
        *w = WINDOW_DEFAULT_W;
        *h = WINDOW_DEFAULT_H;
    }
}

// Applies the settings file's start_maximized= and start_fullscreen= at start-up; failures are
// only reported.
static void start_state(void)
{
    int maximize = config_number("start_maximized=") != 0, full = config_number("start_fullscreen=") != 0;
    if (maximize && !SDL_MaximizeWindow(win))
        fprintf(stderr, "window: %s\n", SDL_GetError());
    if (full && !SDL_SetWindowFullscreen(win, true))
        fprintf(stderr, "window: %s\n", SDL_GetError());
    if (debug_level > 0)
        fprintf(stderr, "window: start%s%s (flags %llx)\n", maximize ? " maximized" : "", full ? " fullscreen" : "",
                (unsigned long long)SDL_GetWindowFlags(win));
}

// With sync on, the emulated display runs at the host display's rate divided
// down into 50..75 Hz, when such a divider exists.
static void set_sync(void)
{
    const char *vsync = getenv("VRK_VSYNC");
    // VRK_VSYNC=0 turns off swap sync and skips the display lock altogether.
    if (vsync && atoi(vsync) == 0) {
        SDL_GL_SetSwapInterval(0);
        return;
    }
    SDL_GL_SetSwapInterval(1);
    // An explicit VRK_VGA_HZ keeps its own rate, so the host rate is not consulted.
    if (getenv("VRK_VGA_HZ"))
        return;
    const SDL_DisplayMode *mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(win));
    double r = mode ? mode->refresh_rate : 0;
    // An unknown rate (0) or one below 50 Hz leaves vga_frame_us unchanged.
    if (r < MIN_LOCK_HZ)
        return;
    int div;
    uint32_t frame_us;
    if (display_lock(r, &div, &frame_us)) {
        vga_lock_div = div;
        vga_frame_us = frame_us;
    }
    // Printed even when no divider exists, then showing the rate already in vga_frame_us.
    fprintf(stderr, "display %.2f Hz: VGA at %.2f Hz\n", r, 1e6 / vga_frame_us);
}

int display_lock(double hz, int *div, uint32_t *frame_us)
{
    if (hz < MIN_LOCK_HZ)
        return 0;
    // The smallest divider that brings the rate to 75 Hz or below: 144 Hz gives k = 2, 72 Hz and
    // 13889 us; 160 Hz gives k = 3, about 53.3 Hz.
    int k = (int)std::ceil(hz / MAX_LOCK_HZ);
    double rate = hz / k;
    // Some rates have no divider: 76 Hz gives k = 2 and 38 Hz, which is rejected.
    if (rate < MIN_LOCK_HZ || rate > MAX_LOCK_HZ)
        return 0;
    *div = k;
    *frame_us = (uint32_t)std::lround(1e6 / rate);
    return 1;
}

int window_size_of(const char *env, int *w, int *h)
{
    int ew, eh;
    // Catches text after the size: "800x600" converts two fields, "800x600px" three, and is
    // refused.
    char tail;
    if (!env || sscanf(env, "%dx%d%c", &ew, &eh, &tail) != 2 || ew <= 0 || eh <= 0)
        return 0;
    *w = ew;
    *h = eh;
    return 1;
}

static void read_settings(void)
{
    const char *v;
    if ((v = getenv("VRK_SMOOTH")))
        smooth = atoi(v) != 0;
    if ((v = getenv("VRK_WIDE")))
        widescreen = atoi(v) != 0;
    if ((v = getenv("VRK_FPS")))
        fps_on = atoi(v);
    if ((v = getenv("VRK_HUD_SCALE"))) {
        double s = atof(v);
        if (s >= HUD_SCALE_MIN && s <= HUD_SCALE_MAX)
            hud_scale = (float)s;
    }
    if ((v = getenv("VRK_HUDLESS")))
        hud_mode = atoi(v) ? 2 : 0;
    // Read after VRK_HUDLESS, so VRK_HUD wins when both are set; an unknown value means the full
    // HUD.
    if ((v = getenv("VRK_HUD")))
        hud_mode = !strcmp(v, "minimal") ? 1 : !strcmp(v, "none") ? 2 : 0;
    // The engine's scenes are drawn by the OpenGL renderer unless asked not
    // to; "soft" keeps the engine's own picture.
    if ((v = getenv("VRK_RENDER")) && !strcmp(v, "soft")) {
        fprintf(stderr, "3D view: the engine's own software renderer\n");
        p3d_enabled = 0;
    } else if (gl3d_init([](const char *name) { return (void *)SDL_GL_GetProcAddress(name); }) < 0) {
        fprintf(stderr, "3D view: the engine's own software renderer\n");
        p3d_enabled = 0;
    } else if (!getenv("VRK_P3D")) {
        p3d_enabled = 1;
    }
}

static void close_window(void)
{
    if (glctx)
        SDL_GL_DestroyContext(glctx);
    if (win)
        SDL_DestroyWindow(win);
    // Nulling both lets close_window run again, as fail_window and host_shutdown may.
    glctx = nullptr;
    win = nullptr;
}

static int fail_window(const char *what)
{
    fprintf(stderr, "%s: %s\n", what, SDL_GetError());
    close_window();
    SDL_Quit();
    return -1;
}

int host_init(int headless)
{
    // The host counts as headless until every step below has succeeded, so each failure return
    // leaves it headless.
    host_headless = 1;
    if (headless)
        return 0;
    // Without either display there is nothing to open a window on; the
    // X11 driver is asked for directly when there is no Wayland display,
    // so that the Wayland client does not complain first.
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) {
        fprintf(stderr, "SDL_Init: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return -1;
    }
    // Respects a driver chosen in SDL_VIDEO_DRIVER.
    if (!getenv("WAYLAND_DISPLAY") && !getenv("SDL_VIDEO_DRIVER"))
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
    bool up = false;
    // Up to VIDEO_TRIES attempts with VIDEO_RETRY_MS between them, about 600 ms of waiting at
    // most.
    for (int i = 0; i < VIDEO_TRIES && !up; i++) {
        if (i)
            SDL_Delay(VIDEO_RETRY_MS);
        up = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }
    if (!up) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return -1;
    }
    // Missing audio is not fatal: the window still opens, just without the audio stream.
    audio_ok = SDL_InitSubSystem(SDL_INIT_AUDIO);
    if (!audio_ok)
        fprintf(stderr, "audio unavailable: %s\n", SDL_GetError());
    // The attributes must be set before SDL_CreateWindow and SDL_GL_CreateContext for the context
    // to get them.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, GL_MAJOR);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, GL_MINOR);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, DEPTH_BITS);

    int w, h;
    window_size(&w, &h);
    char title[HOST_TITLE_MAX];
    host_make_title(title);
    // The title was just built, so a pending change is already in it.
    host_title_dirty = 0;
    win = SDL_CreateWindow(title, w, h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL);
    if (!win)
        return fail_window("SDL_CreateWindow");
    host_set_icon(win);
    // An explicit window size or the launcher takes precedence over the saved start state; the
    // launcher applies it per game in host_app_play.
    if (!getenv("VRK_WINDOW") && !app_w)
        start_state();
    glctx = SDL_GL_CreateContext(win);
    if (!glctx)
        return fail_window("SDL_GL_CreateContext");
    SDL_GL_MakeCurrent(win, glctx);
    set_sync();
    if (gl_load() < 0 || gl_blit_init() < 0) {
        close_window();
        SDL_Quit();
        return -1;
    }
    present_gl_init();
    // Runs only once the context is current and the GL functions are loaded, since gl3d_init looks
    // up GL functions through SDL.
    read_settings();
    main_thread = SDL_GetCurrentThreadID();
    if (audio_ok)
        audio_out_open();
    host_headless = 0;
    return 0;
}

void host_shutdown(void)
{
    // Audio is closed and output flushed even headless; the rest exists only with a window.
    audio_close();
    fflush(stdout);
    if (host_headless)
        return;
    audio_out_close();
    close_window();
    SDL_Quit();
    // Marking the host headless again makes a second call skip the teardown.
    host_headless = 1;
}

SDL_Window *host_window(void)
{
    return win;
}

void window_apply_title(void)
{
    host_title_dirty = 0;
    char title[HOST_TITLE_MAX];
    host_make_title(title);
    SDL_SetWindowTitle(win, title);
}

void window_toggle_fullscreen(void)
{
    int full = (SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(win, !full);
    if (debug_level > 0)
        fprintf(stderr, "window: full screen %s\n", full ? "off" : "on");
}

void window_update_capture(void)
{
    int want = relative_mouse.load() || game_active.load();
    // SDL is called only on a change of state; capture is wanted while the relative mouse or 3D
    // play is on.
    if (want == mouse_captured.load())
        return;
    SDL_SetWindowRelativeMouseMode(win, want);
    mouse_captured = want;
}
