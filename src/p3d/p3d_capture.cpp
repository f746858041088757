// Scene capture: what the engine's hooked routines see becomes a Scene.
//
// Per engine frame: the world routine's entry starts a capture (camera, view,
// fog and light, the view's pixels before the world is drawn); the wall,
// sprite and polygon routines add items, the floor routines name the floor
// and ceiling textures; the clear routine (TORQUE) or the weapon routine
// (Iron Ledger) marks the world complete, keeps its picture and starts
// tracking VGA writes; the engine's page flip then makes the capture the
// shown scene, noting which view pixels were drawn over the world (the HUD
// and messages) and updating the static-frame mask. Mouse-look turns are
// written into the engine's camera between frames.
#include "p3d/p3d_state.h"

#include "devices/vga.h"
#include "machine/cpu.h"
#include "recomp/prof.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Incremented at each entry of the engine's world routine; the modern controls compare it between
// calls to tell play from menus and to time the inventory context.
uint32_t p3d_world_count;
// Turn units added by mouse look and not yet written into the engine's camera; apply_turn moves
// them into cs.yaw_total and zeroes it.
int p3d_yaw_pending;
// Summed by every CaptureTimer as it goes out of scope.
uint64_t p3d_capture_us;

enum {
    // The largest height change between two captures kept as a step; a bigger change leaves step_z
    // and step_time at 0.
    MAX_STEP_Z = 399,
    GROUND_OFFSET = 0xC000,
    LEVEL_NO_GROUND_TORQUE = 0x40,
    LEVEL_ANIMATED = 0x01,
    TORQUE_VERTEX_FLAG = 0x08,
    VERTEX_BYTES = 8,
    MASK_BAND = 10,             // view pixels this close to the edge may be a frame
    // Frames a pixel must stay the same before it counts as part of a static frame; the counters
    // stop at this value.
    MASK_STABLE = 60,
    ARG_BASE = 4,               // arguments start above the far return address
    FAR_TABLE_BIT = 31,
};

// No 16-bit start address equals this, so after a reset the first flip is always handled.
enum : uint32_t { NO_PAGE = 0xFFFFFFFFu };

// Captures further apart than this, or at the same time, give zero velocities and turn rate rather
// than a figure from a stale pair.
constexpr double MAX_MOTION_S = 0.25;
constexpr double TWO_PI = 6.283185307179586;
// The weapon box starts inverted (low above high) so the first min and max set it; a box still
// inverted means no weapon item was seen.
constexpr int32_t WEAPON_EMPTY_LO = 9999, WEAPON_EMPTY_HI = -9999;

// Adds the time until the end of the scope to p3d_capture_us.
// The world start and the world's completion also count in the profile's
// capture sum.
struct CaptureTimer {
    int profiled = 0;
    // Taken at construction; hook_world uses it as its "now" too, so the frame's dates and the
    // profile share one reading.
    uint64_t t0 = host_ticks_us();
    ~CaptureTimer()
    {
        uint64_t spent = host_ticks_us() - t0;
        p3d_capture_us += spent;
        if (profiled && prof_on > 0)
            prof_us[PROF_CAPTURE] += spent;
    }
};

// cap is filled while the engine draws a frame; shown is the copy taken at the matching page flip
// and is what p3d_scene hands out. Each scene's rects points into its own array.
static Scene cap, shown;
static float cap_rects[P3D_MAX_RECTS * 4], shown_rects[P3D_MAX_RECTS * 4];

static struct {
    // world_open: a world start without its clear yet. turn_between: a clear hook has been seen,
    // so turns are applied between frames from then on.
    int world_open, turn_between;
    int64_t yaw_total;
    uint64_t last_world_us;
    // The previous capture, for the motion fields.
    uint64_t prev_us;
    int16_t prev_x, prev_y, prev_z;
    uint16_t prev_th;
    int64_t prev_yaw;
    int have_prev;
    int32_t ground_phase;
    // The start address of the last flip handled; a repeated flip to the same address is ignored.
    uint32_t last_flip;
    // Floor and ceiling hooks since the last world start.
    int floor_seen;
    // floor_page is -1 when no floor hook has run since the last world start.
    int32_t floor_page, floor_tex, floor_a, floor_b, has_ceiling, ceil_tex, ceil_z;
    // Static-frame mask.
    int mask_w, mask_h;
    uint16_t mask_th;
    int bg_moved;
} cs;

// One byte per view pixel, packed at the view's width: mask_first is the frame when the size last
// changed, mask_last the previous frame, mask_count how long a pixel has held; the bgm_ pair does
// the same for the pixels found before the world is drawn.
static uint8_t mask_map[P3D_VIEW_PIXELS], mask_first[P3D_VIEW_PIXELS], mask_last[P3D_VIEW_PIXELS];
static uint8_t mask_count[P3D_VIEW_PIXELS], bgm_last[P3D_VIEW_PIXELS], bgm_count[P3D_VIEW_PIXELS];

