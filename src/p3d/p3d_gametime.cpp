// The engine's game time paced by the real time of the display.
//
// The engine measures each frame by the timer ticks it counts into a ring of
// six bytes, one per frame, and turns the last frames' ticks into "avgtime",
// the game time one frame advances. At any frame rate but the one the game
// was tuned for, that measure is coarse and lags. The hook gives the engine,
// each frame, the time that really passed: either by filling the ring so
// that the engine's own formula yields it ("through its ticks"), or by
// writing the result after the engine's routine ("replaced"). The remainder
// that the engine's units cannot hold is carried into the next frame.
#include "p3d/p3d_state.h"

#include "machine/cpu.h"

#include <cmath>
#include <initializer_list>

constexpr int TICK_UNIT = 9;    // avgtime = 9 x ticks + 18 (through its ticks)
constexpr int TICK_BASE = 18;
constexpr long GT_MAX = 1500;
constexpr double GT_CARRY = 200;
constexpr long AVG_CAP_MARK = 512;

enum {
    RING_LEN = 6,
    SEARCH = 384,
    STD_SECOND_AT = 56,         // operands in the standard frame-time routine
    STD_AVG_AT = 62,
    INDEX_SEARCH = 128,
    OTHER_INDEX_AT = 6,
    OTHER_TIMES_SEARCH = 256,
    FLOOR_BELOW = 128,
};

constexpr double MAX_FRAME_S = 0.25;
constexpr double RATE_UNITS = 63.0;     // game time per tick of the measured rate
constexpr double RATE_BASE = 270.0;

static const char *const std_sig =
    "558BEC83EC04833E????007447813E????DC057E05B8DC05EB03A1????3D80007D05B88000EB10813E????DC057E05B8DC05EB03A1????"
    "A3????A1????A3????";
static const char *const other_sig = "C8040000FF06????833E????067506C706????00008B1E????C687????00";

static struct {
    int mode;                   // 0 off, 1 replaced, 2 through its ticks
    uint32_t routine;
    uint32_t return_to;         // replaced: the return address that marks the engine's call
    uint16_t avgtime, second, ring, index;
    int direct_index;
    uint16_t mask, floor;
    uint64_t last_us;
    double carry, rate;
    double acc_ticks, acc_s;
} gt;

void gametime_clear(void) { gt = {}; }
void gametime_off(void) { gt.mode = 0; }
int p3d_gametime_mode(void) { return gt.mode; }

static uint16_t word_at(const uint8_t *image, uint32_t off) { return (uint16_t)(image[off] | image[off + 1] << 8); }

static int64_t find(const uint8_t *image, uint32_t size, uint32_t from, uint32_t span,
                    std::initializer_list<int16_t> pattern)
{
    uint32_t to = from + span + (uint32_t)pattern.size() - 1;
    if (to > size)
        to = size;
    return p3d_find_bytes(image, size, from, to, pattern.begin(), (int)pattern.size());
}

