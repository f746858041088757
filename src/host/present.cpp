// Frame presentation. The machine thread packs what the emulated display
// shows into a snapshot (host_present); the main thread draws the newest
// snapshot with OpenGL (draw_snap). Three snapshots rotate: the machine fills
// snap_make, publishes it as snap_ready, and the main thread swaps that with
// snap_draw to draw it, so neither side ever waits for the other's work.
//
// Frames are 2D pictures scaled into the largest 4:3 rectangle of the window
// and centred, sampled nearest (or linear with smoothing). The engine
// integration's scene, mask and HUD layouts are drawn around the same frame
// texture; a snapshot without a scene (has_scene 0) takes the path here.
#include "host/window.h"

#include "bios/font.h"
#include "devices/mouse.h"
#include "devices/vga.h"
#include "host/gl.h"
#include "host/present3d.h"
#include "machine/hle.h"
#include "p3d/modctl.h"
#include "recomp/prof.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

enum {
    CURSOR_SIZE = 16,
    CURSOR_MASK_WORDS = 16,     // screen mask, then cursor mask
    NARROW_FRAME_W = 320,       // the driver counts x in 640 units on such frames
    TEXT_CELL_H = 16,
    TEXT_CELL_REACH = -7,       // a text cursor this far off the left/top is still shown
    FPS_TEXT_MAX = 48,
    FPS_BOX_ROWS = 10,
    FONT_W = 8,
    SYNC_LEAD_US = 4000,        // the emulated retrace runs this far ahead of the display's
};

static const float VIEW_ASPECT = 1.3333334f;
static const uint32_t OPAQUE_BLACK = 0xFF000000u, OPAQUE_WHITE = 0xFFFFFFFFu, RGB_BITS = 0x00FFFFFFu;
static const uint32_t FPS_COLOUR = 0xFF40FFFFu;     // R 255, G 255, B 64 as bytes R G B A

Snap snaps[SNAP_COUNT];
int snap_make = 0, snap_ready = 1, snap_draw = 2;
int snap_new;
SDL_Mutex *snap_lock;
SDL_Condition *snap_cond;
static SDL_Mutex *tex_lock;
std::atomic<uint32_t> prof_drawn;
std::atomic<uint64_t> last_swap_us;
uint64_t prof_present_us;
uint32_t prof_present_calls;

static std::atomic<char *> shot_request;
// The window thread's profile sums, moved into prof_us by the machine thread.
static std::atomic<uint64_t> window_us[PROF_SUMS - PROF_UPLOAD];

// Machine-thread state of the frame-rate text.
static struct {
    uint64_t since_us;          // start of the counting second (0: not started)
    uint32_t drawn_at_since;
    uint32_t world_at_since;
    uint32_t world;             // the engine frame count last seen ...
    uint64_t world_us;          // ... and when it changed
    uint64_t max_gap_us;        // the longest gap between engine frames this second
    char text[FPS_TEXT_MAX];
} fps;

// Main-thread state: the frame texture and the 4:3 rectangle last drawn, in
// window points for the mouse mapping.
static GLuint tex;
static int tex_smooth = -1;
static float view_x, view_y, view_w, view_h;

int alloc_snaps(void)
{
    if (snap_lock)
        return 1;
    for (Snap &s : snaps) {
        s.pixels = (uint32_t *)calloc((size_t)SNAP_MAX_W * SNAP_MAX_H, sizeof *s.pixels);
        if (!s.pixels || !present3d_alloc(&s))
            return 0;
    }
    snap_lock = SDL_CreateMutex();
    snap_cond = SDL_CreateCondition();
    tex_lock = SDL_CreateMutex();
    in_lock = SDL_CreateMutex();
    main_thread = SDL_GetCurrentThreadID();
    return snap_lock && snap_cond && tex_lock && in_lock;
}

void host_tex_lock(void)
{
    if (tex_lock)
        SDL_LockMutex(tex_lock);
}

void host_tex_unlock(void)
{
    if (tex_lock)
        SDL_UnlockMutex(tex_lock);
}

void host_window_shot(const char *path)
{
    char *copy = path ? strdup(path) : nullptr;
    free(shot_request.exchange(copy));
}

