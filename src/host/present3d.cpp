// The 3D half of presentation. On the machine thread the engine's captured
// scene joins the snapshot, and every pixel of the 3D view that shows only
// the engine's world gets alpha 0, so that the OpenGL re-drawing shows
// through and only what the game drew over its world (HUD, messages, the
// weapon's frame) covers it. On the window thread the scene is drawn with
// gl3d and the frame blended over it, centred 4:3 or wide-screen: the 3D view
// widened to the window with the HUD's side strips pinned to its edges.
#include "host/present3d.h"

#include "devices/vga.h"
#include "host/gl.h"
#include "host/hud.h"
#include "machine/cpu.h"
#include "p3d/gl3d.h"
#include "p3d/modctl.h"
#include "p3d/p3d.h"
#include "recomp/prof.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

enum : uint32_t {
    STALE_US = 250000,          // no engine frame for this long: the engine has stopped
    TABLE_LAST_ADDR = 1105920,  // a shading table must lie in emulated memory
    ALPHA_BITS = 0xFF000000u,
    HUD_FRAME_W = 320,          // the screen whose HUD is remembered
    HUD_FRAME_H = 200,
};

static const double LEAD_MAX_S = 0.12;
static const float EDGE_COLS = 10;      // frame columns at each side of the view drawn at their pinned edge
static const float TEX_W = SNAP_MAX_W, TEX_H = SNAP_MAX_H;
static const double TURN = 6.283185307179586 / 65536.0;

// Machine-thread state.
static uint8_t frame_idx[SNAP_MAX_W * SNAP_MAX_H];
static uint8_t msg_row[SNAP_MAX_H], msg_col[SNAP_MAX_W];
static int ghosting;
static uint32_t last_world;
// The HUD of the last 3D frame of a 320 x 200 screen, to tell whether a
// later frame keeps it.
static struct {
    uint8_t ref[HUD_FRAME_W * HUD_FRAME_H];
    int16_t vr[4];              // its view rectangle: x0, y0, x1, y1
    uint32_t seq;               // the engine frame it was taken from
    int ok;
} hud;
static uint64_t world_change_us;

// Window-thread state: the wide-screen layout, for the mouse mapping.
static struct {
    int enabled;
    int hudless;                // the 3D view fills the window
    int frame_w, frame_h, x0, x1, y0, y1;
    float sx, sy, view_x, right;
    float ppx, ppy;             // pixels per window point
    float win_w, win_h;         // window pixels (HUD-less layout)
} wide;

int present3d_alloc(Snap *s)
{
    s->scene = (Scene *)calloc(1, sizeof(Scene));
    s->rects = (float *)calloc((size_t)P3D_MAX_RECTS * 4, sizeof(float));
    s->mask = (uint8_t *)calloc(P3D_VIEW_PIXELS, 1);
    s->table = (uint8_t *)calloc(P3D_TABLE_BYTES, 1);
    return s->scene && s->rects && s->mask && s->table;
}

// ---- machine thread ------------------------------------------------------------------------

static void copy_scene(Snap *s, const Scene *sc, uint64_t now)
{
    int items = sc->item_count < 0 ? 0 : sc->item_count > P3D_MAX_ITEMS ? P3D_MAX_ITEMS : sc->item_count;
    memcpy(s->scene, sc, offsetof(Scene, items) + sizeof(SceneItem) * (size_t)items);
    Scene *c = s->scene;
    c->item_count = items;
    if (sc->rects && sc->rect_count >= 1 && sc->rect_count <= P3D_MAX_RECTS) {
        memcpy(s->rects, sc->rects, sizeof(float) * 4 * (size_t)sc->rect_count);
        c->rects = s->rects;
    } else {
        c->rect_count = 0;
        c->rects = nullptr;
    }
    int mw = 0, mh = 0;
    const uint8_t *mask = p3d_mask(&mw, &mh);
    s->has_mask = 0;
    if (mask && mw == sc->x1 - sc->x0 && mh == sc->y1 - sc->y0 && mw * mh <= P3D_VIEW_PIXELS) {
        memcpy(s->mask, mask, (size_t)(mw * mh));
        s->has_mask = 1;
    }
    s->has_table = 0;
    if (sc->table_addr > 0 && (uint32_t)sc->table_addr <= TABLE_LAST_ADDR) {
        memcpy(s->table, mem_base + sc->table_addr, P3D_TABLE_BYTES);
        s->has_table = 1;
    }
    // How far the camera has moved on since the engine drew the scene.
    double dt = sc->time_us && now > sc->time_us ? (double)(now - sc->time_us) / 1e6 : 0;
    if (dt > LEAD_MAX_S)
        dt = LEAD_MAX_S;
    double a = sc->cam_th * TURN;
    s->lead_lat = (float)(sin(a) * sc->vel_x * dt + cos(a) * sc->vel_y * dt);
    s->lead_dep = (float)(cos(a) * sc->vel_x * dt - sin(a) * sc->vel_y * dt);
    s->lead_yaw = (float)((double)(p3d_yaw_total() - sc->yaw_total) + sc->turn_rate * dt);
    s->lead_down = sc->step_time > 0 && dt < sc->step_time ? (float)(sc->step_z * (dt / sc->step_time - 1)) : 0;
    s->pitch = modctl_active() ? modctl_pitch : 0;
}