void gametime_setup(const uint8_t *image, uint32_t size, P3dAddHook add_hook)
{
    gt = {};
    uint32_t h = p3d_find_sig(std_sig, image, 0, size);
    int other = 0;
    if (h) {
        uint32_t o = h - p3d.img_lo;
        gt.second = word_at(image, o + STD_SECOND_AT);
        gt.avgtime = word_at(image, o + STD_AVG_AT);
        int64_t at = find(image, size, o, INDEX_SEARCH, {0xA1, -1, -1, 0x25, -1, -1, 0xBB, 0x06, 0x00});
        if (at < 0)
            return;
        gt.index = word_at(image, (uint32_t)at + 1);
        gt.mask = word_at(image, (uint32_t)at + 4);
    } else {
        h = p3d_find_sig(other_sig, image, 0, size);
        if (!h)
            return;
        other = 1;
        uint32_t o = h - p3d.img_lo;
        gt.index = word_at(image, o + OTHER_INDEX_AT);
        gt.direct_index = 1;
        int64_t at = find(image, size, o, OTHER_TIMES_SEARCH, {0xA3, -1, -1, 0xA1, -1, -1, 0xA3, -1, -1});
        if (at < 0)
            return;
        gt.second = word_at(image, (uint32_t)at + 1);
        gt.avgtime = word_at(image, (uint32_t)at + 7);
    }
    uint32_t o = h - p3d.img_lo;
    int64_t ring = find(image, size, o, SEARCH, {0xC6, 0x87, -1, -1, 0x00});
    if (ring < 0)
        return;
    gt.ring = word_at(image, (uint32_t)ring + 2);
    // The floor: the first "cmp ax, v; jge" with v below 128, or "cmp dx, v; jge".
    uint32_t end = o + SEARCH < size ? o + SEARCH : size;
    for (uint32_t i = o; i < end && !gt.floor; i++) {
        if (image[i] == 0x3D && i + 3 < size && image[i + 3] == 0x7D && word_at(image, i + 1) < FLOOR_BELOW)
            gt.floor = word_at(image, i + 1);
        else if (image[i] == 0x83 && i + 3 < size && image[i + 1] == 0xFA && image[i + 3] == 0x7D)
            gt.floor = image[i + 2];
    }
    if (!gt.floor)
        return;

    const char *how;
    int64_t call = find(image, size, o, SEARCH,
                        {0xC7, 0x06, (int16_t)(gt.avgtime & 0xFF), (int16_t)(gt.avgtime >> 8), 0x00, 0x02, 0xB8,
                         0x00, 0x01, 0x50, 0x9A});
    uint32_t target = 0;
    if (call >= 0) {
        uint32_t c = (uint32_t)call + 10;
        if (c + 5 <= size) {
            target = LIN(word_at(image, c + 3), word_at(image, c + 1));
            uint32_t t = target - p3d.img_lo;
            if (target < p3d.img_lo || t + 5 > size || image[t] != 0x55 || image[t + 1] != 0x8B ||
                image[t + 2] != 0xEC || image[t + 3] != 0x56 || image[t + 4] != 0x57)
                target = 0;
            else
                gt.return_to = p3d.img_lo + c + 5;
        }
    }
    if (target && add_hook(target, hook_gametime_out, "random", 5) >= 0) {
        gt.mode = 1;
        gt.routine = target;
        how = "replaced";
    } else if (add_hook(h, hook_gametime_in, "avgtime", other ? 8 : 6) >= 0) {
        gt.mode = 2;
        gt.routine = h;
        how = "through its ticks";
    } else {
        return;
    }
    dbg("p3d: game time from the frame's real time (%s; avgtime %04X, ticks %04X, floor %d)\n", how, gt.avgtime,
        gt.ring, gt.floor);
}

// The ring byte k frames back.
static uint32_t ring_slot(int k)
{
    int d = (uint16_t)rd16(p3d.dseg, gt.index);
    int s = gt.direct_index ? d + 1 - k : (d & gt.mask) - k;
    s %= RING_LEN;
    if (s < 0)
        s += RING_LEN;
    return LIN(p3d.dseg, gt.ring) + (uint32_t)s;
}

// The game time this frame should advance, or a negative value when the
// engine's own measure stands.
static double gt_target(void)
{
    uint64_t now = host_ticks_us();
    double dt = gt.last_us ? (double)(now - gt.last_us) / 1e6 : 0;
    gt.last_us = now;
    gt.acc_ticks += rd8l(ring_slot(1));
    gt.acc_s += dt;
    if (gt.acc_s >= 1.0) {
        double rate = gt.acc_ticks / gt.acc_s;
        gt.rate = gt.rate > 0 ? 0.75 * gt.rate + 0.25 * rate : rate;
        gt.acc_ticks = 0;
        gt.acc_s = 0;
    }
    if (dt > 0 && dt <= MAX_FRAME_S && gt.rate > 0)
        return (gt.rate * RATE_UNITS + RATE_BASE) * dt;
    return -1;
}

static double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

void hook_gametime_in(void)
{
    if (gt.mode != 2)
        return;
    double target = gt_target();
    if (target < 0)
        return;
    double t = target + gt.carry;
    long c = std::lround(t / TICK_UNIT - 2);
    long cc = c < 0 ? 0 : c > 255 ? 255 : c;
    wr8l(ring_slot(1), 0);
    wr8l(ring_slot(2), 0);
    wr8l(ring_slot(3), (uint8_t)cc);
    double v = (double)(cc * TICK_UNIT + TICK_BASE);
    if (v < gt.floor)
        v = gt.floor;
    if (v > GT_MAX)
        v = GT_MAX;
    gt.carry = clampd(t - v, -GT_CARRY, GT_CARRY);
}

void hook_gametime_out(void)
{
    if (gt.mode != 1)
        return;
    uint32_t ret = LIN(rd16(SS, (uint16_t)(SP + 2)), rd16(SS, SP));
    if (ret != gt.return_to)
        return;
    double target = gt_target();
    if (target < 0)
        return;
    double t = target + gt.carry;
    long v = std::lround(t);
    v = v < 1 ? 1 : v > GT_MAX ? GT_MAX : v;
    gt.carry = clampd(t - (double)v, -GT_CARRY, GT_CARRY);
    wr16(p3d.dseg, gt.second, (uint16_t)v);
    uint16_t avg = rd16(p3d.dseg, gt.avgtime);
    wr16(p3d.dseg, gt.avgtime, (uint16_t)(avg == AVG_CAP_MARK && v > AVG_CAP_MARK ? AVG_CAP_MARK : v));
}
