// The OpenGL scene renderer: a captured Scene drawn again at the window's
// resolution, with the engine's shading table and palette applied in the
// fragment stage, its distance fog, wider views, pitch and the lead values
// that carry the camera on between engine frames.
#pragma once

#include "p3d/p3d.h"

#include <cstdint>

// Looks an OpenGL entry point up by its full name ("glGenTextures").
typedef void *(*Gl3dLookup)(const char *name);

// Loads the entry points, builds the programs and lookup textures; 0, or -1
// with a message on standard error. Runs on the thread that owns the context.
int gl3d_init(Gl3dLookup lookup);
int gl3d_ready(void);
void gl3d_set_lead(float lat, float dep, float yaw, float down);
// Draws the scene into the window rectangle view_* (pixels, y from the top)
// that the frame_w x frame_h frame occupies; frame_w 0: the rectangle is the
// 3D viewport itself. lead_left/right are extra frame columns beyond the
// view's edges, pitch in radians, palette 256 RGB triples; mask and table may
// be null.
void gl3d_render(const Scene *scene, int view_x, int view_y, int view_w, int view_h, int window_h, float lead_left,
                 float lead_right, float pitch, int frame_w, int frame_h, int smooth, const uint8_t *palette,
                 const uint8_t *mask, const uint8_t *table);