// The view rectangle of a scene inside a fw x fh frame; 0 when it is empty
// or does not lie inside the frame.
static int view_in_frame(const Scene *sc, int fw, int fh)
{
    int vw = sc->x1 - sc->x0, vh = sc->y1 - sc->y0;
    return vw > 0 && vh > 0 && vw * vh <= P3D_VIEW_PIXELS && sc->x0 >= 0 && sc->y0 >= 0 && sc->x1 <= fw &&
           sc->y1 <= fh;
}

static int plane_at(const Scene *sc, int x, int y)
{
    return (y - sc->y0) * (sc->x1 - sc->x0) + (x - sc->x0);
}

int present3d_classify(const uint8_t *idx, int fw, const Scene *sc, const uint8_t *mask, int stale, int ghosting)
{
    // What of the view the world does not explain.
    long n = 0, d = 0;
    for (int y = sc->y0; y < sc->y1; y++)
        for (int x = sc->x0; x < sc->x1; x++) {
            int i = plane_at(sc, x, y);
            if (mask && mask[i])
                continue;
            n++;
            if (idx[y * fw + x] != sc->world_image[i] && !sc->overwritten[i])
                d++;
        }
    if (n == 0)
        return stale ? -1 : ghosting;
    if (stale)
        return 20 * d >= n ? -1 : 0;
    if (!ghosting)
        return 20 * d > 3 * n;
    return 20 * d >= n;
}

int present3d_alpha(uint32_t *rgba, const uint8_t *idx, int fw, const Scene *sc, const uint8_t *mask, int ghosting)
{
    int x0 = sc->x0, y0 = sc->y0, x1 = sc->x1, y1 = sc->y1;
    auto overlay = [&](int x, int y) {
        int i = plane_at(sc, x, y);
        if (mask && mask[i])
            return false;
        return (idx[y * fw + x] != sc->world_image[i] && !ghosting) || sc->overwritten[i] != 0;
    };
    auto inside = [&](int x, int y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
    // The weapon box: its rows and columns that an overlay crosses.
    int bx0 = sc->weapon_x0, by0 = sc->weapon_y0, bx1 = sc->weapon_x1, by1 = sc->weapon_y1;
    memset(msg_row, 0, sizeof msg_row);
    memset(msg_col, 0, sizeof msg_col);
    for (int y = by0 < 0 ? 0 : by0; y <= by1 && y < SNAP_MAX_H; y++)
        msg_row[y] = inside(bx0 - 1, y) && inside(bx1 + 1, y) && overlay(bx0 - 1, y) && overlay(bx1 + 1, y);
    for (int x = bx0 < 0 ? 0 : bx0; x <= bx1 && x < SNAP_MAX_W; x++)
        msg_col[x] = inside(x, by0 - 1) && inside(x, by1 + 1) && overlay(x, by0 - 1) && overlay(x, by1 + 1);

    int opaque_count = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            int opaque;
            if (x >= bx0 && x <= bx1 && y >= by0 && y <= by1) {
                int i = plane_at(sc, x, y);
                opaque = (msg_row[y] || msg_col[x]) &&
                         (sc->raw_overwritten[i] || idx[y * fw + x] != sc->world_image[i]);
            } else {
                opaque = overlay(x, y);
            }
            if (opaque)
                opaque_count++;
            else
                rgba[y * fw + x] &= ~ALPHA_BITS;
        }
    return opaque_count;
}

