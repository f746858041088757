// The game engine integration: recognising the toolkit's 3D engine (TORQUE
// in its standard and reworked builds, Iron Ledger) in a loaded program by
// byte signatures, hooking its routines, capturing the scene it draws for the
// OpenGL renderer, the texture store, the HUD areas, and pacing the engine's
// game time against the display.
#pragma once

#include "machine/hle.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum {
    P3D_MAX_ITEMS = 1024,
    P3D_MAX_HOOKS = 12,
    P3D_MAX_HUD = 16,
    P3D_MAX_RECTS = 8192,
    P3D_VIEW_MAX_W = 320,
    P3D_VIEW_MAX_H = 200,
    P3D_VIEW_PIXELS = P3D_VIEW_MAX_W * P3D_VIEW_MAX_H,
    P3D_GROUND_W = 320,
    P3D_GROUND_H = 57,
    P3D_POLY_MAX = 16,          // vertices of a polygon item
    P3D_TABLE_BYTES = 8192,     // the engine's 256 x 32 shading table
    P3D_TEX_SLOTS = 8192,
};

enum P3dEngine { P3D_TORQUE = 0, P3D_LEDGER = 1 };

// Offsets of the engine's variables in its data segment (0: no such variable).
enum DsSlot {
    DS_LOW_DETAIL, DS_LEVEL_FLAGS, DS_NO_GROUND, DS_NVERTS, DS_VERTS, DS_TBL_SEG, DS_FLOOR_Z,
    DS_FOCAL_V, DS_FOCAL, DS_VP_CY, DS_VP_CX, DS_VP_Y0, DS_VP_Y1, DS_VP_X0, DS_VP_X1, DS_VP_PAGE,
    DS_COS, DS_SIN, DS_CAM_TH, DS_CAM_Z, DS_CAM_Y, DS_CAM_X, DS_LIGHT_C3, DS_LIGHT_C2, DS_LIGHT_C1,
    DS_LIGHT_FLASH, DS_FOG_CAP, DS_FOG_OFFSET, DS_FOG_SHIFT, DS_FOG_PUSH, DS_CEIL_Z,
    DS_COUNT
};

// A rectangle of a 320 x 200 frame that may hold a piece of the HUD.
struct HudArea {
    int16_t x0, y0, x1, y1;     // x1, y1 exclusive
    uint8_t kind;               // 0 fixed, 2 compared against the backdrop, else edge-detected
    int8_t anchor;
    uint8_t frozen_only;        // shown only while the engine draws no frames
};

enum SceneItemKind : uint8_t { ITEM_PANEL = 0, ITEM_POLY = 1 };

struct SceneItem {
    uint8_t kind;               // ITEM_PANEL: wall or sprite; ITEM_POLY: polygon
    uint8_t in_data;            // the second record lies in the engine's data (weapon items)
    uint8_t type;               // 0 wall, 5 one colour, else the record's own type
    uint8_t style;
    uint16_t flags;             // polygons: the record's id word
    union {
        struct {
            float a_y, a_x, b_y, b_x;   // end points 0 and 1 (side, depth)
            float z_top, z_bottom;      // z grows downwards
            uint32_t record_addr, tex_addr;
            uint32_t column_table;      // bit 31: a table of far pointers
            uint16_t tex_w, tex_h;
        } panel;
        struct {
            int32_t n;                  // 3..16
            float y[P3D_POLY_MAX], x[P3D_POLY_MAX], z[P3D_POLY_MAX];
        } poly;
    };
    uint8_t colour;             // one-colour items' colour, polygons' shade
    uint64_t tex_key;           // 0 for polygons and one-colour items
};