uint32_t host_frames_drawn(void)
{
    return prof_drawn.load();
}

// ---- machine thread: packing ---------------------------------------------------

static void draw_cursor(Snap *s)
{
    int x, y, hot_x, hot_y, text_mode;
    const uint16_t *masks;
    if (!mouse_overlay_info(&x, &y, &masks, &hot_x, &hot_y, &text_mode))
        return;
    int w = s->width, h = s->height;
    if (text_mode) {
        // The cell under the cursor: the driver counts 8 units a column and a row.
        if (x < TEXT_CELL_REACH || y < TEXT_CELL_REACH)
            return;
        int cell_w = w >= 640 ? w / 80 : w / 40;
        int col = x / 8, row = y / 8;
        for (int py = row * TEXT_CELL_H; py < (row + 1) * TEXT_CELL_H && py < h; py++)
            for (int px = col * cell_w; px < (col + 1) * cell_w && px < w; px++)
                if (px >= 0 && py >= 0)
                    s->pixels[py * w + px] ^= RGB_BITS;
        return;
    }
    if (w <= NARROW_FRAME_W)
        x /= 2;
    x -= hot_x;
    y -= hot_y;
    for (int r = 0; r < CURSOR_SIZE; r++) {
        int py = y + r;
        if (py < 0 || py >= h)
            continue;
        for (int c = 0; c < CURSOR_SIZE; c++) {
            int px = x + c;
            if (px < 0 || px >= w)
                continue;
            int bit = CURSOR_SIZE - 1 - c;
            int screen = masks[r] >> bit & 1, cursor = masks[CURSOR_MASK_WORDS + r] >> bit & 1;
            uint32_t &p = s->pixels[py * w + px];
            if (screen && cursor)
                p ^= RGB_BITS;
            else if (!screen)
                p = cursor ? OPAQUE_WHITE : OPAQUE_BLACK;
        }
    }
}

// Once a second: engine frames and window frames per second, and the longest
// gap between engine frames (there is none without the engine).
static void fps_count(uint64_t now, uint32_t world)
{
    if (world != fps.world) {
        if (fps.world_us && now - fps.world_us > fps.max_gap_us)
            fps.max_gap_us = now - fps.world_us;
        fps.world = world;
        fps.world_us = now;
    }
    uint32_t drawn = prof_drawn.load();
    if (!fps.since_us) {
        fps.since_us = now;
        fps.drawn_at_since = drawn;
        fps.world_at_since = world;
        return;
    }
    uint64_t span = now - fps.since_us;
    if (span <= 999999)
        return;
    double secs = (double)span / 1e6;
    snprintf(fps.text, sizeof fps.text, "3D %.0f/s  window %.0f/s  max %.0f ms",
             (double)(world - fps.world_at_since) / secs, (double)(drawn - fps.drawn_at_since) / secs,
             (double)fps.max_gap_us / 1000.0);
    fps.max_gap_us = 0;
    fps.since_us = now;
    fps.drawn_at_since = drawn;
    fps.world_at_since = world;
    if (fps_on.load() >= 2)
        fprintf(stderr, "[fps] %s\n", fps.text);
}

static void fill_rect(Snap *s, int x0, int y0, int x1, int y1, uint32_t colour)
{
    for (int y = y0 < 0 ? 0 : y0; y < y1 && y < s->height; y++)
        for (int x = x0 < 0 ? 0 : x0; x < x1 && x < s->width; x++)
            s->pixels[y * s->width + x] = colour;
}

// The text in light yellow on a black box, centred at the top of the 3D
// view while a scene shows, else at the top of the frame.
static void draw_fps(Snap *s)
{
    int len = (int)strlen(fps.text);
    if (!len)
        return;
    int c = s->width / 2, y0 = 0;
    if (s->has_scene) {
        c = (s->scene->x0 + s->scene->x1) / 2;
        y0 = s->scene->y0;
    }
    fill_rect(s, c - 4 * len - 1, y0 + 2, c + 4 * len, y0 + 2 + FPS_BOX_ROWS, OPAQUE_BLACK);
    for (int i = 0; i < len; i++) {
        const uint8_t *glyph = &bios_font8x8[(uint8_t)fps.text[i] * FONT8_ROWS];
        int gx = c - 4 * len + i * FONT_W;
        for (int r = 0; r < FONT8_ROWS; r++) {
            int py = y0 + 3 + r;
            if (py < 0 || py >= s->height)
                continue;
            for (int b = 0; b < FONT_W; b++) {
                int px = gx + b;
                if (px >= 0 && px < s->width && (glyph[r] & (0x80 >> b)))
                    s->pixels[py * s->width + px] = FPS_COLOUR;
            }
        }
    }
}

