// HUD cards: finding them in a frame (machine thread) and laying them out
// over the window (window thread).
#include "host/hud.h"

#include <cstdlib>
#include <cstring>

// VOTE_ROW0 is the first row used in the backdrop vote, and MIN_DIFFERENT is the fewest
// off-backdrop pixels that make a card. EDGE_STEP is the smallest difference in summed RGB that
// counts as an edge. MAX_W and MAX_H limit edge growth, and LEFT_REACH is how far left an
// over-wide card reaches instead.
enum {
    FRAME_W = 320,
    FRAME_H = 200,
    RUNNING_US = 150000,        // the engine counts as running within this of its last frame
    VOTE_ROW0 = 120,
    MIN_DIFFERENT = 12,
    EDGE_STEP = 90,
    GROW_PASSES = 400,
    MAX_W = 120,
    MAX_H = 50,
    LEFT_REACH = 49,
    KIND_FIXED = 0,
    KIND_BACKDROP = 2,
    ANCHOR_CENTRE = 2,
};

// Hold the last p3d_world_count seen and the time it changed. The engine counts as running while
// now is within RUNNING_US of that time.
static uint32_t last_world;
static uint64_t world_us;
// votes[b][f] counts the pixels where the backdrop has index b and the frame has f; each count
// stops at 65535.
static uint16_t votes[256][256];
static uint8_t backdrop_map[256];

static int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Maps each backdrop index to the frame index seen most often in its place, over rows 120 to 199
// only. On a tie b keeps itself if it shares the top count, otherwise the lowest such f wins. An
// index absent from those rows maps to itself.
static void build_backdrop_map(const uint8_t *indices, const uint8_t *backdrop)
{
    memset(votes, 0, sizeof votes);
    for (int i = VOTE_ROW0 * FRAME_W; i < FRAME_W * FRAME_H; i++) {
        uint16_t &v = votes[backdrop[i]][indices[i]];
        if (v < 65535)
            v++;
    }
    for (int b = 0; b < 256; b++) {
        int best = b;
        for (int f = 0; f < 256; f++)
            if (votes[b][f] > votes[b][best])
                best = f;
        backdrop_map[b] = (uint8_t)best;
    }
}

static int sum_rgb(uint32_t p)
{
    return (int)(p & 0xFF) + (int)(p >> 8 & 0xFF) + (int)(p >> 16 & 0xFF);
}