// ---- helpers --------------------------------------------------------------------------

static uint16_t arg(int n) { return rd16(SS, (uint16_t)(SP + ARG_BASE + 2 * n)); }

// The offset word comes first and the segment word above it.
static uint32_t arg_far(int n) { return LIN(arg(n + 1), arg(n)); }

// Reads 0 for any word that would reach P3D_MEM_END, so a record pointer out of range yields zero
// fields.
static uint16_t mem16(uint32_t lin) { return lin + 1 < P3D_MEM_END ? rd16l(lin) : 0; }

// A far pointer stored offset first, then segment.
static uint32_t mem_far(uint32_t lin) { return LIN(mem16(lin + 2), mem16(lin)); }

static int view_w(const Scene &s) { return s.x1 - s.x0; }
static int view_h(const Scene &s) { return s.y1 - s.y0; }

// The view must fit the 320 x 200 buffers, since copy_view writes w x h bytes into arrays of
// P3D_VIEW_PIXELS.
static int view_ok(const Scene &s)
{
    return view_w(s) >= 1 && view_w(s) <= P3D_VIEW_MAX_W && view_h(s) >= 1 && view_h(s) <= P3D_VIEW_MAX_H &&
           s.x0 >= 0 && s.y0 >= 0;
}

// Rows of the unchained VGA page are packed into out at the view's width, row y going to (y - y0)
// * w.
static void copy_view(const Scene &s, uint16_t page, uint8_t *out)
{
    int w = view_w(s);
    for (int y = s.y0; y < s.y1; y++)
        vga_peek_unchained_row(page, s.x0, y, w, out + (y - s.y0) * w);
}

// Drops the capture in progress and the shown scene; cs and the mask keep their state.
void capture_invalidate(void)
{
    cap.valid = 0;
    cap.state = 0;
    shown.valid = 0;
}

void capture_reset(void)
{
    capture_invalidate();
    cs = {};
    // A zeroed cs would mark page 0 as already flipped and a floor seen for page 0, so both
    // markers get their "none" values.
    cs.last_flip = NO_PAGE;
    cs.floor_page = -1;
    tex_reset();
}

uint64_t capture_last_world_us(void) { return cs.last_world_us; }

// Null unless capturing is on and a flip has made a completed capture the shown scene.
const Scene *p3d_scene(void) { return p3d.capturing && shown.valid ? &shown : nullptr; }

int64_t p3d_yaw_total(void) { return cs.yaw_total + p3d_yaw_pending; }

const uint8_t *p3d_mask(int *w, int *h)
{
    // Null until update_mask has run for a first shown frame.
    if (!cs.mask_w || !cs.mask_h)
        return nullptr;
    *w = cs.mask_w;
    *h = cs.mask_h;
    return mask_map;
}

// ---- turning --------------------------------------------------------------------------------

static int16_t unit(double v)
{
    // The engine's Q15 sine and cosine: 0.5 becomes 16384, and 1.0 (32768) is held at 32767 so it
    // cannot wrap to -32768.
    long r = std::lround(32768.0 * v);
    return (int16_t)(r > 32767 ? 32767 : r < -32767 ? -32767 : r);
}

static void apply_turn(void)
{
    // With nothing loaded the pending turn is kept for later.
    if (!p3d_yaw_pending || !p3d.loaded)
        return;
    int pending = p3d_yaw_pending;
    cs.yaw_total += pending;
    // The uint16 cast wraps the angle, e.g. FFF0h + 32 gives 0010h; the engine's sine and cosine
    // are then computed from that angle so they agree with it.
    uint16_t angle = (uint16_t)(p3d_var(DS_CAM_TH) + pending);
    double a = angle * TWO_PI / 65536.0;
    int16_t old_sin = p3d_var(DS_SIN), old_cos = p3d_var(DS_COS);
    int16_t s = unit(std::sin(a)), c = unit(std::cos(a));
    p3d_set_var(DS_CAM_TH, angle);
    p3d_set_var(DS_SIN, (uint16_t)s);
    p3d_set_var(DS_COS, (uint16_t)c);
    p3d_yaw_pending = 0;
    if (debug_level > 1)
        fprintf(stderr, "p3d: turn %d: angle %04X sin %d cos %d (engine %d %d)\n", pending, angle, s, c, old_sin,
                old_cos);
}

// ---- world start ---------------------------------------------------------------------------------