void present3d_reflect(uint32_t *rgba, int fw, int fh, const Scene *sc, const uint8_t *mask)
{
    int x0 = sc->x0, y0 = sc->y0, x1 = sc->x1;
    auto opaque_at = [&](int x, int y) { return (rgba[y * fw + x] & ALPHA_BITS) != 0; };
    int bottom = (fh < sc->y1 ? fh : sc->y1) - 1;
    for (int x = x0; x < x1 && bottom >= y0; x++) {
        if (!mask[plane_at(sc, x, bottom)])
            continue;
        int g = bottom;
        while (g >= y0 && mask[plane_at(sc, x, g)])
            g--;
        if (g < y0 || !opaque_at(x, g))
            continue;
        for (int k = 0; g + 1 + k <= bottom; k++) {
            int src = g - k;
            int from = src >= y0 && opaque_at(x, src) ? src : g;
            rgba[(g + 1 + k) * fw + x] = rgba[from * fw + x];
        }
    }
}

void present3d_hud_ref(const uint8_t *idx, int fw, int fh, const Scene *sc, uint32_t world)
{
    if (fw != HUD_FRAME_W || fh != HUD_FRAME_H || (hud.ok && world == hud.seq))
        return;
    memcpy(hud.ref, idx, sizeof hud.ref);
    hud.seq = world;
    hud.vr[0] = (int16_t)sc->x0;
    hud.vr[1] = (int16_t)sc->y0;
    hud.vr[2] = (int16_t)sc->x1;
    hud.vr[3] = (int16_t)sc->y1;
    hud.ok = 1;
}

void present3d_hud_forget(void)
{
    hud = {};
}

void present3d_ambient(Snap *s, const uint8_t *idx)
{
    int fw = s->width, fh = s->height;
    int x0 = hud.vr[0], y0 = hud.vr[1], x1 = hud.vr[2], y1 = hud.vr[3];
    long equal = 0, compared = 0;
    if (hud.ok && fw == HUD_FRAME_W && fh == HUD_FRAME_H) {
        // The HUD of 3D play: everything outside the last view rectangle.
        for (int y = 0; y < fh; y++) {
            int inner = y >= y0 && y < y1;
            for (int x = 0; x < fw; x++) {
                if (inner && x >= x0 && x < x1)
                    continue;
                compared++;
                equal += idx[y * fw + x] == hud.ref[y * fw + x];
            }
        }
    }
    s->amb_layout = compared > 0 && 5 * equal >= 3 * compared;
    int rx0 = 0, ry0 = 0, rx1 = fw, ry1 = fh;
    if (s->amb_layout) {
        rx0 = x0 < 0 ? 0 : x0;
        ry0 = y0 < 0 ? 0 : y0;
        rx1 = x1 > fw ? fw : x1;
        ry1 = y1 > fh ? fh : y1;
    }
    s->amb_x0 = (int16_t)x0;
    s->amb_y0 = (int16_t)y0;
    s->amb_x1 = (int16_t)x1;
    s->amb_y1 = (int16_t)y1;
    int rw = rx1 - rx0, rh = ry1 - ry0;
    for (int j = 0; j < AMB_ROWS; j++)
        for (int i = 0; i < AMB_COLS; i++) {
            int cx0 = rx0 + (rw > 0 ? i * rw / AMB_COLS : 0), cx1 = rx0 + (rw > 0 ? (i + 1) * rw / AMB_COLS : 0);
            int cy0 = ry0 + (rh > 0 ? j * rh / AMB_ROWS : 0), cy1 = ry0 + (rh > 0 ? (j + 1) * rh / AMB_ROWS : 0);
            uint64_t sum[3] = {0, 0, 0}, count = 0;
            for (int y = cy0; y < cy1; y++)
                for (int x = cx0; x < cx1; x++) {
                    uint32_t p = s->pixels[y * fw + x];
                    sum[0] += p & 0xFF;
                    sum[1] += p >> 8 & 0xFF;
                    sum[2] += p >> 16 & 0xFF;
                    count++;
                }
            uint32_t c = ALPHA_BITS;
            if (count)
                for (int k = 0; k < 3; k++)
                    c |= (uint32_t)(sum[k] * 2 / (count * 5)) << (8 * k);
            s->amb[j * AMB_COLS + i] = c;
        }
    s->amb_ok = 1;
}