// An edge-detected card; 0 when the area holds at most one colour edge.
static int edge_card(const uint8_t *idx, const uint32_t *rgba, const Scene *s, const HudArea &a, HudCard *out)
{
    int ax0 = clampi(a.x0, 0, FRAME_W), ax1 = clampi(a.x1, 0, FRAME_W);
    int ay0 = clampi(a.y0, 0, FRAME_H), ay1 = clampi(a.y1, 0, FRAME_H);
    if (ax1 <= ax0 || ay1 <= ay0)
        return 0;
    // Counts right and down neighbours whose sums differ by more than EDGE_STEP. Black beside
    // white differs by 765 and counts; two greys 80 apart do not.
    int edges = 0;
    for (int y = ay0; y < ay1; y++)
        for (int x = ax0; x < ax1; x++) {
            int c = sum_rgb(rgba[y * FRAME_W + x]);
            if (x + 1 < ax1 && abs(c - sum_rgb(rgba[y * FRAME_W + x + 1])) > EDGE_STEP)
                edges++;
            if (y + 1 < ay1 && abs(c - sum_rgb(rgba[(y + 1) * FRAME_W + x])) > EDGE_STEP)
                edges++;
        }
    if (edges <= 1)
        return 0;
    int count[256] = {};
    for (int y = clampi(ay0 - 2, 0, FRAME_H); y < clampi(ay1 + 2, 0, FRAME_H); y++)
        for (int x = clampi(ax0 - 2, 0, FRAME_W); x < clampi(ax1 + 2, 0, FRAME_W); x++)
            count[idx[y * FRAME_W + x]]++;
    // bg is the commonest palette index in the area widened by two pixels, with ties going to the
    // lower index.
    int bg = 0;
    for (int i = 1; i < 256; i++)
        if (count[i] > count[bg])
            bg = i;
    auto in_view = [&](int x, int y) { return x >= s->x0 && x < s->x1 && y >= s->y0 && y < s->y1; };
    // Both return -1 when the line touches the 3D view. That fails every growth test below, so a
    // card never grows into the view.
    auto col_share = [&](int x, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            if (in_view(x, y))
                return -1;
            else
                n += idx[y * FRAME_W + x] == bg;
        return n;
    };
    auto row_share = [&](int y, int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; x++)
            if (in_view(x, y))
                return -1;
            else
                n += idx[y * FRAME_W + x] == bg;
        return n;
    };
    int x0 = ax0, x1 = ax1, y0 = ay0, y1 = ay1;
    // Grows one side at a time. A column joins when at least a tenth of its pixels are bg, and a
    // row joins when at least two fifths are. For a card 20 high a column needs 2 bg pixels; for
    // one 30 wide a row needs 12.
    for (int pass = 0; pass < GROW_PASSES; pass++) {
        int grew = 0;
        if (x1 - x0 < MAX_W && x0 > 0 && col_share(x0 - 1, y0, y1) * 10 >= (y1 - y0)) {
            x0--;
            grew = 1;
        }
        if (x1 - x0 < MAX_W && x1 < FRAME_W && col_share(x1, y0, y1) * 10 >= (y1 - y0)) {
            x1++;
            grew = 1;
        }
        if (y1 - y0 <= MAX_H && y0 > 0 && row_share(y0 - 1, x0, x1) * 5 >= 2 * (x1 - x0)) {
            y0--;
            grew = 1;
        }
        if (y1 - y0 <= MAX_H && y1 < FRAME_H && row_share(y1, x0, x1) * 5 >= 2 * (x1 - x0)) {
            y1++;
            grew = 1;
        }
        if (!grew)
            break;
    }
    // Growth that reached a limit is dropped for that axis. An over-wide card becomes the area
    // plus 49 pixels on the left and 2 on the right, and an over-tall one becomes the area plus 2
    // above and below. Otherwise the grown box gets a one-pixel margin.
    if (x1 - x0 >= MAX_W || y1 - y0 > MAX_H) {
        if (x1 - x0 >= MAX_W) {
            x0 = clampi(ax0 - LEFT_REACH, 0, FRAME_W);
            x1 = clampi(ax1 + 2, 0, FRAME_W);
        }
        if (y1 - y0 > MAX_H) {
            y0 = clampi(ay0 - 2, 0, FRAME_H);
            y1 = clampi(ay1 + 2, 0, FRAME_H);
        }
    } else {
        x0 = clampi(x0 - 1, 0, FRAME_W);
        y0 = clampi(y0 - 1, 0, FRAME_H);
        x1 = clampi(x1 + 1, 0, FRAME_W);
        y1 = clampi(y1 + 1, 0, FRAME_H);
    }
    *out = {(int16_t)x0, (int16_t)y0, (int16_t)x1, (int16_t)y1, 0, 0};
    return 1;
}