static void read_view(Scene &s)
{
    s.cam_x = p3d_var(DS_CAM_X);
    s.cam_y = p3d_var(DS_CAM_Y);
    s.cam_z = p3d_var(DS_CAM_Z);
    s.cam_th = (uint16_t)p3d_var(DS_CAM_TH);
    s.x0 = p3d_var(DS_VP_X0);
    s.x1 = p3d_var(DS_VP_X1);
    s.y0 = p3d_var(DS_VP_Y0);
    s.y1 = p3d_var(DS_VP_Y1);
    s.cx = p3d_var(DS_VP_CX);
    s.cy = p3d_var(DS_VP_CY);
    s.focal = p3d_var(DS_FOCAL);
    s.focal_v = p3d_var(DS_FOCAL_V);
    s.floor_z = p3d_var(DS_FLOOR_Z);
    // The shading table's segment variable made a linear address; 0 when the engine has no such
    // variable.
    s.table_addr = p3d.slot[DS_TBL_SEG] ? (int32_t)((uint32_t)(uint16_t)p3d_var(DS_TBL_SEG) << 4) : 0;
    // In low detail the focal length doubles and the centre's distance from x0 doubles with it: x0
    // 10 and cx 90 become cx 170.
    if (p3d.slot[DS_LOW_DETAIL] && p3d_var(DS_LOW_DETAIL)) {
        s.focal *= 2;
        s.cx = 2 * s.cx - s.x0;
    }
    // Iron Ledger has no fog or light variables read here: offset and cap 7FFFh, everything else
    // 0.
    if (p3d.engine == P3D_LEDGER) {
        s.fog_offset = 0x7FFF;
        s.fog_shift = 0;
        s.fog_push = 0;
        s.fog_cap = 0x7FFF;
        s.light_c1 = s.light_c2 = s.light_c3 = s.light_flash = 0;
    } else {
        s.fog_offset = p3d_var(DS_FOG_OFFSET);
        s.fog_shift = p3d_var(DS_FOG_SHIFT);
        s.fog_push = p3d.slot[DS_FOG_PUSH] ? p3d_var(DS_FOG_PUSH) : 0;
        s.fog_cap = p3d.slot[DS_FOG_CAP] ? p3d_var(DS_FOG_CAP) : 0x7FFF;
        s.light_c1 = p3d_var(DS_LIGHT_C1);
        s.light_c2 = p3d_var(DS_LIGHT_C2);
        s.light_c3 = p3d_var(DS_LIGHT_C3);
        s.light_flash = p3d_var(DS_LIGHT_FLASH);
    }
}

// Velocities in engine units per second from the previous capture; the int16 casts take
// differences across wraparound. turn_rate removes the mouse-look units applied in between, so
// only the engine's own turning remains. Example: cam_x 100 then 130 after 0.05 s gives vel_x 600.
static void motion(Scene &s, uint64_t now)
{
    s.vel_x = s.vel_y = s.turn_rate = s.step_z = s.step_time = 0;
    double t = cs.have_prev ? (double)(now - cs.prev_us) / 1e6 : 0;
    if (t > 0 && t < MAX_MOTION_S) {
        s.vel_x = (float)((int16_t)(s.cam_x - cs.prev_x) / t);
        s.vel_y = (float)((int16_t)(s.cam_y - cs.prev_y) / t);
        s.turn_rate = (float)((int16_t)((uint16_t)(s.cam_th - cs.prev_th) - (uint16_t)(cs.yaw_total - cs.prev_yaw)) / t);
        int dz = (int16_t)(s.cam_z - cs.prev_z);
        if (dz >= -MAX_STEP_Z && dz <= MAX_STEP_Z) {
            s.step_z = (float)dz;
            s.step_time = (float)t;
        }
    }
    // The previous values are updated even when the interval was out of range, so the next capture
    // measures from this one.
    cs.have_prev = 1;
    cs.prev_us = now;
    cs.prev_x = s.cam_x;
    cs.prev_y = s.cam_y;
    cs.prev_z = s.cam_z;
    cs.prev_th = s.cam_th;
    cs.prev_yaw = cs.yaw_total;
}