int present3d_pack(Snap *s, uint64_t now)
{
    s->has_scene = 0;
    s->ghost = 0;
    s->card_count = 0;
    s->amb_ok = 0;
    s->amb_layout = 0;
    s->world_seq = p3d_world_count;
    const Scene *sc = p3d_scene();
    if (debug_level > 2)
        fprintf(stderr, "present: scene %p items %d\n", (const void *)sc, sc ? sc->item_count : -1);
    if (!p3d_enabled || !gl3d_ready() || !s->scene)
        return 0;
    uint32_t world = p3d_world_count;
    if (world != last_world) {
        last_world = world;
        world_change_us = now;
    }
    int stale = now - world_change_us > STALE_US;
    if (!sc || !vga_render_indices(frame_idx, (int)sizeof frame_idx, SNAP_MAX_H))
        return 0;
    int fw = s->width, fh = s->height;
    if (!view_in_frame(sc, fw, fh)) {
        if (stale)
            present3d_ambient(s, frame_idx);
        return 0;
    }
    int vw = sc->x1 - sc->x0, vh = sc->y1 - sc->y0;
    int mw = 0, mh = 0;
    const uint8_t *mask = hud_mode.load() ? p3d_mask(&mw, &mh) : nullptr;
    if (mask && (mw != vw || mh != vh))
        mask = nullptr;

    int g = present3d_classify(frame_idx, fw, sc, mask, stale, ghosting);
    if (g < 0) {
        // No longer the 3D view: the game shows something else over it.
        present3d_ambient(s, frame_idx);
        return 0;
    }
    ghosting = g;
    s->ghost = g;
    int opaque = present3d_alpha(s->pixels, frame_idx, fw, sc, mask, ghosting);
    // HUD-less modes: an overlay that reaches down into the masked HUD area
    // is continued there by reflecting its column, instead of being cut.
    if (mask)
        present3d_reflect(s->pixels, fw, fh, sc, mask);
    copy_scene(s, sc, now);
    s->card_count = hud_cards(frame_idx, s->pixels, fw, fh, sc, s->cards, now);
    present3d_hud_ref(frame_idx, fw, fh, sc, world);
    if (debug_level > 1) {
        if (mask) {
            opaque = 0;
            for (int y = sc->y0; y < sc->y1; y++)
                for (int x = sc->x0; x < sc->x1; x++)
                    opaque += (s->pixels[y * fw + x] & ALPHA_BITS) != 0;
        }
        fprintf(stderr, "present: frame %u th %04X pos %d %d overlay %d px\n", world, (unsigned)sc->cam_th,
                sc->cam_x, sc->cam_y, opaque);
    }
    s->has_scene = 1;
    return 1;
}

// ---- window thread --------------------------------------------------------------------------

// Frame rectangle (frame pixels) to window rectangle (window pixels, y down).
static void piece(float fx0, float fy0, float fx1, float fy1, float wx0, float wy0, float wx1, float wy1, int W,
                  int H)
{
    if (fx1 <= fx0 || fy1 <= fy0 || wx1 <= wx0 || wy1 <= wy0)
        return;
    gl_quad(wx0 / (float)W * 2 - 1, 1 - wy0 / (float)H * 2, wx1 / (float)W * 2 - 1, 1 - wy1 / (float)H * 2,
            fx0 / TEX_W, fy0 / TEX_H, fx1 / TEX_W, fy1 / TEX_H);
}

// Fillers: the bands above and below the 3D view in the wide-screen
// layout are continued beside the 4:3 area with a patch of the frame's top
// rows, so the HUD's frame seems to reach the window's edges.
enum { FILL_COLS = 32, FILL_FIRST_COL = 2, FILL_ROWS_MAX = 64, FILL_MIN_W = 34, FILL_MIN_Y0 = 4 };
static GLuint tex_fill;
static uint32_t fill_px[FILL_COLS * FILL_ROWS_MAX];

static void fill_band(float wy0, float wy1, float vx, float vw, float tile_w, float tile_h, int W, int H)
{
    if (wy1 <= wy0)
        return;
    float t0 = wy0 / tile_h, t1 = wy1 / tile_h;
    float ny0 = 1 - wy0 / (float)H * 2, ny1 = 1 - wy1 / (float)H * 2;
    if (vx > 0)
        gl_quad(-1, ny0, vx / (float)W * 2 - 1, ny1, -vx / tile_w, t0, 0, t1);
    float right = vx + vw;
    if (right < (float)W)
        gl_quad(right / (float)W * 2 - 1, ny0, 1, ny1, 0, t0, ((float)W - right) / tile_w, t1);
}