// Takes the bounding box of the pixels whose index differs from the mapped backdrop colour and
// needs at least MIN_DIFFERENT of them. The box gains one pixel above and to the left and three
// below and to the right, since x1 and y1 are exclusive.
static int backdrop_card(const uint8_t *idx, const uint8_t *backdrop, const HudArea &a, HudCard *out)
{
    int x0 = FRAME_W, y0 = FRAME_H, x1 = -1, y1 = -1, n = 0;
    for (int y = clampi(a.y0, 0, FRAME_H); y < clampi(a.y1, 0, FRAME_H); y++)
        for (int x = clampi(a.x0, 0, FRAME_W); x < clampi(a.x1, 0, FRAME_W); x++) {
            int i = y * FRAME_W + x;
            if (idx[i] == backdrop_map[backdrop[i]])
                continue;
            n++;
            x0 = x < x0 ? x : x0;
            x1 = x > x1 ? x : x1;
            y0 = y < y0 ? y : y0;
            y1 = y > y1 ? y : y1;
        }
    if (n < MIN_DIFFERENT)
        return 0;
    *out = {(int16_t)clampi(x0 - 1, 0, FRAME_W), (int16_t)clampi(y0 - 1, 0, FRAME_H),
            (int16_t)clampi(x1 + 1 + 2, 0, FRAME_W), (int16_t)clampi(y1 + 1 + 2, 0, FRAME_H), 0, 0};
    return 1;
}

int hud_cards(const uint8_t *indices, const uint32_t *rgba, int width, int height, const Scene *scene,
              HudCard *cards, uint64_t now)
{
    // The change time is tracked before the size check, so it stays current on frames of other
    // sizes.
    uint32_t world = p3d_world_count;
    if (world != last_world) {
        last_world = world;
        world_us = now;
    }
    if (width != FRAME_W || height != FRAME_H || !scene)
        return 0;
    HudArea areas[P3D_MAX_HUD];
    int n_areas = p3d_hud_areas(areas);
    int running = now - world_us <= RUNNING_US;
    int n = 0, mapped = 0;
    // fixed[k] marks cards from fixed areas. These never absorb another card, and a fixed area
    // never merges into one.
    uint8_t fixed[HUD_MAX_CARDS] = {};
    const uint8_t *backdrop = p3d_backdrop();
    for (int i = 0; i < n_areas && n < HUD_MAX_CARDS; i++) {
        const HudArea &a = areas[i];
        if (a.frozen_only && running)
            continue;
        HudCard c{};
        if (a.kind == KIND_FIXED) {
            c = {a.x0, a.y0, a.x1, a.y1, 0, 0};
        } else if (a.kind == KIND_BACKDROP) {
            if (!backdrop)
                continue;
            if (!mapped) {
                build_backdrop_map(indices, backdrop);
                mapped = 1;
            }
            if (!backdrop_card(indices, backdrop, a, &c))
                continue;
        } else if (!edge_card(indices, rgba, scene, a, &c)) {
            continue;
        }
        c.anchor = a.anchor;
        c.frozen_only = a.frozen_only;
        int merged = 0;
        // A card that overlaps an earlier non-fixed card widens the first such card to cover both.
        // That earlier card keeps its own anchor and frozen_only.
        for (int k = 0; a.kind != KIND_FIXED && k < n && !merged; k++) {
            HudCard &e = cards[k];
            if (fixed[k] || !(c.x0 < e.x1 && e.x0 < c.x1 && c.y0 < e.y1 && e.y0 < c.y1))
                continue;
            e.x0 = c.x0 < e.x0 ? c.x0 : e.x0;
            e.y0 = c.y0 < e.y0 ? c.y0 : e.y0;
            e.x1 = c.x1 > e.x1 ? c.x1 : e.x1;
            e.y1 = c.y1 > e.y1 ? c.y1 : e.y1;
            merged = 1;
        }
        if (!merged) {
            fixed[n] = a.kind == KIND_FIXED;
            cards[n++] = c;
        }
    }
    return n;
}

