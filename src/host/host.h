// The host side of the player: window, input, audio and the services the
// emulated machine asks of the desktop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

extern int host_headless;
// The user closed the window: set by the main thread, read by the machine's.
extern std::atomic<int> host_quit_requested;

union SDL_Event;
struct SDL_Window;

// Opens the window, its OpenGL context and the audio stream (nothing when
// headless); 0, or -1 when there can be no window (the reason is printed and
// the run goes on headless).
int host_init(int headless);
// Ends the program (or, in the launcher, the current game) with code; from
// either thread.
[[noreturn]] void host_exit(int code);
// Closes the WAV capture, the audio stream, the window and SDL.
void host_shutdown(void);
// The message on standard error, and in a message box when a window exists.
void host_error(const char *msg);
const char *host_base_path(void);
// Runs the machine: on the thread "machine" while the main thread draws and
// pumps events; on the calling thread when headless. fn's result.
int host_run(int (*fn)(void));
SDL_Window *host_window(void);
// Whether the caller is the thread that owns the window (always, headless).
int host_on_main_thread(void);

// Machine thread, from the periodic poll: queued input into the keyboard and
// the mouse driver; a frame and the due sound to the window.
void host_poll_events(void);
void host_present(void);
// A picture of the window saved as BMP with the next frame drawn.
void host_window_shot(const char *path);
// Frames the window has drawn since the start.
uint32_t host_frames_drawn(void);
void host_tex_lock(void);
void host_tex_unlock(void);
// The PC set-1 scancode (E0 keys with 100h) of an SDL scancode; 0 for none.
int pc_scancode(int sdl_scancode);
// Asks for a folder with a message box and SDL's folder dialog: a new
// string the caller frees, or null (cancelled, or no window).
char *host_pick_folder(const char *prompt);

// The launcher's arrangement. Its screen: event returns non-zero to end the
// launcher; frame paints the launcher's picture of app_w x app_h pixels
// (bytes R G B A); game_ended hears the end of a game with its result.
struct AppScreen {
    int (*event)(const SDL_Event *ev);
    void (*frame)(uint32_t *pixels, int w, int h);
    void (*game_ended)(int rc);
};
extern int app_w, app_h;
void host_app_screen(const AppScreen *screen);
int host_app_open(int w, int h);
// Runs the launcher's screen on the main thread and fn (a game's start) on
// the thread "machine" each time host_app_play asks; 0 when the launcher
// ends, -1 when its thread cannot be made.
int host_app_run(int (*fn)(void));
void host_app_play(void);

// The launcher's settings file: halverd.cfg beside the executable when it can
// be opened, else the one in the per-user data folder when that can; null
// when neither exists.
const char *host_config_file(void);
// The per-user data folder (ending in a separator, created on first use);
// null when the desktop offers none.
const char *host_data_dir(void);
// The drive-C: folder remembered in the data folder's "root.txt": 1 with its
// first line in buf, 0 when there is none.
int host_saved_root(char *buf, size_t size);
void host_save_root(const char *dir);

// Window title: "Halverd 0.2", the game's title, the level. The fields are
// set from the machine thread and applied by the window.
void host_title_game(const char *title);
void host_title_level(int level);
// The title the fields give now (at most HOST_TITLE_MAX - 1 characters).
enum { HOST_TITLE_MAX = 256, HOST_TITLE_GAME_MAX = 160 };
void host_make_title(char out[HOST_TITLE_MAX]);
extern std::atomic<int> host_title_dirty;