static void draw_fillers(const Snap *s, int y0, int y1, float vx, float vw, float sx, float sy, int W, int H)
{
    if (s->width < FILL_MIN_W || y0 < FILL_MIN_Y0)
        return;
    int rows = y0 < FILL_ROWS_MAX ? y0 : FILL_ROWS_MAX;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < FILL_COLS; x++)
            fill_px[y * FILL_COLS + x] = s->pixels[y * s->width + FILL_FIRST_COL + x] | ALPHA_BITS;
    if (!tex_fill)
        tex_fill = gl_texture(FILL_COLS, FILL_ROWS_MAX, 0);
    gl.BindTexture(GL_TEXTURE_2D, tex_fill);
    GLint filter = smooth.load() ? GL_LINEAR : GL_NEAREST;
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FILL_COLS, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, fill_px);
    float tile_w = (float)FILL_COLS * sx, tile_h = (float)rows * sy;
    fill_band(0, (float)y0 * sy, vx, vw, tile_w, tile_h, W, H);
    fill_band((float)y1 * sy, (float)H, vx, vw, tile_w, tile_h, W, H);
}

// Ghosting: while the game mixes its frames with the previous one (a fade),
// the re-drawn view is mixed at half strength with the picture shown for the
// previous engine frame.
static struct {
    GLuint tex[2];
    int w, h, cur, history;
    uint32_t seq;
} ghost;

static void ghost_forget(void)
{
    ghost.history = 0;
}

static void ghost_mix(const Snap *s, int W, int H)
{
    if (W != ghost.w || H != ghost.h) {
        if (ghost.tex[0])
            gl.DeleteTextures(2, ghost.tex);
        ghost.tex[0] = gl_texture(W, H, 0);
        ghost.tex[1] = gl_texture(W, H, 0);
        ghost.w = W;
        ghost.h = H;
        ghost.history = 0;
    }
    if (s->world_seq != ghost.seq && ghost.history)
        ghost.cur ^= 1;
    ghost.seq = s->world_seq;
    gl.Viewport(0, 0, W, H);
    if (ghost.history) {
        gl.Enable(GL_BLEND);
        gl.BlendColor(0, 0, 0, 0.5f);
        gl.BlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
        gl.BindTexture(GL_TEXTURE_2D, ghost.tex[ghost.cur ^ 1]);
        gl_quad(-1, -1, 1, 1, 0, 0, 1, 1);
        gl.Disable(GL_BLEND);
    }
    gl.BindTexture(GL_TEXTURE_2D, ghost.tex[ghost.cur]);
    gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
    ghost.history = 1;
}

static void ghost_step(const Snap *s, int W, int H)
{
    if (s->ghost)
        ghost_mix(s, W, H);
    else
        ghost_forget();
}

