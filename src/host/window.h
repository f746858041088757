// What the files of the SDL host share among themselves: the window, the
// presentation switches, the snapshots that carry frames from the machine
// thread to the main thread, the input ring, and the audio stream. Only
// src/host includes this; the rest of the program uses host.h.
#pragma once

#include "host/host.h"
#include "host/hud.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdint>

struct Scene;

enum {
    SNAP_MAX_W = 1024,
    SNAP_MAX_H = 768,
    SNAP_COUNT = 3,
    PALETTE_BYTES = 768,
    IN_QUEUE_SIZE = 1024,       // holds at most IN_QUEUE_SIZE - 1 events
    AUDIO_OUT_HZ = 44100,
    AUDIO_OUT_CHANNELS = 2,
    FRAME_BYTES = 4,            // one stereo frame of 16-bit samples
    AUDIO_PUMP_MAX_FRAMES = 16384,
    AUDIO_QUEUED_MAX_BYTES = 35283,     // about 200 ms: more is mixed and dropped
    WINDOW_DEFAULT_W = 960,
    WINDOW_DEFAULT_H = 720,
    DRAW_WAIT_MS = 5,           // the main thread pumps events at least this often
    QUIT_GRACE_US = 1000000,    // how long a closed window waits for the machine
    AMB_COLS = 16,              // cells of the ambient colours
    AMB_ROWS = 12,
};

// One presentation snapshot, from host_present (machine thread) to draw_snap
// (main thread). The engine integration adds its scene, mask, HUD cards and
// ghosting to this record; until then every frame is a plain 2D picture.
struct Snap {
    uint32_t *pixels;           // SNAP_MAX_W x SNAP_MAX_H, rows of width pixels, bytes R G B A
    int32_t width, height;
    int32_t has_scene;          // a captured 3D scene is attached (never without the engine)
    int32_t game_active;        // the game is in 3D play with modern controls
    uint8_t palette[PALETTE_BYTES];
    uint32_t world_seq;         // engine frames counted at packing time
    char *shot_path;            // a pending window picture request, or null
    // The engine's 3D view (when has_scene): the pixels' alpha is 0 where
    // the re-drawn view shows through.
    int32_t has_mask, has_table, ghost;
    Scene *scene;               // a copy of the captured scene
    float *rects;               // the copy's floor rectangles
    uint8_t *mask;              // one byte per pixel of the scene's view
    uint8_t *table;             // the engine's 256 x 32 shading table
    float pitch;
    float lead_lat, lead_dep, lead_yaw, lead_down;
    int32_t card_count;
    HudCard cards[HUD_MAX_CARDS];
    // A frame that is no longer the 3D view, after 3D play: its ambient
    // colours (RGBA, opaque), drawn behind it where the view was widened.
    int32_t amb_ok;
    int32_t amb_layout;         // the frame keeps the 3D-play HUD: widen around amb_x0..amb_y1
    int16_t amb_x0, amb_y0, amb_x1, amb_y1;
    uint32_t amb[AMB_COLS * AMB_ROWS];
};

// Presentation switches: written by the main thread's hotkeys, read by both.
extern std::atomic<int> hud_mode, widescreen, fps_on, smooth, relative_mouse, mouse_captured, game_active;
extern float hud_scale;
extern int vga_lock_div;

extern SDL_Window *win;
extern SDL_GLContext glctx;
extern SDL_AudioStream *astream;
extern SDL_ThreadID main_thread;

// The snapshot exchange (present.cpp).
extern Snap snaps[SNAP_COUNT];
extern int snap_make, snap_ready, snap_draw;
extern int snap_new;
extern SDL_Mutex *snap_lock;
extern SDL_Condition *snap_cond;
int alloc_snaps(void);
void draw_snap(Snap *s);
// Takes the ready snapshot under snap_lock when there is one: its index, else -1.
int snap_take(int wait_ms);
// Drops a snapshot that was never drawn (its picture request is freed).
void snap_drop_pending(void);
int window_to_vga(float x, float y, double *fx, double *fy);
// Whether a window position (points) lies over the emulated screen.
int window_over_view(float x, float y);
// The window's picture (the back buffer) as a BMP file.
void save_window(const char *path, int width, int height);
void present_gl_init(void);     // the frame texture, once the blit program exists
extern std::atomic<uint32_t> prof_drawn;
extern uint64_t prof_present_us;        // machine thread: time spent packing snapshots
extern uint32_t prof_present_calls;
extern std::atomic<uint64_t> last_swap_us;
// Window thread: adds the time since *since to a window-thread profile sum
// (PROF_UPLOAD ..) and restarts *since.
void prof_window_add(int slot, uint64_t *since);

// The input ring (input.cpp).
enum InKind : uint8_t {
    IN_KEY = 0,
    IN_MOTION = 1,
    IN_BUTTON = 2,
    IN_TOGGLE_3D = 3,
    IN_TOGGLE_MODERN = 4,
    IN_WHEEL = 5,
};
struct InEvent {
    uint8_t kind, down, relative, inside, alt;
    int32_t code;               // set-1 scancode (E0 keys + 100h), or a mouse button
    float dx, dy;               // relative motion in window pixels
    double x, y;                // fractions of the emulated screen
};
extern SDL_Mutex *in_lock;
void in_push(const InEvent &e);
void in_clear(void);
int in_count(void);
// Main thread: all pending SDL events into the ring, with the hotkeys
// handled, the mouse capture and the title brought up to date.
void read_events(void);

// The audio stream (audio_out.cpp).
void audio_out_open(void);
void audio_out_close(void);
void audio_out_pump(void);
void audio_out_clear(void);
float volume_gain(const char *config_path);
void apply_volume(void);

// The window (window.cpp).
// The emulated display's lock to a host display of hz: 1 with the divider
// and the refresh period when hz / divider can lie within 50..75 Hz.
int display_lock(double hz, int *div, uint32_t *frame_us);
// "WxH": 1 with the size, 0 when the text is no such size.
int window_size_of(const char *text, int *w, int *h);
void window_apply_title(void);
void window_toggle_fullscreen(void);
void window_update_capture(void);