void hook_world(void)
{
    CaptureTimer timer{1};
    uint64_t now = timer.t0;
    // With a long-frame threshold set, a gap between world starts above it is reported.
    if (prof_long_ms > 0 && cs.last_world_us && now - cs.last_world_us > (uint64_t)prof_long_ms * 1000)
        fprintf(stderr, "[prof] long frame: %.0f ms (frame %u)\n", (double)(now - cs.last_world_us) / 1000.0,
                p3d_world_count);
    cs.world_open = 1;
    p3d_world_count++;
    prof_frames = p3d_world_count;
    cs.last_world_us = now;
    // Turns go in at the world start only until the first clear hook; after that hook_clear
    // applies them between frames.
    if (!cs.turn_between)
        apply_turn();
    // Without capturing the frame is still counted and turned; only the floor hooks' record is
    // dropped.
    if (!p3d.capturing) {
        cs.floor_seen = 0;
        return;
    }
    Scene &s = cap;
    s.valid = 0;
    s.state = 0;
    read_view(s);
    s.time_us = now;
    s.yaw_total = cs.yaw_total;
    motion(s, now);
    s.page = (uint16_t)p3d_var(DS_VP_PAGE);
    s.item_count = 0;
    s.weapon_x0 = s.weapon_y0 = WEAPON_EMPTY_LO;
    s.weapon_x1 = s.weapon_y1 = WEAPON_EMPTY_HI;
    s.floor_tex_addr = s.has_ceiling = s.ceil_tex_addr = s.ceil_z = 0;
    s.floor_key = s.ceil_key = 0;
    s.floor_param_a = s.floor_param_b = 0;
    // The floor and ceiling hooks recorded since the last world start are used only when they drew
    // into the page this frame draws into; a texture key of 0 drops that address.
    if (cs.floor_seen && cs.floor_page == s.page) {
        s.floor_tex_addr = cs.floor_tex;
        s.has_ceiling = cs.has_ceiling;
        s.ceil_tex_addr = cs.ceil_tex;
        s.ceil_z = cs.ceil_z;
        s.floor_param_a = cs.floor_a;
        s.floor_param_b = cs.floor_b;
        if (s.floor_tex_addr && !(s.floor_key = tex_key((uint32_t)s.floor_tex_addr, 0, 64, 128, 0)))
            s.floor_tex_addr = 0;
        if (s.ceil_tex_addr && !(s.ceil_key = tex_key((uint32_t)s.ceil_tex_addr, 0, 64, 128, 0)))
            s.ceil_tex_addr = 0;
    }
    // Cleared so the floor hooks that follow start a fresh record for the next world start.
    cs.floor_seen = 0;
    cs.floor_page = -1;
    s.rect_count = 0;
    s.rects = cap_rects;
    s.floor_uniform = s.ceil_uniform = 0;
    s.has_ground = 0;
    // With a view that does not fit, state stays 0: no items are taken and hook_clear does not
    // complete the capture.
    if (!view_ok(s))
        return;
    // The pixels before the world is drawn, compared later in update_mask against the world and
    // the shown frame.
    copy_view(s, (uint16_t)s.page, s.page_before);
    int16_t flags = p3d_var(DS_LEVEL_FLAGS);
    // The ground rows are read only when the engine has the no-ground variable, it is 0, and for
    // TORQUE the level's no-ground flag is clear.
    if (p3d.slot[DS_NO_GROUND] && !p3d_var(DS_NO_GROUND) &&
        (p3d.engine == P3D_LEDGER || !(flags & LEVEL_NO_GROUND_TORQUE))) {
        for (int y = 0; y < P3D_GROUND_H; y++)
            vga_peek_unchained_row(GROUND_OFFSET, 0, y, P3D_GROUND_W, s.ground + y * P3D_GROUND_W);
        s.has_ground = 1;
        // Animated levels step the phase to the next odd number (0, 1, 3, 5 ...), so a changing
        // odd value marks animation and 0 a still ground.
        cs.ground_phase = flags & LEVEL_ANIMATED ? (cs.ground_phase + 1) | 1 : 0;
    }
    s.ground_phase = cs.ground_phase;
    // Iron Ledger's planes come from ledger_floor; TORQUE takes them from the floor height and the
    // ceiling height found above.
    if (p3d.engine == P3D_LEDGER) {
        ledger_floor(s);
    } else {
        s.plane_floor_z = (float)s.floor_z;
        s.plane_ceil_z = (float)s.ceil_z;
    }
    s.state = 1;
}

// ---- world complete -------------------------------------------------------------------------------

void hook_clear(void)
{
    CaptureTimer timer{1};
    // Set once and kept until capture_reset, which moves turning from the world start to this
    // point.
    cs.turn_between = 1;
    if (cs.world_open) {
        cs.world_open = 0;
        // world_open makes the turn go in at most once per world, even if the clear runs again.
        apply_turn();
    }
    Scene &s = cap;
    // Completes only the capture begun at a world start for the page still being drawn.
    if (!p3d.capturing || s.state != 1 || s.page != (uint16_t)p3d_var(DS_VP_PAGE))
        return;
    copy_view(s, (uint16_t)s.page, s.world_image);
    // VGA writes are tracked from here to the flip, so the flip can tell which view pixels were
    // drawn over the finished world.
    vga_track_start();
    s.state = 2;
    s.valid = 1;
}

// ---- items -------------------------------------------------------------------------------------------

static int can_add(void)
{
    if (!p3d.capturing || cap.item_count >= P3D_MAX_ITEMS)
        return 0;
    // TORQUE items also count after the clear (state 2); Iron Ledger items only before its weapon
    // routine completes the world.
    return p3d.engine == P3D_LEDGER ? cap.state == 1 : cap.state > 0;
}