// Draws the scene into the view rectangle (x, y, w, h) with side leads el
// and er, mixes in the ghost, and leaves the window ready for the frame's
// pieces over it: the whole window as viewport, the frame texture bound,
// blending on.
static void render_scene(const Snap *s, int x, int y, int w, int h, float el, float er, int tw, int th, int W,
                         int H, GLuint tex, uint64_t *t)
{
    gl3d_set_lead(s->lead_lat, s->lead_dep, s->lead_yaw, s->lead_down);
    gl3d_render(s->scene, x, y, w, h, H, el, er, s->pitch, tw, th, smooth.load(), s->palette,
                s->has_mask ? s->mask : nullptr, s->has_table ? s->table : nullptr);
    ghost_step(s, W, H);
    prof_window_add(PROF_GL, t);
    gl.Viewport(0, 0, W, H);
    gl.BindTexture(GL_TEXTURE_2D, tex);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// The HUD-less layout: the 3D view fills the window, widened by side leads
// that keep the engine's proportions, with the HUD cards over its edges.
static void draw_hudless(Snap *s, int W, int H, GLuint tex, uint64_t *t)
{
    const Scene *sc = s->scene;
    float vw = (float)(sc->x1 - sc->x0);
    float half = (float)(sc->y1 - sc->y0) / (float)sc->focal_v * ((float)W / (float)H) * (float)sc->focal / 2;
    float el = half - (float)(sc->cx - sc->x0), er = half - (float)(sc->x1 - sc->cx);
    render_scene(s, 0, 0, W, H, el, er, 0, 0, W, H, tex, t);
    float total = vw + el + er;
    if (total > 0)
        piece((float)sc->x0, (float)sc->y0, (float)sc->x1, (float)sc->y1, el / total * (float)W, 0,
              (vw + el) / total * (float)W, (float)H, W, H);
    HudPlace places[HUD_MAX_CARDS];
    int order[HUD_MAX_CARDS];
    int n = hud_layout(s->cards, s->card_count, hud_mode.load(), hud_scale, W, H, places, order);
    for (int i = 0; i < n; i++) {
        const HudCard &c = s->cards[order[i]];
        const HudPlace &p = places[i];
        // Cards are drawn opaque, whatever the view's alpha says.
        gl.Disable(GL_BLEND);
        piece(c.x0, c.y0, c.x1, c.y1, p.x, p.y, p.x + p.w, p.y + p.h, W, H);
    }
    gl.Disable(GL_BLEND);
}

static void set_wide(int tw, int th, int x0, int x1, int y0, int y1, float sx, float sy, float vx, float R, int W, int H)
{
    int pw = 0, ph = 0;
    SDL_GetWindowSize(win, &pw, &ph);
    wide = {1, 0, tw, th, x0, x1, y0, y1, sx, sy, vx, R,
            pw > 0 ? (float)W / (float)pw : 1, ph > 0 ? (float)H / (float)ph : 1, (float)W, (float)H};
}

// The ambient colours of a frame that followed 3D play, behind it: around
// the HUD kept in its wide-screen place, or filling the whole window.
static GLuint tex_amb;

static void draw_ambient(const Snap *s, int W, int H, float vx, float vy, float vw, float vh, GLuint tex)
{
    if (!tex_amb)
        tex_amb = gl_texture(AMB_COLS, AMB_ROWS, 1);
    gl.BindTexture(GL_TEXTURE_2D, tex_amb);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, AMB_COLS, AMB_ROWS, GL_RGBA, GL_UNSIGNED_BYTE, s->amb);
    int tw = s->width, th = s->height;
    if (!s->amb_layout) {
        gl_quad(-1, 1, 1, -1, 0, 0, 1, 1);
        gl.BindTexture(GL_TEXTURE_2D, tex);
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        piece(0, 0, (float)tw, (float)th, vx, vy, vx + vw, vy + vh, W, H);
        gl.Disable(GL_BLEND);
        return;
    }
    float sx = vw / (float)tw, sy = vh / (float)th;
    float x0 = s->amb_x0, x1 = s->amb_x1, y0 = s->amb_y0, y1 = s->amb_y1;
    float R = (float)W - ((float)tw - x1) * sx;
    float wy0 = vy + y0 * sy, wy1 = vy + y1 * sy;
    float nx0 = x0 * sx / (float)W * 2 - 1, nx1 = R / (float)W * 2 - 1;
    gl_quad(nx0, 1 - wy0 / (float)H * 2, nx1, 1 - wy1 / (float)H * 2, 0, 0, 1, 1);
    gl.BindTexture(GL_TEXTURE_2D, tex);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    piece(0, 0, (float)tw, y0, vx, vy, vx + vw, wy0, W, H);                             // top band
    piece(0, y1, (float)tw, (float)th, vx, wy1, vx + vw, vy + vh, W, H);                // bottom band
    piece(0, y0, x0, y1, 0, wy0, x0 * sx, wy1, W, H);                                   // left strip
    piece(x1, y0, (float)tw, y1, R, wy0, (float)W, wy1, W, H);                          // right strip
    piece(x0, y0, x1, y1, vx + x0 * sx, wy0, vx + x1 * sx, wy1, W, H);                  // the middle
    draw_fillers(s, s->amb_y0, s->amb_y1, vx, vw, sx, sy, W, H);
    gl.Disable(GL_BLEND);
    set_wide(tw, th, s->amb_x0, s->amb_x1, s->amb_y0, s->amb_y1, sx, sy, vx, R, W, H);
}

