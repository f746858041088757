// The two threads. The machine runs on its own thread "machine"; the main
// thread pumps SDL events and draws the snapshots the machine publishes.
// A single run ends when the program ends, when it calls host_exit, or one
// second after the window was closed if the machine does not react. The
// launcher's arrangement keeps the machine thread waiting for the next game
// between games, and ends a game that calls host_exit by a non-local return.
#include "host/window.h"

#include "devices/audio.h"
#include "dos/dos.h"
#include "host/gl.h"
#include "machine/hle.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

enum : uint64_t { MACHINE_STACK_BYTES = 32u << 20 };
enum { LAUNCHER_IDLE_MS = 15, LAUNCHER_SHOT_FRAME = 2, SLEEP_FOREVER_MS = 1000 };

static std::atomic<int> game_done, game_exited, game_rc;

// The launcher's game thread.
static SDL_Mutex *app_lock;
static SDL_Condition *app_cond;
static int app_go, app_quit;                     // under app_lock
static std::atomic<int> app_playing, app_ended, app_was_max, app_was_full;
static std::atomic<int> app_started;             // the machine thread of the launcher runs
static jmp_buf app_jb;
static int (*app_game)(void);
static AppScreen app_screen;
static GLuint app_tex;

// Wakes the main thread after a flag of the run's end was set.
static void signal_main(void)
{
    SDL_LockMutex(snap_lock);
    SDL_SignalCondition(snap_cond);
    SDL_UnlockMutex(snap_lock);
}

static SDL_Thread *start_machine_thread(SDL_ThreadFunction fn, void *arg)
{
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetPointerProperty(props, SDL_PROP_THREAD_CREATE_ENTRY_FUNCTION_POINTER, (void *)fn);
    SDL_SetStringProperty(props, SDL_PROP_THREAD_CREATE_NAME_STRING, "machine");
    SDL_SetPointerProperty(props, SDL_PROP_THREAD_CREATE_USERDATA_POINTER, arg);
    SDL_SetNumberProperty(props, SDL_PROP_THREAD_CREATE_STACKSIZE_NUMBER, (Sint64)MACHINE_STACK_BYTES);
    SDL_Thread *t = SDL_CreateThreadWithProperties(props);
    SDL_DestroyProperties(props);
    return t;
}

static int on_machine_thread(void)
{
    return main_thread && SDL_GetCurrentThreadID() != main_thread;
}

int host_on_main_thread(void)
{
    return !on_machine_thread();
}

// Draws the snapshot published last, waiting up to wait_ms for one.
static void draw_next(int wait_ms)
{
    int i = snap_take(wait_ms);
    if (i >= 0)
        draw_snap(&snaps[i]);
}

// ---- single run ---------------------------------------------------------------------

static int single_machine(void *arg)
{
    int (*fn)(void) = (int (*)(void))arg;
    game_rc = fn();
    audio_out_pump();
    game_done = 1;
    signal_main();
    return 0;
}

int host_run(int (*fn)(void))
{
    if (host_headless || !alloc_snaps())
        return fn();
    SDL_Thread *t = start_machine_thread(single_machine, (void *)fn);
    if (!t) {
        fprintf(stderr, "SDL_CreateThread: %s\n", SDL_GetError());
        return fn();
    }
    uint64_t quit_since = 0;
    while (!game_done) {
        read_events();
        if (host_quit_requested) {
            uint64_t now = host_ticks_us();
            if (!quit_since)
                quit_since = now;
            else if (now - quit_since > QUIT_GRACE_US)
                break;
        }
        draw_next(DRAW_WAIT_MS);
    }
    // A picture asked for just before the end is still drawn and saved.
    SDL_LockMutex(snap_lock);
    int pending = snap_new && snaps[snap_ready].shot_path;
    SDL_UnlockMutex(snap_lock);
    if (pending)
        draw_next(0);
    if (game_done && !game_exited) {
        SDL_WaitThread(t, nullptr);
        return game_rc;
    }
    SDL_DetachThread(t);
    int code = game_exited ? game_rc.load() : 0;
    host_shutdown();
    exit(code);
}

void host_exit(int code)
{
    if (app_w && app_started && on_machine_thread()) {
        game_rc = code;
        longjmp(app_jb, 1);
    }
    if (!host_headless && snap_lock && on_machine_thread()) {
        // The main thread ends the process once it sees the flags; the
        // sound produced since the last frame still goes out.
        audio_out_pump();
        audio_close();
        fflush(stdout);
        game_rc = code;
        game_exited = 1;
        game_done = 1;
        signal_main();
        for (;;)
            SDL_Delay(SLEEP_FOREVER_MS);
    }
    host_shutdown();
    exit(code);
}

// ---- launcher ------------------------------------------------------------------------

void host_app_screen(const AppScreen *screen)
{
    app_screen = *screen;
}

int host_app_open(int w, int h)
{
    app_w = w;
    app_h = h;
    return host_init(0);
}

static int app_machine(void *)
{
    for (;;) {
        SDL_LockMutex(app_lock);
        while (!app_go && !app_quit)
            SDL_WaitCondition(app_cond, app_lock);
        int quit = app_quit;
        app_go = 0;
        SDL_UnlockMutex(app_lock);
        if (quit)
            return 0;
        if (setjmp(app_jb) == 0)
            game_rc = app_game();
        host_quit_requested = 0;
        app_ended = 1;
        signal_main();
    }
}