void hook_poly(void)
{
    if (!can_add())
        return;
    CaptureTimer timer;
    // The record: id word, shade at +2, vertex count at +4, then six-byte vertices (u, v, w) from
    // +8; arguments 2 to 5 give position and angle.
    uint32_t rec = arg_far(0);
    int n = mem16(rec + 4);
    if (n < 3 || n > P3D_POLY_MAX)
        return;
    double x = (int16_t)arg(2), y = (int16_t)arg(3), z = (int16_t)arg(4);
    // The vertices are rotated by the negated angle and moved to the position; a count outside
    // 3..16 drops the item.
    double a = -(double)arg(5) * TWO_PI / 65536.0;
    double ca = std::cos(a), sa = std::sin(a);
    SceneItem &it = cap.items[cap.item_count];
    it = {};
    it.kind = ITEM_POLY;
    it.flags = mem16(rec);
    it.colour = (uint8_t)mem16(rec + 2);
    it.poly.n = n;
    for (int i = 0; i < n; i++) {
        uint32_t v = rec + 8 + 6u * (uint32_t)i;
        double u = (int16_t)mem16(v), vv = (int16_t)mem16(v + 2), w = (int16_t)mem16(v + 4);
        it.poly.x[i] = (float)(x + u * ca - vv * sa);
        it.poly.y[i] = (float)(y + u * sa + vv * ca);
        it.poly.z[i] = (float)(z + w);
    }
    cap.item_count++;
}

// Each end point at depth 1 or more is projected to a column and rows and widens the weapon box;
// e.g. side 10 at depth 20 with focal 160 and cx 160 gives column 240.
static void widen_weapon(const SceneItem &it)
{
    const float ends[2][2] = {{it.panel.a_y, it.panel.a_x}, {it.panel.b_y, it.panel.b_x}};
    for (const auto &e : ends) {
        double d = e[1];
        if (d < 1)
            continue;
        int col = cap.cx + (int)std::floor(e[0] * cap.focal / d);
        int top = cap.cy + (int)std::floor(it.panel.z_top * cap.focal_v / d);
        int bottom = cap.cy + (int)std::ceil(it.panel.z_bottom * cap.focal_v / d);
        cap.weapon_x0 = std::min(cap.weapon_x0, col);
        cap.weapon_x1 = std::max(cap.weapon_x1, col);
        cap.weapon_y0 = std::min(cap.weapon_y0, std::min(top, bottom));
        cap.weapon_y1 = std::max(cap.weapon_y1, std::max(top, bottom));
    }
}

// A wall or sprite of the engine's drawing record; type -1 takes the
// record's own type byte.
static void capture_panel(int type)
{
    // The record: texture width and height, panel width and height, x, y, z, angle at +14, texture
    // far pointer at +10h, type at +14h, flags at +16h, colour at +18h, column table far pointer
    // at +1Ch.
    if (!can_add())
        return;
    CaptureTimer timer;
    uint32_t rec = arg_far(0);
    SceneItem it = {};
    it.kind = ITEM_PANEL;
    uint16_t raw_flags = mem16(rec + 0x16);
    it.type = (uint8_t)(type < 0 ? mem16(rec + 0x14) & 0xFF : type);
    if (p3d.engine == P3D_LEDGER) {
        it.style = raw_flags & 0x200 ? 0x21 : 0;
        it.flags = raw_flags & 0x3B;
    } else {
        it.style = (uint8_t)(raw_flags >> 8);
        // TORQUE keeps the flag bits of BFh and sets 40h from the engine's second-table flag.
        it.flags = (uint16_t)((raw_flags & 0xBF) | (raw_flags & p3d.torque_tbl2_flag ? 0x40 : 0));
        uint32_t second = arg_far(3);
        uint32_t data = (uint32_t)p3d.dseg << 4;
        // in_data marks a second record inside the 64 KB data segment; only these items widen the
        // weapon box.
        it.in_data = second >= data && second < data + 0x10000;
    }
    uint16_t tw = mem16(rec), th = mem16(rec + 2);
    double w = (int16_t)mem16(rec + 4), h = (int16_t)mem16(rec + 6);
    double x = (int16_t)mem16(rec + 8), y = (int16_t)mem16(rec + 10), z = (int16_t)mem16(rec + 12);
    uint16_t angle = mem16(rec + 14);
    // TORQUE walls with the vertex flag take their end points from the engine's vertex table; an
    // index at or beyond the count drops the item.
    if (p3d.engine == P3D_TORQUE && (raw_flags & TORQUE_VERTEX_FLAG)) {
        uint32_t second = arg_far(3);
        uint16_t i0 = mem16(second + 0x18), i1 = mem16(second + 0x1A);
        uint16_t nverts = (uint16_t)p3d_var(DS_NVERTS);
        if (i0 >= nverts || i1 >= nverts)
            return;
        // The variable is a far pointer to the table (four bytes before the count).
        uint32_t table = mem_far(LIN(p3d.dseg, p3d.slot[DS_VERTS]));
        it.panel.a_x = (float)(int16_t)mem16(table + VERTEX_BYTES * i0 + 4);
        it.panel.a_y = (float)(int16_t)mem16(table + VERTEX_BYTES * i0 + 6);
        it.panel.b_x = (float)(int16_t)mem16(table + VERTEX_BYTES * i1 + 4);
        it.panel.b_y = (float)(int16_t)mem16(table + VERTEX_BYTES * i1 + 6);
    } else {
        // Otherwise the ends lie half the width either side of the centre along the angle: angle 0
        // and width 64 give y - 32 and y + 32 at depth x.
        double a = angle * TWO_PI / 65536.0;
        double hc = w / 2 * std::cos(a), hs = w / 2 * std::sin(a);
        it.panel.a_y = (float)(y - hc);
        it.panel.a_x = (float)(x - hs);
        it.panel.b_y = (float)(y + hc);
        it.panel.b_x = (float)(x + hs);
    }
    // z grows downwards, so the top lies half the height above the centre.
    it.panel.z_top = (float)(z - h / 2);
    it.panel.z_bottom = (float)(z + h / 2);
    it.panel.record_addr = rec;
    it.panel.tex_addr = mem_far(rec + 0x10);
    // A non-zero segment word marks a column table; Iron Ledger's is flagged in bit 31.
    if (mem16(rec + 0x1E)) {
        it.panel.column_table = mem_far(rec + 0x1C);
        if (p3d.engine == P3D_LEDGER)
            it.panel.column_table |= 1u << FAR_TABLE_BIT;
    }
    it.panel.tex_w = tw;
    it.panel.tex_h = th;
    // One-colour items carry a colour and no texture size or key.
    if (it.type == 5) {
        it.colour = (uint8_t)mem16(rec + 0x18);
        if (p3d.engine == P3D_LEDGER)
            it.style = 0;
        it.panel.tex_w = it.panel.tex_h = 0;
    } else {
        uint32_t table = it.panel.column_table & ~(1u << FAR_TABLE_BIT);
        // force is passed when the texture or its column table lies at or above VGA_WINDOW; a key
        // of 0 drops the item.
        int force = it.panel.tex_addr >= VGA_WINDOW || (it.panel.column_table && table >= VGA_WINDOW);
        it.tex_key = tex_key(it.panel.tex_addr, it.panel.column_table, tw, th, force);
        if (!it.tex_key)
            return;
    }
    if (it.in_data)
        widen_weapon(it);
    cap.items[cap.item_count++] = it;
}