int hud_layout(const HudCard *cards, int count, int mode, float scale, int W, int H, HudPlace *places, int *order)
{
    // kx scales frame columns and ky scales frame rows. At scale 1 in a window 600 high, kx is 2.5
    // and ky is 3.
    float kx = scale * (float)H / 240.0f, ky = scale * (float)H / 200.0f;
    // The frozen-only cards at the bottom: the spans that others move above.
    float span_x0[HUD_MAX_CARDS], span_x1[HUD_MAX_CARDS], span_h[HUD_MAX_CARDS];
    int spans = 0;
    HudPlace at[HUD_MAX_CARDS];
    for (int i = 0; i < count; i++) {
        const HudCard &c = cards[i];
        float w = (float)(c.x1 - c.x0) * kx, h = (float)(c.y1 - c.y0) * ky, x, y;
        int mid = (c.x0 + c.x1) / 2;
        // A card with a positive anchor or a midpoint above 213 keeps its distance from the right
        // edge; with x0 250 and kx 2.5 it sits 175 pixels from that edge. A midpoint below 107
        // keeps its distance from the left edge, and one in between keeps its distance from the
        // centre.
        if (c.anchor == ANCHOR_CENTRE)
            x = ((float)W - w) / 2;
        else if (c.anchor < 0)
            x = 2 * kx;
        else if (c.anchor > 0 || mid > 213)
            x = (float)W - (float)(FRAME_W - c.x0) * kx;
        else if (mid < 107)
            x = (float)c.x0 * kx;
        else
            x = (float)(c.x0 - 160) * kx + (float)W / 2;
        // Cards in the top half keep their scaled top. The others sit at the window's bottom,
        // raised 2ky unless they reach the frame's last row.
        if (c.anchor == ANCHOR_CENTRE)
            y = ky;
        else if (c.y0 + c.y1 < FRAME_H)
            y = (float)c.y0 * ky;
        else
            y = (float)H - h - (c.y1 <= FRAME_H - 1 ? 2 * ky : 0);
        at[i] = {x, y, w, h};
        // Bottom frozen-only cards mark spans, each as tall as its card plus ky, for the others to
        // move above. With mode 0 no spans are kept.
        if (c.frozen_only && c.y0 + c.y1 >= FRAME_H && mode != 0 && spans < HUD_MAX_CARDS) {
            span_x0[spans] = x;
            span_x1[spans] = x + w;
            span_h[spans++] = h + ky;
        }
    }
    float next_x = 2 * kx, raise = 0, tallest = 0, highest_span = 0;
    for (int k = 0; k < spans; k++)
        highest_span = span_h[k] > highest_span ? span_h[k] : highest_span;
    // Handles bottom cards that are neither frozen-only nor centred. Left-half ones are packed
    // rightwards 3kx apart. One that would pass 30% of the width, and is not first in its row,
    // starts a new row raised by the tallest card plus 3ky. All of them sit above the highest
    // span. A right-half card moves up by the height of the first span it overlaps.
    for (int i = 0; i < count; i++) {
        const HudCard &c = cards[i];
        HudPlace &p = at[i];
        if (c.frozen_only || c.y0 + c.y1 < FRAME_H || c.anchor == ANCHOR_CENTRE)
            continue;
        if (p.x < (float)W / 2) {
            p.x = p.x > next_x ? p.x : next_x;
            if (p.x + p.w > 0.3f * (float)W && next_x > 2 * kx) {
                raise += 3 * ky + tallest;
                tallest = 0;
                p.x = 2 * kx;
            }
            next_x = p.x + p.w + 3 * kx;
            tallest = p.h > tallest ? p.h : tallest;
            p.y -= raise + highest_span;
        } else {
            for (int k = 0; k < spans; k++)
                if (p.x < span_x1[k] && span_x0[k] < p.x + p.w) {
                    p.y -= span_h[k];
                    break;
                }
        }
    }
    int n = 0;
    // Cards that are not frozen-only come first and frozen-only ones after, so the latter are
    // drawn on top. Mode 2 gives only the frozen-only cards.
    for (int pass = 0; pass < 2; pass++) {
        int frozen = pass == 1;
        if (mode == 2 && !frozen)
            continue;
        for (int i = 0; i < count; i++)
            if (!!cards[i].frozen_only == frozen) {
                places[n] = at[i];
                order[n++] = i;
            }
    }
    return n;
}
