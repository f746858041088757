// The 3D half of presentation: the engine's scene in the snapshot, the
// frame's alpha against it, and drawing the scene under the frame.
#pragma once

#include "host/window.h"

#include <SDL3/SDL_opengl.h>

// The snapshot's scene, rectangle, mask and table buffers; 0 when out of memory.
int present3d_alloc(Snap *s);
// Machine thread: attaches the shown scene to a snapshot whose pixels and
// size are filled, clearing the alpha of the view's world pixels; 1 when
// the snapshot carries a scene.
int present3d_pack(Snap *s, uint64_t now);

// The steps of packing, on a frame's colour indices (idx, fw pixels a row)
// against a scene whose view rectangle lies inside the frame; mask is the
// static-frame mask (HUD-less modes) or null.
// The 3D test: -1 when the frame is no longer the 3D view (the engine is
// stale and 5 % or more of the view is unexplained), else the new ghosting
// flag (on above 15 % unexplained, off again below 5 %).
int present3d_classify(const uint8_t *idx, int fw, const Scene *sc, const uint8_t *mask, int stale, int ghosting);
// Clears the alpha of the view's pixels where the world shows through (the
// weapon box keeps only what crosses it); the number of opaque view pixels.
int present3d_alpha(uint32_t *rgba, const uint8_t *idx, int fw, const Scene *sc, const uint8_t *mask, int ghosting);
// Continues each column's overlay into the masked rows at the view's bottom
// by reflecting it.
void present3d_reflect(uint32_t *rgba, int fw, int fh, const Scene *sc, const uint8_t *mask);
// Remembers the HUD of a 320 x 200 3D frame (once per engine frame).
void present3d_hud_ref(const uint8_t *idx, int fw, int fh, const Scene *sc, uint32_t world);
void present3d_hud_forget(void);
// A frame that is no longer the 3D view: whether it keeps the HUD
// remembered, and its ambient colours (the snapshot's pixels and size are
// filled).
void present3d_ambient(Snap *s, const uint8_t *idx);

// Window thread: with a scene, draws it and the frame texture over it into
// the 4:3 view (vx, vy, vw, vh, window pixels) or the wide-screen layout;
// a frame after 3D play with its ambient colours behind it; 0 otherwise
// (nothing drawn). The time until the scene is drawn goes to the 3D
// view's profile sum (t: when the last sum was taken).
int present3d_draw(Snap *s, int W, int H, float vx, float vy, float vw, float vh, GLuint tex, uint64_t *t);
// The wide-screen layout's mouse mapping (window points to frame fractions);
// 0 when the last frame was not drawn wide.
int present3d_map(float x, float y, double *fx, double *fy);