// Type 0 wall, type 5 one colour, or the record's own type.
void hook_dead(void) { capture_panel(0); }
void hook_sp5(void) { capture_panel(5); }
void hook_shaped(void) { capture_panel(-1); }

// ---- floor and ceiling ----------------------------------------------------------------------------------

void hook_floor(void)
{
    cs.floor_seen = 1;
    // Arguments: texture far pointer at 1, parameters at 3 and 4, page at 6, ceiling flag at 7.
    cs.floor_page = arg(6);
    cs.floor_tex = (int32_t)arg_far(1);
    cs.floor_a = (int16_t)arg(3);
    cs.floor_b = (int16_t)arg(4);
    cs.has_ceiling = arg(7) != 0;
    // The ceiling texture is 4096 bytes past the floor's, and its height is the floor mirrored
    // about the camera: cam_z 50 and floor 100 give 0.
    cs.ceil_tex = cs.floor_tex + 4096;
    cs.ceil_z = 2 * p3d_var(DS_CAM_Z) - p3d_var(DS_FLOOR_Z);
}

// Names only the floor; the ceiling fields keep what hook_ceiling_rw set.
void hook_floor_rw(void)
{
    cs.floor_seen = 1;
    cs.floor_page = arg(6);
    cs.floor_tex = (int32_t)arg_far(1);
    cs.floor_a = (int16_t)arg(3);
    cs.floor_b = (int16_t)arg(4);
}

void hook_ceiling_rw(void)
{
    cs.floor_seen = 1;
    cs.floor_page = arg(6);
    cs.ceil_tex = (int32_t)arg_far(1);
    cs.floor_a = (int16_t)arg(3);
    cs.floor_b = (int16_t)arg(4);
    cs.has_ceiling = 1;
    cs.ceil_z = p3d_var(DS_CEIL_Z);
}

// ---- the flip --------------------------------------------------------------------------------------------

