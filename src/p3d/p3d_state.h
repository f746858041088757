// What the engine integration's files share: the recognised engine, its data
// layout, the hook functions and the parts of the capture that recognition
// starts and stops.
#pragma once

#include "p3d/p3d.h"

enum : uint32_t {
    P3D_MEM_END = 0x110000,     // linear addresses stop here
    P3D_MEM_LAST = 0x10FFFF,
};

struct P3dEngineState {
    int loaded;                 // an engine is recognised and hooked
    int diverted;               // its routines are patched
    int capturing;              // the scene is captured
    int engine;                 // P3dEngine
    int torque_rework;
    uint16_t torque_vp_cy;
    uint16_t torque_tbl2_flag;
    uint16_t dseg;
    uint16_t slot[DS_COUNT];
    uint16_t ledger_extra[5];   // Iron Ledger: shape tables, list head, added offset, list segment
    int ledger_layout;          // Iron Ledger: which of the two layouts
    uint32_t img_lo, img_hi;
};

extern P3dEngineState p3d;

// A word of the engine's data through a slot; 0 without the slot.
int16_t p3d_var(int slot);
void p3d_set_var(int slot, uint16_t v);

// The capture (p3d_capture.cpp).
void hook_world(void);
void hook_clear(void);
void hook_poly(void);
void hook_dead(void);
void hook_shaped(void);
void hook_sp5(void);
void hook_floor(void);
void hook_floor_rw(void);
void hook_ceiling_rw(void);
void capture_reset(void);           // scenes, mask, turns and floor state forgotten
void capture_invalidate(void);      // both scenes invalid
uint64_t capture_last_world_us(void);

// The Iron Ledger floor rebuilt from the object list's walls (p3d_floor.cpp).
void ledger_floor(Scene &s);
void ledger_floor_reset(void);

// Forgets every stored texture (p3d_tex.cpp).
void tex_reset(void);

// Game time (p3d_gametime.cpp).
void hook_gametime_in(void);
void hook_gametime_out(void);
void gametime_clear(void);
// Finds the frame-time routine in the image; adds its hook through add_hook.
using P3dAddHook = int (*)(uint32_t linear, HleFn fn, const char *name, int prologue);
void gametime_setup(const uint8_t *image, uint32_t size, P3dAddHook add_hook);
void gametime_off(void);

// HUD areas and backdrop (p3d_hud.cpp).
void hud_layout(void);
void hud_forget(void);

// Searching the image.
uint32_t p3d_find_sig(const char *sig, const uint8_t *image, uint32_t from, uint32_t to);
// The first occurrence of pattern (with -1 as a wildcard) in image[from, to).
int64_t p3d_find_bytes(const uint8_t *image, uint32_t size, uint32_t from, uint32_t to,
                       const int16_t *pattern, int n);