void host_app_play(void)
{
    int maximize = 0, full = 0;
    const char *cfg = host_config_file();
    if (cfg) {
        FILE *f = dos_fopen_host(cfg, "rb");
        char line[200];
        while (f && fgets(line, sizeof line, f)) {
            if (!strncmp(line, "start_maximized=", 16))
                maximize = atoi(line + 16) != 0;
            if (!strncmp(line, "start_fullscreen=", 17))
                full = atoi(line + 17) != 0;
        }
        if (f)
            fclose(f);
    }
    SDL_WindowFlags flags = SDL_GetWindowFlags(win);
    app_was_max = maximize && !(flags & SDL_WINDOW_MAXIMIZED);
    app_was_full = full && !(flags & SDL_WINDOW_FULLSCREEN);
    if (app_was_max)
        SDL_MaximizeWindow(win);
    if (app_was_full)
        SDL_SetWindowFullscreen(win, true);
    apply_volume();
    SDL_StopTextInput(win);
    in_clear();
    snap_drop_pending();
    game_active = 0;
    app_ended = 0;
    app_playing = 1;
    SDL_LockMutex(app_lock);
    app_go = 1;
    SDL_SignalCondition(app_cond);
    SDL_UnlockMutex(app_lock);
}

static void app_game_over(void)
{
    app_playing = 0;
    app_ended = 0;
    relative_mouse = 0;
    game_active = 0;
    window_update_capture();
    if (app_was_full)
        SDL_SetWindowFullscreen(win, false);
    if (app_was_max)
        SDL_RestoreWindow(win);
    app_was_full = app_was_max = 0;
    audio_out_clear();
    host_title_level(0);
    if (app_screen.game_ended)
        app_screen.game_ended(game_rc);
}

// The launcher's picture, letterboxed into the window; saved as a BMP file
// when path is given.
static void app_draw(uint32_t *pixels, const char *path)
{
    int W = 0, H = 0;
    SDL_GetWindowSizeInPixels(win, &W, &H);
    if (!app_tex)
        app_tex = gl_texture(app_w, app_h, 1);
    gl.BindTexture(GL_TEXTURE_2D, app_tex);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, app_w, app_h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    gl.Viewport(0, 0, W, H);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    float scale = SDL_min((float)W / app_w, (float)H / app_h);
    float w = app_w * scale, h = app_h * scale, x = (W - w) / 2, y = (H - h) / 2;
    gl_quad(x / W * 2 - 1, 1 - y / H * 2, (x + w) / W * 2 - 1, 1 - (y + h) / H * 2, 0, 0, 1, 1);
    if (path)
        save_window(path, W, H);
    SDL_GL_SwapWindow(win);
}

// Window points to the launcher's picture.
static void app_scale(float *x, float *y)
{
    int pw = 0, ph = 0;
    SDL_GetWindowSize(win, &pw, &ph);
    if (pw <= 0 || ph <= 0)
        return;
    float scale = SDL_min((float)pw / app_w, (float)ph / app_h);
    *x = (*x - (pw - app_w * scale) / 2) / scale;
    *y = (*y - (ph - app_h * scale) / 2) / scale;
}

// One round of the launcher's own screen: 1 when it ends.
static int app_screen_round(uint32_t *pixels, int *frames)
{
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_EVENT_QUIT)
            return 1;
        if (ev.type == SDL_EVENT_KEY_DOWN && ev.key.key == SDLK_RETURN && (ev.key.mod & SDL_KMOD_ALT)) {
            window_toggle_fullscreen();
            continue;
        }
        if (ev.type == SDL_EVENT_MOUSE_MOTION)
            app_scale(&ev.motion.x, &ev.motion.y);
        if (ev.type == SDL_EVENT_MOUSE_BUTTON_DOWN || ev.type == SDL_EVENT_MOUSE_BUTTON_UP)
            app_scale(&ev.button.x, &ev.button.y);
        if (app_screen.event && app_screen.event(&ev))
            return 1;
        if (app_playing)
            return 0;
    }
    if (app_playing)
        return 0;
    if (app_screen.frame)
        app_screen.frame(pixels, app_w, app_h);
    const char *shot = getenv("VRK_LAUNCHER_SHOT");
    ++*frames;
    app_draw(pixels, shot && *frames == LAUNCHER_SHOT_FRAME ? shot : nullptr);
    if (shot && *frames == LAUNCHER_SHOT_FRAME)
        return 1;
    SDL_Delay(LAUNCHER_IDLE_MS);
    return 0;
}

int host_app_run(int (*fn)(void))
{
    if (host_headless || !app_w || !alloc_snaps())
        return -1;
    app_lock = SDL_CreateMutex();
    app_cond = SDL_CreateCondition();
    uint32_t *pixels = (uint32_t *)calloc((size_t)app_w * app_h, sizeof *pixels);
    app_game = fn;
    SDL_Thread *t = app_lock && app_cond && pixels ? start_machine_thread(app_machine, nullptr) : nullptr;
    if (!t) {
        free(pixels);
        return -1;
    }
    app_started = 1;
    int frames = 0;
    for (;;) {
        if (app_playing) {
            read_events();
            draw_next(DRAW_WAIT_MS);
            if (app_ended)
                app_game_over();
            continue;
        }
        if (app_screen_round(pixels, &frames))
            break;
    }
    SDL_LockMutex(app_lock);
    app_quit = 1;
    SDL_SignalCondition(app_cond);
    SDL_UnlockMutex(app_lock);
    SDL_WaitThread(t, nullptr);
    app_started = 0;
    free(pixels);
    return 0;
}
