// HUD cards: the pieces of a 320 x 200 game screen's HUD that carry
// information, found in each frame and laid over the window's edges when the
// 3D view fills the whole window (the HUD-less layout).
#pragma once

#include "p3d/p3d.h"

#include <cstdint>

enum { HUD_MAX_CARDS = 16 };

struct HudCard {
    int16_t x0, y0, x1, y1;     // frame pixels, x1 and y1 exclusive
    int16_t anchor;
    int16_t frozen_only;
};

// Machine thread: the cards of a frame (indices and RGBA, width x height)
// against the shown scene; 0 unless the frame is 320 x 200.
int hud_cards(const uint8_t *indices, const uint32_t *rgba, int width, int height, const Scene *scene,
              HudCard *cards, uint64_t now);

// Where a card goes in a W x H window: its rectangle in window pixels (y down).
struct HudPlace {
    float x, y, w, h;
};
// Lays the cards out for hud_mode (1 all, 2 only frozen-only ones) and
// scale; the number placed, in drawing order (order[i] is the card index).
int hud_layout(const HudCard *cards, int count, int mode, float scale, int W, int H, HudPlace *places, int *order);