// One captured frame of the engine's 3D view, in the engine's view
// coordinates (x depth ahead, y to the side, z down).
struct Scene {
    int32_t valid;
    int32_t page;
    int16_t cam_x, cam_y, cam_z;
    uint16_t cam_th;            // 65536 units per turn
    uint64_t time_us;
    int64_t yaw_total;
    float vel_x, vel_y, turn_rate, step_z, step_time;
    int32_t x0, y0, x1, y1;     // the view; x1, y1 exclusive
    int32_t cx, cy, focal, focal_v;
    int32_t floor_z;
    int32_t floor_tex_addr, has_ceiling, ceil_tex_addr, ceil_z;
    uint64_t floor_key, ceil_key;
    int32_t floor_param_a, floor_param_b;
    int32_t table_addr;
    int32_t fog_offset, fog_shift, fog_push, fog_cap;
    int16_t light_c1, light_c2, light_c3, light_flash;
    int32_t rect_count;
    float *rects;               // x0, y0, x1, y1 per floor rectangle
    float plane_floor_z, plane_ceil_z;
    int32_t floor_uniform, ceil_uniform;
    uint8_t floor_colour, ceil_colour;
    int32_t has_ground;
    int32_t ground_phase;
    uint8_t ground[P3D_GROUND_W * P3D_GROUND_H];
    int32_t state;              // 0 idle, 1 world started, 2 world complete
    uint8_t page_before[P3D_VIEW_PIXELS];
    uint8_t world_image[P3D_VIEW_PIXELS];
    uint8_t overwritten[P3D_VIEW_PIXELS];
    uint8_t raw_overwritten[P3D_VIEW_PIXELS];
    int32_t weapon_x0, weapon_y0, weapon_x1, weapon_y1;
    int32_t item_count;
    SceneItem items[P3D_MAX_ITEMS];
};

// What recognition found, for diagnostics and tests.
struct P3dHook {
    uint32_t linear;            // the routine
    HleFn fn;
    const char *name;
    int prologue;               // bytes the trampoline runs again
    uint16_t caller_seg;        // the code segment that calls the routine
    int recompiled;
    uint16_t stub;              // offset of the trampoline in segment F000h
    uint8_t orig[5];            // the routine's first bytes before patching
};

extern int p3d_enabled;         // the 3D view is drawn again (start-up)
extern int p3d_input;           // the modern controls want the hooks
extern uint32_t p3d_world_count;
extern int p3d_yaw_pending;
extern uint64_t p3d_capture_us;  // host time spent capturing, for profiles

// ---- recognition and hooks ----------------------------------------------------
void p3d_reset(void);
void p3d_on_load(const char *name, uint16_t load_segment, uint32_t image_size, uint32_t crc);
void p3d_on_unload(uint32_t low, uint32_t high);
void p3d_toggle(void);
int p3d_running(void);
double p3d_set_engine_fps(double fps);
int p3d_engine_div(void);
int p3d_pickup_key(void);

int p3d_hooks(const P3dHook **out);     // the hook list and its length
int p3d_engine(void);                   // P3dEngine, -1 when nothing is hooked
int p3d_rework(void);
uint16_t p3d_dseg(void);
uint16_t p3d_slot(int slot);            // a DS_* offset
int p3d_gametime_mode(void);            // 0 off, 1 replaced, 2 through its ticks

// ---- scene capture ------------------------------------------------------------------
const Scene *p3d_scene(void);
const uint8_t *p3d_mask(int *width, int *height);
int p3d_hud_areas(HudArea *out);
const uint8_t *p3d_backdrop(void);
int64_t p3d_yaw_total(void);
void p3d_on_flip(uint16_t start_address);
// The "scene" report of the test driver.
void p3d_scene_report(FILE *f);
// Copies the shown scene (header, planes, the items in use and the floor
// rectangles into rects) as a snapshot keeps it; the bytes copied, 0 without
// a scene.
size_t p3d_scene_copy(Scene *out, float *rects);

// ---- texture store (insertions hold host_tex_lock, as the renderer does while it reads) --------------------------------------------------------------------
uint64_t tex_key(uint32_t address, uint32_t column_table, int width, int height, int force);
int p3d_decode(uint32_t address, uint32_t column_table, int width, int height, uint8_t *out);
int p3d_tex_get(uint64_t key, int *width, int *height, const uint8_t **pixels);
int p3d_tex_count(void);

// ---- digests ------------------------------------------------------------------------------
uint32_t fnv1a32(const uint8_t *data, uint32_t size, uint32_t h);
uint64_t fnv1a64(const uint8_t *data, uint32_t size, uint64_t h);
enum : uint32_t { FNV32_BASIS = 2166136261u };
enum : uint64_t { FNV64_BASIS = 14695981039346656037ull };