// The border colour of a frame drawn around the view, or -1.
static int frame_colour(const uint8_t *g, int w, int h)
{
    // Counts the colours of the edge pixels: the winner must fill more than half of w + h, and at
    // least a third of each edge. For 100 x 50 that is 76 pixels, 34 per long edge and 17 per
    // short one.
    uint32_t count[256] = {}, edge[4][256] = {};
    auto take = [&](int x, int y, int e0, int e1) {
        uint8_t c = g[y * w + x];
        count[c]++;
        edge[e0][c]++;
        if (e1 >= 0)
            edge[e1][c]++;
    };
    // Each pixel of the four edges once; the corners count for both edges.
    for (int x = 0; x < w; x++) {
        take(x, 0, 0, x == 0 ? 2 : x == w - 1 ? 3 : -1);
        if (h > 1)
            take(x, h - 1, 1, x == 0 ? 2 : x == w - 1 ? 3 : -1);
    }
    for (int y = 1; y < h - 1; y++) {
        take(0, y, 2, -1);
        if (w > 1)
            take(w - 1, y, 3, -1);
    }
    // A view one row high or one column wide fills its missing opposite edge, so the per-edge test
    // can pass.
    if (h == 1)
        for (int x = 0; x < w; x++)
            edge[1][g[x]]++;
    if (w == 1)
        for (int y = 0; y < h; y++)
            edge[3][g[y * w]]++;
    // Ties go to the lowest colour.
    int best = 0;
    for (int c = 1; c < 256; c++)
        if (count[c] > count[best])
            best = c;
    if (2 * count[best] <= (uint32_t)(w + h))
        return -1;
    const int lens[4] = {w, w, h, h};
    for (int e = 0; e < 4; e++)
        if (3 * edge[e][best] < (uint32_t)lens[e])
            return -1;
    return best;
}

static void update_mask(const uint8_t *g)
{
    const Scene &s = shown;
    int w = view_w(s), h = view_h(s), n = w * h;
    // A new view size starts the mask over from this frame.
    if (w != cs.mask_w || h != cs.mask_h) {
        cs.mask_w = w;
        cs.mask_h = h;
        memset(mask_map, 0, sizeof mask_map);
        memset(mask_last, 0, sizeof mask_last);
        memset(mask_count, 0, sizeof mask_count);
        memset(bgm_count, 0, sizeof bgm_count);
        memcpy(bgm_last, s.page_before, (size_t)n);
        memcpy(mask_first, g, (size_t)n);
        cs.bg_moved = 0;
        cs.mask_th = s.cam_th;
    }
    int border = frame_colour(g, w, h);
    // The camera turned since the previous flip.
    int turning = s.cam_th != cs.mask_th;
    cs.mask_th = s.cam_th;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int i = y * w + x;
            // Only the band along the edges: the rows within it whole, the
            // others at both ends.
            if (y >= MASK_BAND && y < h - MASK_BAND && x == MASK_BAND && w - MASK_BAND > x) {
                memset(mask_map + i, 0, (size_t)(w - 2 * MASK_BAND));
                x = w - MASK_BAND - 1;
                continue;
            }
            uint8_t G = g[i], W = s.world_image[i], B = s.page_before[i];
            // Where the frame shows the world picture the pixel is not frame; a pixel that differs
            // and changed since the last or first frame starts at 1, else it counts up.
            if (G == W)
                mask_count[i] = 0;
            else if (G != mask_last[i] || G != mask_first[i])
                mask_count[i] = 1;
            else if (mask_count[i] < MASK_STABLE)
                mask_count[i]++;
            mask_last[i] = G;
            // A pixel found before the world that holds while the camera turns is counted as
            // frame; one that moves while turning sets bg_moved, which switches off the
            // border-colour test until the size changes.
            if (turning) {
                if (B == bgm_last[i]) {
                    if (bgm_count[i] < MASK_STABLE)
                        bgm_count[i]++;
                } else {
                    bgm_count[i] = 0;
                    cs.bg_moved = 1;
                }
            } else if (B != bgm_last[i]) {
                bgm_count[i] = 0;
            }
            bgm_last[i] = B;
            // A long-held pixel is frame; else one steady through turns counts where the frame
            // shows it; else the border colour decides until the backdrop has moved.
            if (mask_count[i] >= MASK_STABLE)
                mask_map[i] = 1;
            else if (bgm_count[i] >= MASK_STABLE)
                mask_map[i] = G == B;
            else if (!cs.bg_moved && border >= 0 && B == border)
                mask_map[i] = G == B;
            else
                mask_map[i] = 0;
        }
}

