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
#include "machine/cpu.h"
#include "p3d/gl3d.h"
#include "p3d/modctl.h"
#include "p3d/p3d.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

enum : uint32_t {
    STALE_US = 250000,          // no engine frame for this long: the engine has stopped
    TABLE_LAST_ADDR = 1105920,  // a shading table must lie in emulated memory
    ALPHA_BITS = 0xFF000000u,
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
static uint64_t world_change_us;

// Window-thread state: the wide-screen layout, for the mouse mapping.
static struct {
    int enabled;
    int frame_w, frame_h, x0, x1, y0, y1;
    float sx, sy, view_x, right;
    float ppx, ppy;             // pixels per window point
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
    s->pitch = modctl_on ? modctl_pitch : 0;
}

int present3d_pack(Snap *s, uint64_t now)
{
    s->has_scene = 0;
    s->ghost = 0;
    if (!p3d_enabled || !gl3d_ready() || !s->scene)
        return 0;
    const Scene *sc = p3d_scene();
    uint32_t world = p3d_world_count;
    if (world != last_world) {
        last_world = world;
        world_change_us = now;
    }
    int stale = now - world_change_us > STALE_US;
    if (!sc || !vga_render_indices(frame_idx, (int)sizeof frame_idx, SNAP_MAX_H))
        return 0;
    int fw = s->width, fh = s->height;
    int vw = sc->x1 - sc->x0, vh = sc->y1 - sc->y0;
    if (vw <= 0 || vh <= 0 || vw * vh > P3D_VIEW_PIXELS || sc->x0 < 0 || sc->y0 < 0 || sc->x1 > fw || sc->y1 > fh)
        return 0;
    int x0 = sc->x0 < 0 ? 0 : sc->x0, y0 = sc->y0 < 0 ? 0 : sc->y0;
    int x1 = sc->x1 > fw ? fw : sc->x1, y1 = sc->y1 > fh ? fh : sc->y1;
    int mw = 0, mh = 0;
    const uint8_t *mask = hud_mode.load() ? p3d_mask(&mw, &mh) : nullptr;
    if (mask && (mw != vw || mh != vh))
        mask = nullptr;
    auto plane = [&](int x, int y) { return (y - sc->y0) * vw + (x - sc->x0); };

    // What of the view the world does not explain.
    long n = 0, d = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            int i = plane(x, y);
            if (mask && mask[i])
                continue;
            n++;
            if (frame_idx[y * fw + x] != sc->world_image[i] && !sc->overwritten[i])
                d++;
        }
    if (n > 0) {
        if (stale && 20 * d >= n)
            return 0;
        if (stale)
            ghosting = 0;
        else if (!ghosting && 20 * d > 3 * n)
            ghosting = 1;
        else if (ghosting && 20 * d < n)
            ghosting = 0;
    } else if (stale) {
        return 0;
    }
    s->ghost = ghosting;

    auto overlay = [&](int x, int y) {
        int i = plane(x, y);
        if (mask && mask[i])
            return false;
        return (frame_idx[y * fw + x] != sc->world_image[i] && !ghosting) || sc->overwritten[i] != 0;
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

    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            int opaque;
            if (x >= bx0 && x <= bx1 && y >= by0 && y <= by1) {
                int i = plane(x, y);
                opaque = (msg_row[y] || msg_col[x]) &&
                         (sc->raw_overwritten[i] || frame_idx[y * fw + x] != sc->world_image[i]);
            } else {
                opaque = overlay(x, y);
            }
            if (!opaque)
                s->pixels[y * fw + x] &= ~ALPHA_BITS;
        }
    copy_scene(s, sc, now);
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

int present3d_draw(Snap *s, int W, int H, float vx, float vy, float vw, float vh, GLuint tex)
{
    wide.enabled = 0;
    if (!s->has_scene || !gl3d_ready())
        return 0;
    const Scene *sc = s->scene;
    int tw = s->width, th = s->height;
    int is_wide = widescreen.load() && 4 * H + 3 < 3 * W;
    float e = is_wide ? (float)tw * vx / vw : 0;
    gl3d_set_lead(s->lead_lat, s->lead_dep, s->lead_yaw, s->lead_down);
    gl3d_render(sc, (int)vx, (int)vy, (int)vw, (int)vh, H, e, e, s->pitch, tw, th, smooth.load(), s->palette,
                s->has_mask ? s->mask : nullptr, s->has_table ? s->table : nullptr);

    gl.Viewport(0, 0, W, H);
    gl.BindTexture(GL_TEXTURE_2D, tex);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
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
    gl.Disable(GL_BLEND);

    int pw = 0, ph = 0;
    SDL_GetWindowSize(win, &pw, &ph);
    wide = {1, tw, th, sc->x0, sc->x1, sc->y0, sc->y1, sx, sy, vx, R,
            pw > 0 ? (float)W / (float)pw : 1, ph > 0 ? (float)H / (float)ph : 1};
    return 1;
}

int present3d_map(float x, float y, double *fx, double *fy)
{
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
    auto clamp = [](double v) { return v < 0 ? 0 : v > 0.9999 ? 0.9999 : v; };
    *fx = clamp(col / wide.frame_w);
    *fy = clamp(row / wide.frame_h);
    return 1;
}