void host_present(void)
{
    if (host_headless || !snap_lock)
        return;
    uint64_t now = host_ticks_us();
    // The display's last buffer swap steers the emulated retrace; the main
    // thread only records the time, so all VGA state stays on this thread.
    uint64_t swap = last_swap_us.exchange(0);
    if (swap && vga_lock_div)
        vga_sync_phase(swap, SYNC_LEAD_US, vga_lock_div);
    audio_out_pump();

    Snap *s = &snaps[snap_make];
    s->world_seq = 0;
    int w = 0, h = 0;
    vga_render((uint8_t *)s->pixels, &w, &h);
    s->width = w < SNAP_MAX_W ? w : SNAP_MAX_W;
    s->height = h < SNAP_MAX_H ? h : SNAP_MAX_H;
    present3d_pack(s, now);
    draw_cursor(s);
    fps_count(now, s->world_seq);
    if (fps_on.load())
        draw_fps(s);
    s->game_active = modctl_active();
    vga_get_palette(s->palette);
    char *shot = shot_request.exchange(nullptr);
    if (shot) {
        free(s->shot_path);
        s->shot_path = shot;
    }

    uint64_t spent = host_ticks_us() - now;
    prof_present_us += spent;
    prof_present_calls++;
    if (prof_on > 0) {
        prof_us[PROF_VGA] += spent;
        for (int i = PROF_UPLOAD; i < PROF_SUMS; i++)
            prof_us[i] += window_us[i - PROF_UPLOAD].exchange(0);
        prof_window_frames = prof_drawn.load();
    }

    SDL_LockMutex(snap_lock);
    Snap &ready = snaps[snap_ready];
    if (snap_new && ready.shot_path) {
        // The ready snapshot was never drawn: its picture request moves on.
        if (!s->shot_path)
            s->shot_path = ready.shot_path;
        else
            free(ready.shot_path);
    } else {
        free(ready.shot_path);
    }
    ready.shot_path = nullptr;
    std::swap(snap_make, snap_ready);
    snap_new = 1;
    SDL_SignalCondition(snap_cond);
    SDL_UnlockMutex(snap_lock);
}

// ---- main thread: drawing --------------------------------------------------------

int snap_take(int wait_ms)
{
    int taken = -1;
    SDL_LockMutex(snap_lock);
    if (!snap_new && wait_ms > 0)
        SDL_WaitConditionTimeout(snap_cond, snap_lock, wait_ms);
    if (snap_new) {
        std::swap(snap_ready, snap_draw);
        snap_new = 0;
        taken = snap_draw;
    }
    SDL_UnlockMutex(snap_lock);
    return taken;
}

void snap_drop_pending(void)
{
    SDL_LockMutex(snap_lock);
    snap_new = 0;
    free(snaps[snap_ready].shot_path);
    snaps[snap_ready].shot_path = nullptr;
    SDL_UnlockMutex(snap_lock);
}

void present_gl_init(void)
{
    tex = gl_texture(SNAP_MAX_W, SNAP_MAX_H, 0);
    tex_smooth = 0;
}

