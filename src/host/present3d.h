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
// Window thread: with a scene, draws it and the frame texture over it into
// the 4:3 view (vx, vy, vw, vh, window pixels) or the wide-screen layout; 0
// without a scene (nothing drawn).
int present3d_draw(Snap *s, int W, int H, float vx, float vy, float vw, float vh, GLuint tex);
// The wide-screen layout's mouse mapping (window points to frame fractions);
// 0 when the last frame was not drawn wide.
int present3d_map(float x, float y, double *fx, double *fy);