void p3d_on_flip(uint16_t start)
{
    // Acts only while diverted, and once per start address.
    if (!p3d.diverted || start == cs.last_flip)
        return;
    CaptureTimer timer;
    cs.last_flip = start;
    vga_track_stop();
    if (debug_level > 1)
        fprintf(stderr, "p3d: flip %04X (capture %s %04X, %d items)\n", start, cap.valid ? "valid" : "none",
                (unsigned)cap.page & 0xFFFF, cap.item_count);
    // A flip to any other page than the completed capture's clears the shown scene.
    if (!cap.valid || (uint16_t)cap.page != start) {
        shown.valid = 0;
        return;
    }
    // Copies the header and only the items in use; the rectangles go separately and the pointer is
    // rebound to shown_rects.
    memcpy(&shown, &cap, offsetof(Scene, items) + sizeof(SceneItem) * (size_t)cap.item_count);
    memcpy(shown_rects, cap_rects, sizeof(float) * 4 * (size_t)cap.rect_count);
    shown.rects = shown_rects;
    int w = view_w(shown), h = view_h(shown), written = 0;
    static uint8_t now_view[P3D_VIEW_PIXELS];
    copy_view(shown, start, now_view);
    for (int y = 0; y < h; y++)
        vga_written_unchained_row(start, shown.x0, shown.y0 + y, w, shown.raw_overwritten + y * w);
    for (int i = 0; i < w * h; i++)
        written += shown.raw_overwritten[i];
    // With more than half the view written over, e.g. 32001 of 64000 pixels, overwritten is left
    // all zero while raw_overwritten keeps what was tracked.
    if (2 * written > w * h)
        memset(shown.overwritten, 0, (size_t)(w * h));
    else
        memcpy(shown.overwritten, shown.raw_overwritten, (size_t)(w * h));
    update_mask(now_view);
    p3d_new_frame = 1;
    // The capture cannot be shown again; the next must be completed first.
    cap.valid = 0;
}

size_t p3d_scene_copy(Scene *out, float *rects)
{
    // out must hold the header and item_count items, rects rect_count x 4 floats; out's pointer is
    // rebound to rects.
    const Scene *s = p3d_scene();
    if (!s)
        return 0;
    size_t n = offsetof(Scene, items) + sizeof(SceneItem) * (size_t)s->item_count;
    memcpy(out, s, n);
    size_t r = sizeof(float) * 4 * (size_t)s->rect_count;
    memcpy(rects, s->rects, r);
    out->rects = rects;
    return n + r;
}

// ---- the report ----------------------------------------------------------------------------------------

void p3d_scene_report(FILE *f)
{
    // One header line, the ground phase, the planes and rectangles, the table, fog and light, then
    // one line per item with the vertices of polygons.
    const Scene *s = p3d_scene();
    if (!s) {
        fputs("no scene\n", f);
        return;
    }
    fprintf(f, "cam %d %d %d th %u  vp %d,%d-%d,%d c %d,%d focal %d/%d floor %d page %04X ceil %d tex %d,%d\n",
            s->cam_x, s->cam_y, s->cam_z, s->cam_th, s->x0, s->y0, s->x1, s->y1, s->cx, s->cy, s->focal, s->focal_v,
            s->floor_z, (unsigned)s->page & 0xFFFF, s->ceil_z, s->floor_tex_addr, s->ceil_tex_addr);
    fprintf(f, "ground phase %u\n", (unsigned)s->ground_phase);
    fprintf(f, "floor %d rects ground %d floor_on %d ceil_on %d floor_wz %.0f ceil_wz %.0f\n", s->rect_count,
            s->has_ground, s->floor_uniform, s->ceil_uniform, s->plane_floor_z, s->plane_ceil_z);
    for (int i = 0; i < s->rect_count; i++)
        fprintf(f, "  rect %.0f %.0f %.0f %.0f\n", s->rects[4 * i], s->rects[4 * i + 1], s->rects[4 * i + 2],
                s->rects[4 * i + 3]);
    fprintf(f, "tbl %05X fog off %d shift %d push %d cap %d light %u %u %u flash %u\n", (unsigned)s->table_addr,
            s->fog_offset, s->fog_shift, s->fog_push, s->fog_cap, (uint16_t)s->light_c1, (uint16_t)s->light_c2,
            (uint16_t)s->light_c3, (uint16_t)s->light_flash);
    for (int i = 0; i < s->item_count; i++) {
        const SceneItem &it = s->items[i];
        int panel = it.kind == ITEM_PANEL;
        fprintf(f, "%d %s sp%d w%d fl%02X li%02X a(%.0f,%.0f) b(%.0f,%.0f) z %.0f..%.0f art %05X raw %05X idx %05X "
                   "%ux%u np %d col %d\n",
                i, panel ? "panel" : "poly", it.type, it.in_data, it.flags, it.style, panel ? it.panel.a_y : 0.f,
                panel ? it.panel.a_x : 0.f, panel ? it.panel.b_y : 0.f, panel ? it.panel.b_x : 0.f,
                panel ? it.panel.z_top : 0.f, panel ? it.panel.z_bottom : 0.f, panel ? it.panel.tex_addr : 0,
                panel ? it.panel.record_addr : 0, panel ? it.panel.column_table : 0, panel ? it.panel.tex_w : 0,
                panel ? it.panel.tex_h : 0, panel ? 0 : it.poly.n, it.colour);
        if (!panel)
            for (int v = 0; v < it.poly.n; v++)
                fprintf(f, "   v (%.0f, %.0f, %.0f)\n", it.poly.y[v], it.poly.x[v], it.poly.z[v]);
    }
}