void save_window(const char *path, int width, int height)
{
    size_t row = (size_t)width * 4;
    uint8_t *buf = (uint8_t *)malloc(row * (size_t)height);
    if (!buf)
        return;
    gl.ReadBuffer(GL_BACK);
    gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, buf);
    // OpenGL's rows go bottom-up.
    uint8_t *tmp = (uint8_t *)malloc(row);
    for (int y = 0; tmp && y < height / 2; y++) {
        memcpy(tmp, buf + y * row, row);
        memcpy(buf + y * row, buf + (height - 1 - y) * row, row);
        memcpy(buf + (height - 1 - y) * row, tmp, row);
    }
    free(tmp);
    SDL_Surface *rgba = SDL_CreateSurfaceFrom(width, height, SDL_PIXELFORMAT_RGBA32, buf, (int)row);
    SDL_Surface *rgb = rgba ? SDL_ConvertSurface(rgba, SDL_PIXELFORMAT_BGR24) : nullptr;
    if (rgb)
        SDL_SaveBMP(rgb, path);
    SDL_DestroySurface(rgb);
    SDL_DestroySurface(rgba);
    free(buf);
}

static void ndc_quad(float x, float y, float w, float h, int win_w, int win_h, float s1, float t1)
{
    gl_quad(x / win_w * 2 - 1, 1 - y / win_h * 2, (x + w) / win_w * 2 - 1, 1 - (y + h) / win_h * 2, 0, 0, s1, t1);
}

void prof_window_add(int slot, uint64_t *since)
{
    uint64_t now = host_ticks_us();
    window_us[slot - PROF_UPLOAD] += now - *since;
    *since = now;
}

void draw_snap(Snap *s)
{
    uint64_t t = host_ticks_us();
    int W = 0, H = 0;
    SDL_GetWindowSizeInPixels(win, &W, &H);
    if (W <= 0 || H <= 0)
        return;
    game_active = s->game_active;
    // Here the engine integration draws its HUD-less layout when the
    // snapshot carries a scene and the HUD mode asks for it.

    gl.BindTexture(GL_TEXTURE_2D, tex);
    int want_smooth = smooth.load() ? 1 : 0;
    if (want_smooth != tex_smooth) {
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, want_smooth ? GL_LINEAR : GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, want_smooth ? GL_LINEAR : GL_NEAREST);
        tex_smooth = want_smooth;
    }
    if (s->width > 0 && s->height > 0)
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, s->width, s->height, GL_RGBA, GL_UNSIGNED_BYTE, s->pixels);
    gl.Viewport(0, 0, W, H);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);

    float vw, vh;
    if ((float)W / (float)H > VIEW_ASPECT) {
        vw = VIEW_ASPECT * (float)H;
        vh = (float)H;
    } else {
        vw = (float)W;
        vh = (float)W / VIEW_ASPECT;
    }
    float vx = ((float)W - vw) / 2, vy = ((float)H - vh) / 2;
    prof_window_add(PROF_UPLOAD, &t);
    if (present3d_draw(s, W, H, vx, vy, vw, vh, tex, &t))
        ;   // the scene, and the frame blended over it
    else if (s->width > 0 && s->height > 0)
        ndc_quad(vx, vy, vw, vh, W, H, (float)s->width / (float)SNAP_MAX_W, (float)s->height / (float)SNAP_MAX_H);

    if (s->shot_path) {
        save_window(s->shot_path, W, H);
        free(s->shot_path);
        s->shot_path = nullptr;
    }
    prof_window_add(PROF_BLIT, &t);
    // Window points for the mouse mapping.
    int pw = 0, ph = 0;
    SDL_GetWindowSize(win, &pw, &ph);
    float rx = pw > 0 ? (float)pw / (float)W : 1, ry = ph > 0 ? (float)ph / (float)H : 1;
    view_x = vx * rx;
    view_y = vy * ry;
    view_w = vw * rx;
    view_h = vh * ry;
    SDL_GL_SwapWindow(win);
    last_swap_us.store(host_ticks_us());
    prof_window_add(PROF_SWAP, &t);
    prof_drawn.fetch_add(1);
}

int window_to_vga(float x, float y, double *fx, double *fy)
{
    if (present3d_map(x, y, fx, fy))
        return 1;
    if (view_w <= 0 || view_h <= 0)
        return 0;
    auto clamp = [](double v) { return v < 0 ? 0 : v > 0.9999 ? 0.9999 : v; };
    *fx = clamp((x - view_x) / view_w);
    *fy = clamp((y - view_y) / view_h);
    return 1;
}

int window_over_view(float x, float y)
{
    return view_w > 0 && view_h > 0 && x >= view_x && x < view_x + view_w && y >= view_y && y < view_y + view_h;
}