int present3d_draw(Snap *s, int W, int H, float vx, float vy, float vw, float vh, GLuint tex, uint64_t *t)
{
    wide.enabled = 0;
    wide.hudless = 0;
    int window_wide = 4 * H + 3 < 3 * W;
    if (!s->has_scene && s->amb_ok && (hud_mode.load() || widescreen.load()) && window_wide && s->width > 0 &&
        s->height > 0) {
        draw_ambient(s, W, H, vx, vy, vw, vh, tex);
        return 1;
    }
    if (!s->has_scene || !gl3d_ready())
        return 0;
    const Scene *sc = s->scene;
    int tw = s->width, th = s->height;
    if (hud_mode.load() && sc->focal_v > 0 && H > 0) {
        draw_hudless(s, W, H, tex, t);
        int pw = 0, ph = 0;
        SDL_GetWindowSize(win, &pw, &ph);
        wide.hudless = 1;
        wide.frame_w = tw;
        wide.frame_h = th;
        wide.ppx = pw > 0 ? (float)W / (float)pw : 1;
        wide.ppy = ph > 0 ? (float)H / (float)ph : 1;
        wide.win_w = (float)W;
        wide.win_h = (float)H;
        return 1;
    }
    int is_wide = widescreen.load() && window_wide;
    float e = is_wide ? (float)tw * vx / vw : 0;
    render_scene(s, (int)vx, (int)vy, (int)vw, (int)vh, e, e, tw, th, W, H, tex, t);
    if (!is_wide) {
        piece(0, 0, (float)tw, (float)th, vx, vy, vx + vw, vy + vh, W, H);
        gl.Disable(GL_BLEND);
        return 1;
    }
    float sx = vw / (float)tw, sy = vh / (float)th;
    float x0 = (float)sc->x0, x1 = (float)sc->x1, y0 = (float)sc->y0, y1 = (float)sc->y1;
    float R = (float)W - ((float)tw - x1) * sx;
    float wy0 = vy + y0 * sy, wy1 = vy + y1 * sy;
    piece(0, 0, (float)tw, y0, vx, vy, vx + vw, wy0, W, H);                             // top band
    piece(0, y1, (float)tw, (float)th, vx, wy1, vx + vw, vy + vh, W, H);                // bottom band
    piece(0, y0, x0, y1, 0, wy0, x0 * sx, wy1, W, H);                                   // left strip
    piece(x0, y0, x0 + EDGE_COLS, y1, x0 * sx, wy0, (x0 + EDGE_COLS) * sx, wy1, W, H);
    piece(x0 + EDGE_COLS, y0, x1 - EDGE_COLS, y1, vx + (x0 + EDGE_COLS) * sx, wy0, vx + (x1 - EDGE_COLS) * sx, wy1,
          W, H);
    piece(x1 - EDGE_COLS, y0, x1, y1, R - EDGE_COLS * sx, wy0, R, wy1, W, H);
    piece(x1, y0, (float)tw, y1, R, wy0, (float)W, wy1, W, H);                          // right strip
    draw_fillers(s, sc->y0, sc->y1, vx, vw, sx, sy, W, H);
    gl.Disable(GL_BLEND);
    set_wide(tw, th, sc->x0, sc->x1, sc->y0, sc->y1, sx, sy, vx, R, W, H);
    return 1;
}

int present3d_map(float x, float y, double *fx, double *fy)
{
    auto clamp = [](double v) { return v < 0 ? 0 : v > 0.9999 ? 0.9999 : v; };
    if (wide.hudless && wide.win_w > 0 && wide.win_h > 0) {
        *fx = clamp(x * wide.ppx / wide.win_w);
        *fy = clamp(y * wide.ppy / wide.win_h);
        return 1;
    }
    if (!wide.enabled || wide.sx <= 0 || wide.sy <= 0)
        return 0;
    double px = x * wide.ppx, row = y * wide.ppy / wide.sy, col;
    if (row < wide.y0 || row >= wide.y1)
        col = (px - wide.view_x) / wide.sx;
    else if (px < wide.x0 * wide.sx)
        col = px / wide.sx;
    else if (px >= wide.right)
        col = (px - wide.right) / wide.sx + wide.x1;
    else
        col = (px - wide.view_x) / wide.sx;
    *fx = clamp(col / wide.frame_w);
    *fy = clamp(row / wide.frame_h);
    return 1;
}
