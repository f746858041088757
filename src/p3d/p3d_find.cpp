// Recognising the engine in a loaded image and hooking its routines.
//
// Every image the loader brings in is searched for the engine's routines by
// byte signatures: first the eight TORQUE routines (each with the reworked
// build's alternative), then, when TORQUE is not there, the four Iron
// Ledger routines. Operands of the code found next to the signatures give
// the data segment, the viewport centre, the lighting and fog variables and,
// for the reworked build, the ceiling height; the rest of the data layout
// comes from the built-in layouts or the game list. Each hooked routine's
// first bytes become a far jump to a trampoline in the BIOS segment that runs
// the hook, then the displaced bytes, then jumps back into the routine.
#include "p3d/p3d_state.h"

#include "devices/vga.h"
#include "launcher/gamelist.h"
#include "machine/cpu.h"
#include "recomp/recomp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

// Shared engine state: the recognisers fill its data segment, slots and engine kind, p3d_var and
// p3d_set_var read and write the game's variables through it, and p3d_reset clears it.
P3dEngineState p3d;
// p3d_on_load goes ahead when either this or p3d_enabled is nonzero, so the engine is recognised
// and hooked for input alone, with capturing left at p3d_enabled.
int p3d_input;

enum : uint32_t {
    REFERENCE_CRC = 0x1843EA68,     // the build torque_reference describes
    SIG_MAX = 160,                  // bytes of a signature
    US_PER_S = 1000000,
    ENGINE_IDLE_US = 300000,        // no frame for this long: menus run at the display rate
};

enum : uint16_t {
    REFERENCE_VP_CY = 0xFD,
    DEFAULT_TBL2_FLAG = 64,
    STUB_SEG = 0xF000,
};

enum {
    OP_FAR_CALL = 0x9A,
    OP_FAR_JMP = 0xEA,
    FAR_CALL_BYTES = 5,
    PATCH_BYTES = 5,
    // One drawer offset, 18 slots and five capture offsets: 1 + 18 + 5 = 24 values in each
    // ledger_layouts row.
    LEDGER_LAYOUT_VALUES = 24,
    LEDGER_CALLS = 6,
    VP_CY_SEARCH = 64,          // bytes searched from the reworked floor routine
    CEIL_Z_SEARCH = 96,
    DSEG_SEARCH = 128,
    TBL2_SEARCH = 2304,
    LIGHT_RUN_START = 20,       // the run of variable loads in the spans routine
    PICKUP_KEY_STANDARD = 23,
    PICKUP_KEY_REWORKED = 28,
};

// Used by p3d_set_engine_fps when neither VRK_ENGINE_FPS nor a positive argument gives a rate.
constexpr double DEFAULT_ENGINE_FPS = 17.5;

// ---- tables --------------------------------------------------------------------

struct EngineSig {
    const char *name;
    const char *sig;
    const char *rework;         // the reworked build's form, or null
};

// recognise_torque keeps one address per entry in at[], indexed by these names in the order of
// sigs.
enum { SIG_FLOOR, SIG_DEADWALL, SIG_SHAPED, SIG_SPECIES5, SIG_POLYGON, SIG_WORLD, SIG_CLEAR, SIG_SPANS, SIG_COUNT };

// A routine is found by its sig, else by its rework form; only a rework match for the floor
// routine sets torque_rework, while for the others the rework form is just an alternative.
static const EngineSig sigs[SIG_COUNT] = {
    {"floor", "558BEC83EC3E5657A1????8946D08B46068BD89A????????",
     "558BEC83EC3E56578B46068BD89A????????8946CC8BC39A????????8946CE6633C0A1????668946E6A1"},
    {"deadwall",
     "558BEC81EC9E005657C45E06268B7704268B7F0803FF8BD703D6781C9090268B470A03C08BC82BCE3BCA7D0C909003C6F7DA3BC2"
     "7F0890905F5E8BE55DCB268B570A9A????????73EF8CC08ED88CD08EC0",
     nullptr},
    {"shaped", "558BEC81ECA8005657C45E06268B7704268B7F0803FF8BD7", "558BEC81ECB2005657C45E06268B7704268B7F0803FF8BD7"},
    {"species5",
     "558BEC81EC9E005657C45E06268B7704268B7F0803FF8BD703D6781C9090268B470A03C08BC82BCE3BCA7D0C909003C6F7DA3BC2"
     "7F0890905F5E8BE55DCB268B570A9A????????73EF268B471889468C",
     nullptr},
    {"polygon", "558BEC81EC80005657C746CA0000C45E06268B0F894ED633F6", nullptr},
    {"world", "558BEC81EC0A045657A1????8986F6FB33C08946FEA3????A3????A3????813E????FFFF",
     "558BEC81EC0A0456579A????????813E????FFFF7503"},
    {"clear", "C41E????26C747020080C706????????BB????83EB1426C70700006626C7470400000080",
     "C41E????26C747020080C706????????A1????BB????83EB14"},
    {"spans", "558BEC83EC2C56571EA1????8946FCC746FEFFFFA1????8946", "558BEC83EC3856571EA1????0306????488946FC"},
};

// These have no reworked forms, and all four must match for recognise_ledger to go on.
static const char *const ledger_world_sig = "558BEC81EC0A045657A1????8986F6FB";
static const char *const ledger_weapon_sig = "558BEC83EC04A1????B108D3F88946FE";
static const char *const ledger_drawer_sig = "558BEC83EC0656571E8B7606C45E0A33";
static const char *const ledger_polygon_sig = "558BEC81EC80005657C746CA0000C45E06268B07";

// The order of the slots in a game-list layout and in torque_reference.
static const int layout_order[ENGINE_LAYOUT_SLOTS] = {
    DS_CAM_X, DS_CAM_Y, DS_CAM_Z, DS_CAM_TH, DS_SIN, DS_COS, DS_VP_PAGE, DS_VP_X1, DS_VP_X0, DS_VP_Y1, DS_VP_Y0,
    DS_VP_CX, DS_VP_CY, DS_FOCAL, DS_FOCAL_V, DS_FLOOR_Z, DS_TBL_SEG, DS_VERTS, DS_NVERTS, DS_NO_GROUND,
    DS_LEVEL_FLAGS,
};

// Offsets in the data segment, in layout_order order; entry 12 is DS_VP_CY, 0xFD, which equals
// REFERENCE_VP_CY and is the entry compared with the viewport centre found in the code.
static const uint16_t torque_reference[ENGINE_LAYOUT_SLOTS] = {
    0x141, 0x143, 0x145, 0x147, 0x1CF, 0x1D1, 0xF1, 0xF3, 0xF5, 0xF7, 0xF9,
    0xFB, 0xFD, 0x107, 0x109, 0x2ED, 0x1E9, 0x1DB, 0x1DF, 0x1B3, 0x43D,
};

// Iron Ledger: the drawer's offset, 18 slots, then five offsets of the capture.
static const int ledger_order[18] = {
    DS_CAM_X, DS_CAM_Y, DS_CAM_Z, DS_CAM_TH, DS_SIN, DS_COS, DS_VP_PAGE, DS_VP_X1, DS_VP_X0,
    DS_VP_Y1, DS_VP_Y0, DS_VP_CX, DS_VP_CY, DS_FOCAL, DS_FOCAL_V, DS_LOW_DETAIL, DS_NO_GROUND, DS_LEVEL_FLAGS,
};

// Column 0 is added to the drawer's address as a 16-bit value before each call position: for
// layout 1, 0x1BC + 0xFFC6 wraps to 0x182 (386), so the first wall call sits where the probe found
// the far call, as 0x1BC (444) does for layout 0.
static const uint16_t ledger_layouts[2][LEDGER_LAYOUT_VALUES] = {
    {0, 0x139, 0x13B, 0x13D, 0x13F, 0x1B3, 0x1B5, 0xE9, 0xEB, 0xED, 0xEF, 0xF1, 0xF3,
     0xF5, 0xFF, 0x101, 0x15B, 0x18F, 0x379, 0xC7A, 0xC8E, 0x4D46, 0x4D48, 0x4D4A},
    {0xFFC6, 0x135, 0x137, 0x139, 0x13B, 0x199, 0x19B, 0x568C, 0xE7, 0xE9, 0xEB, 0xED, 0xEF,
     0xF1, 0xFB, 0xFD, 0x157, 0x17B, 0x373, 0x12BE, 0x12D2, 0x537C, 0x537E, 0x5380},
};

// Where each layout's drawer makes its far call: position of the call, of
// the B8 (mov ax, data) and of the 8E D8 (mov ds, ax) before it.
static const uint16_t ledger_layout_probe[2][3] = {{444, 439, 442}, {386, 381, 384}};

struct LedgerCall {
    uint16_t pos;
    // The code uses 0, 1 and 5; any value other than 0 or 5 gets hook_shaped.
    int kind;                   // 0 wall, 5 species 5, else shaped
    const char *name;
};

static const LedgerCall ledger_calls[LEDGER_CALLS] = {
    {0x1BC, 0, "wall"}, {0x1DA, 1, "shaped"}, {0x21A, 5, "species5"},
    {0x235, 0, "wall (far)"}, {0x24F, 1, "shaped (far)"}, {0x28A, 5, "species5 (far)"},
};

// The displacement of each variable the spans routine copies to its frame.
static const struct {
    uint8_t disp;
    int slot;
} light_slots[] = {
    {0xDA, DS_LIGHT_FLASH}, {0xDC, DS_LIGHT_C3}, {0xDE, DS_LIGHT_C2}, {0xE0, DS_LIGHT_C1},
    {0xE4, DS_FOG_PUSH}, {0xE6, DS_FOG_SHIFT}, {0xE8, DS_FOG_OFFSET}, {0xEA, DS_FOG_CAP},
};

// ---- state -------------------------------------------------------------------------

static struct {
    std::vector<uint8_t> image;     // a copy of the image being recognised
    P3dHook hooks[P3D_MAX_HOOKS];
    int nhooks;
    // install rebuilds the trampolines only when this key, stub_load or the hook count differ from
    // the current ones; p3d_reset sets it to -1 to force a rebuild.
    int stubs_made;                 // torque_rework + 2 x engine of the stub set, -1: none
    uint16_t stub_load;
    // BIOS-segment offsets of the trampolines, one per hook and in the same order as hooks.
    uint16_t stubs[P3D_MAX_HOOKS];
    int nstubs;
    double engine_fps;
    const char *name;
} fs = {{}, {}, 0, -1, 0, {}, 0, DEFAULT_ENGINE_FPS, nullptr};

int16_t p3d_var(int slot)
{
    // An offset of 0 means the variable was not located: reads give 0 and p3d_set_var drops
    // writes.
    uint16_t off = p3d.slot[slot];
    return off ? (int16_t)rd16(p3d.dseg, off) : 0;
}

void p3d_set_var(int slot, uint16_t v)
{
    if (uint16_t off = p3d.slot[slot])
        wr16(p3d.dseg, off, v);
}

// ---- searching ------------------------------------------------------------------------

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Parses a signature into bytes with -1 for "??"; returns the length.
static int parse_sig(const char *sig, int16_t *out)
{
    int n = 0;
    for (const char *p = sig; p[0] && p[1] && n < (int)SIG_MAX; p += 2) {
        if (p[0] == '?' && p[1] == '?') {
            out[n++] = -1;
            continue;
        }
        int hi = hex_digit(p[0]), lo = hex_digit(p[1]);
        if (hi < 0 || lo < 0)
            break;
        out[n++] = (int16_t)(hi << 4 | lo);
    }
    return n;
}

int64_t p3d_find_bytes(const uint8_t *image, uint32_t size, uint32_t from, uint32_t to,
                       const int16_t *pattern, int n)
{
    // The first byte must be concrete because memchr looks for it; an empty pattern, a range past
    // size or a range shorter than the pattern finds nothing.
    if (n <= 0 || pattern[0] < 0 || to > size || from >= to || to - from < (uint32_t)n)
        return -1;
    const uint8_t first = (uint8_t)pattern[0];
    for (uint32_t a = from; a + (uint32_t)n <= to; a++) {
        // The length limits memchr to starts where the whole pattern still fits: with to = 100 and
        // n = 10 it covers starts a..90.
        const void *hit = memchr(image + a, first, to - (uint32_t)n + 1 - a);
        if (!hit)
            return -1;
        a = (uint32_t)((const uint8_t *)hit - image);
        // Byte 0 already matched through memchr; after a mismatch the loop's a++ resumes one byte
        // past this start.
        int k = 1;
        while (k < n && (pattern[k] < 0 || image[a + k] == (uint8_t)pattern[k]))
            k++;
        if (k == n)
            return a;
    }
    return -1;
}

// The lowest linear address in from..to (offsets into the image) where the
// signature matches, or 0.
uint32_t p3d_find_sig(const char *sig, const uint8_t *image, uint32_t from, uint32_t to)
{
    int16_t pat[SIG_MAX];
    int n = parse_sig(sig, pat);
    // Passing to as the size bounds the search by to; the image offset found becomes a linear
    // address by adding img_lo.
    int64_t at = p3d_find_bytes(image, to, from, to, pat, n);
    return at < 0 ? 0 : p3d.img_lo + (uint32_t)at;
}

static uint32_t image_size(void) { return (uint32_t)fs.image.size(); }

static uint32_t off_of(uint32_t linear) { return linear - p3d.img_lo; }

static int in_image(uint32_t linear, uint32_t n)
{
    // img_hi is exclusive, so an n-byte read must end at or below it.
    return linear >= p3d.img_lo && linear + n <= p3d.img_hi;
}

static uint16_t img_word(uint32_t linear)
{
    // Reads outside the image give 0, the same value the callers treat as not found.
    if (!in_image(linear, 2))
        return 0;
    const uint8_t *p = fs.image.data() + off_of(linear);
    return (uint16_t)(p[0] | p[1] << 8);
}

static uint8_t img_byte(uint32_t linear)
{
    return in_image(linear, 1) ? fs.image[off_of(linear)] : 0;
}

static uint32_t find_sig_all(const char *sig)
{
    return p3d_find_sig(sig, fs.image.data(), 0, image_size());
}

// The first match of a byte pattern ("?" entries = -1) starting within
// [linear, linear + span); the pattern's linear address, or 0.
static uint32_t find_near(uint32_t linear, uint32_t span, std::initializer_list<int16_t> pattern)
{
    if (!in_image(linear, 1))
        return 0;
    uint32_t from = off_of(linear);
    // The end is extended by the pattern length less one so a match starting at the last position
    // in the span still fits: span 64 with a 5-byte pattern searches from..from+68.
    uint32_t to = from + span + (uint32_t)pattern.size() - 1;
    if (to > image_size())
        to = image_size();
    int64_t at = p3d_find_bytes(fs.image.data(), image_size(), from, to, pattern.begin(), (int)pattern.size());
    return at < 0 ? 0 : p3d.img_lo + (uint32_t)at;
}

// ---- the hook list ---------------------------------------------------------------------

static int add_hook(uint32_t linear, HleFn fn, const char *name, int prologue)
{
    if (fs.nhooks >= P3D_MAX_HOOKS || !in_image(linear, (uint32_t)(prologue > PATCH_BYTES ? prologue : PATCH_BYTES)))
        return -1;
    for (int i = 0; i < fs.nhooks; i++)
        if (fs.hooks[i].linear == linear)
            return -1;
    P3dHook &h = fs.hooks[fs.nhooks++];
    h = {};
    h.linear = linear;
    h.fn = fn;
    h.name = name;
    h.prologue = prologue;
    return fs.nhooks - 1;
}

static void drop_hook(int i)
{
    // Later hooks move down one place in order, so a caller walking the list must revisit index i.
    memmove(&fs.hooks[i], &fs.hooks[i + 1], sizeof(P3dHook) * (size_t)(fs.nhooks - i - 1));
    fs.nhooks--;
}

// The code segment of the first far call to the routine, or 0.
static uint16_t caller_of(uint32_t linear)
{
    const uint8_t *b = fs.image.data();
    uint32_t n = image_size();
    for (uint32_t i = 0; i + FAR_CALL_BYTES <= n; i++) {
        if (b[i] != OP_FAR_CALL)
            continue;
        uint16_t o = (uint16_t)(b[i + 1] | b[i + 2] << 8), s = (uint16_t)(b[i + 3] | b[i + 4] << 8);
        if (s && LIN(s, o) == linear)
            return s;
    }
    return 0;
}

// For a routine reached in other ways: the segment of the far call target
// with the highest address not above it, whose segment starts within 64 KB
// below it.
static uint16_t segment_below(uint32_t linear)
{
    const uint8_t *b = fs.image.data();
    uint32_t n = image_size(), best = 0;
    uint16_t seg = 0;
    for (uint32_t i = 0; i + FAR_CALL_BYTES <= n; i++) {
        if (b[i] != OP_FAR_CALL)
            continue;
        uint16_t o = (uint16_t)(b[i + 1] | b[i + 2] << 8), s = (uint16_t)(b[i + 3] | b[i + 4] << 8);
        uint32_t t = LIN(s, o), base = (uint32_t)s << 4;
        if (s && t <= linear && t >= best && base <= linear && linear - base < 0x10000) {
            best = t;
            seg = s;
        }
    }
    return seg;
}

// ---- TORQUE -------------------------------------------------------------------------------

static int recognise_torque(const char *name, uint32_t crc)
{
    uint32_t at[SIG_COUNT];
    p3d.torque_rework = 0;
    for (int i = 0; i < SIG_COUNT; i++) {
        at[i] = find_sig_all(sigs[i].sig);
        if (!at[i] && sigs[i].rework) {
            at[i] = find_sig_all(sigs[i].rework);
            if (at[i] && i == SIG_FLOOR)
                p3d.torque_rework = 1;
        }
        if (!at[i])
            return 0;
    }
    uint32_t ceiling = 0;
    for (int s = 0; s < DS_COUNT; s++)
        p3d.slot[s] = 0;
    if (!p3d.torque_rework) {
        p3d.torque_vp_cy = img_word(at[SIG_FLOOR] + 9);
    } else {
        // The second match of the reworked floor signature, searched from one byte past the first,
        // is hooked as the ceiling routine.
        ceiling = p3d_find_sig(sigs[SIG_FLOOR].rework, fs.image.data(), off_of(at[SIG_FLOOR]) + 1, image_size());
        if (!ceiling)
            return 0;
        uint32_t a = find_near(at[SIG_FLOOR], VP_CY_SEARCH, {0xA1, -1, -1, 0x05, 0x03, 0x00});
        if (!a)
            return 0;
        // The viewport centre is the word at offset 1 of the pattern found within 64 bytes of the
        // floor routine.
        p3d.torque_vp_cy = img_word(a + 1);
        uint32_t c = find_near(ceiling, CEIL_Z_SEARCH, {0x66, 0x0F, 0xBF, 0x06, -1, -1});
        if (!c)
            return 0;
        p3d.slot[DS_CEIL_Z] = img_word(c + 4);
    }
    // The word after the B8 near the shaped routine is taken as the data segment, as in the Iron
    // Ledger probe.
    uint32_t d = find_near(at[SIG_SHAPED], DSEG_SEARCH, {0xB8, -1, -1, 0x8E, 0xD8});
    if (!d)
        return 0;
    p3d.dseg = img_word(d + 1);

    p3d.torque_tbl2_flag = DEFAULT_TBL2_FLAG;
    // Without this pattern within 2304 bytes of the spans routine, the flag stays 64; otherwise it
    // is the pattern's immediate word.
    if (uint32_t t = find_near(at[SIG_SPANS], TBL2_SEARCH, {0xF7, 0x44, 0x12, -1, -1, 0x74}))
        p3d.torque_tbl2_flag = img_word(t + 3);
    // Walks 6-byte loads from offset 20 of the spans routine while each has the matched shape;
    // img_byte gives 0 outside the image, which ends the walk.
    for (uint32_t p = at[SIG_SPANS] + LIGHT_RUN_START; img_byte(p) == 0xA1 && img_byte(p + 3) == 0x89 &&
                                                         img_byte(p + 4) == 0x46 && in_image(p, 6);
         p += 6) {
        for (const auto &ls : light_slots)
            if (ls.disp == img_byte(p + 5))
                p3d.slot[ls.slot] = img_word(p + 1);
    }
    // Only the fog offset and shift are required; the other lighting slots may stay 0.
    if (!p3d.slot[DS_FOG_OFFSET] || !p3d.slot[DS_FOG_SHIFT])
        return 0;

    // The layout: by checksum, from the game list, or the reference one; the
    // viewport centre found in the code must agree with it.
    uint16_t layout[ENGINE_LAYOUT_SLOTS];
    int ok;
    // A build not in the game list falls back to the reference layout and is accepted only if its
    // code has the reference viewport centre 0xFD.
    if (crc == REFERENCE_CRC) {
        memcpy(layout, torque_reference, sizeof layout);
        ok = p3d.torque_vp_cy == REFERENCE_VP_CY;
    } else if (gamelist_engine_layout(crc, layout)) {
        ok = layout[12] == p3d.torque_vp_cy;
    } else {
        memcpy(layout, torque_reference, sizeof layout);
        ok = p3d.torque_vp_cy == REFERENCE_VP_CY;
    }
    if (!ok) {
        dbg("p3d: %s: TORQUE engine build %08X with an unknown data layout (see tools/recomp/dsport): not hooked\n",
            name, crc);
        return -1;
    }
    // The layout is written after the lighting, fog and ceiling slots, which it does not name, so
    // those found in the code survive.
    for (int i = 0; i < ENGINE_LAYOUT_SLOTS; i++)
        p3d.slot[layout_order[i]] = layout[i];
    p3d.slot[DS_LOW_DETAIL] = 0;

    // The prologue counts are the bytes copied into each trampoline, at least the 5 the far jump
    // overwrites; the return values of add_hook are not checked.
    fs.nhooks = 0;
    add_hook(at[SIG_FLOOR], p3d.torque_rework ? hook_floor_rw : hook_floor, "floor", 6);
    add_hook(at[SIG_DEADWALL], hook_dead, "deadwall", 7);
    add_hook(at[SIG_SHAPED], hook_shaped, "shaped", 7);
    add_hook(at[SIG_SPECIES5], hook_sp5, "species5", 7);
    add_hook(at[SIG_POLYGON], hook_poly, "polygon", 7);
    add_hook(at[SIG_WORLD], hook_world, "world", 7);
    add_hook(at[SIG_CLEAR], hook_clear, "clear", 10);
    if (p3d.torque_rework)
        add_hook(ceiling, hook_ceiling_rw, "ceiling", 6);
    p3d.engine = P3D_TORQUE;
    return 1;
}

// ---- Iron Ledger ------------------------------------------------------------------------------

static int recognise_ledger(void)
{
    uint32_t world = find_sig_all(ledger_world_sig), weapon = find_sig_all(ledger_weapon_sig);
    uint32_t drawer = find_sig_all(ledger_drawer_sig), polygon = find_sig_all(ledger_polygon_sig);
    if (!world || !weapon || !drawer || !polygon)
        return 0;
    int layout = -1;
    // The first layout whose probe shows a far call with the B8 and 8E D8 before it is chosen.
    for (int l = 0; l < 2 && layout < 0; l++) {
        const uint16_t *p = ledger_layout_probe[l];
        if (img_byte(drawer + p[0]) == OP_FAR_CALL && img_byte(drawer + p[1]) == 0xB8 &&
            img_byte(drawer + p[2]) == 0x8E && img_byte(drawer + p[2] + 1) == 0xD8)
            layout = l;
    }
    if (layout < 0)
        return 0;
    const uint16_t *lv = ledger_layouts[layout];
    // The call is at p[0] and the B8 at p[0] - 5, so its operand word is at p[0] - 4.
    p3d.dseg = img_word(drawer + ledger_layout_probe[layout][0] - 4);

    fs.nhooks = 0;
    add_hook(world, hook_world, "world", 7);
    add_hook(weapon, hook_clear, "weapon", 6);
    add_hook(polygon, hook_poly, "polygon", 7);
    for (const LedgerCall &c : ledger_calls) {
        uint32_t at = drawer + (uint16_t)(lv[0] + c.pos);
        if (img_byte(at) != OP_FAR_CALL)
            return fs.nhooks = 0;
        // The far call's operand is offset at +1 and segment at +3.
        uint32_t target = LIN(img_word(at + 3), img_word(at + 1));
        if (!in_image(target, 6) || img_byte(target) != 0x55 || img_byte(target + 1) != 0x8B ||
            img_byte(target + 2) != 0xEC || img_byte(target + 4) != 0xEC)
            return fs.nhooks = 0;
        int prologue;
        // The byte at +3 decides the prologue: 0x81 gives 7 bytes, 0x83 gives 6, anything else
        // rejects the build.
        if (img_byte(target + 3) == 0x81)
            prologue = 7;
        else if (img_byte(target + 3) == 0x83)
            prologue = 6;
        else
            return fs.nhooks = 0;
        HleFn fn = c.kind == 0 ? hook_dead : c.kind == 5 ? hook_sp5 : hook_shaped;
        add_hook(target, fn, c.name, prologue);
    }
    // Slots are cleared only after all six calls check out, then filled from the chosen row.
    for (int s = 0; s < DS_COUNT; s++)
        p3d.slot[s] = 0;
    for (int i = 0; i < 18; i++)
        p3d.slot[ledger_order[i]] = lv[1 + i];
    for (int i = 0; i < 5; i++)
        p3d.ledger_extra[i] = lv[19 + i];
    p3d.engine = P3D_LEDGER;
    p3d.ledger_layout = layout;
    p3d.torque_rework = 0;
    return 1;
}

// ---- loading and unloading ----------------------------------------------------------------------

static void install(uint16_t load_segment)
{
    // Rebuilding only on a changed key, load segment or hook count lets a program loaded again at
    // the same place reuse its trampolines.
    int set = p3d.torque_rework + 2 * p3d.engine;
    if (set != fs.stubs_made || load_segment != fs.stub_load || fs.nstubs != fs.nhooks) {
        for (int i = 0; i < fs.nhooks; i++) {
            P3dHook &h = fs.hooks[i];
            uint8_t orig[32];
            for (int k = 0; k < h.prologue; k++)
                orig[k] = img_byte(h.linear + (uint32_t)k);
            // The return point is the first byte after the prologue as an offset in the caller's
            // segment: 0x12345 with prologue 7 and caller 0x1200 gives 0x34C.
            uint16_t back = (uint16_t)(h.linear + (uint32_t)h.prologue - ((uint32_t)h.caller_seg << 4));
            fs.stubs[i] = hle_add_trampoline(h.fn, h.name, orig, h.prologue, h.caller_seg, back);
        }
        fs.nstubs = fs.nhooks;
        fs.stubs_made = set;
        fs.stub_load = load_segment;
    }
    p3d.loaded = 1;
    p3d.diverted = 0;
    p3d.capturing = p3d_enabled;
    // A routine that recompiled code runs is hooked at its entry; the
    // interpreter's routines jump to their trampolines.
    for (int i = 0; i < fs.nhooks; i++) {
        P3dHook &h = fs.hooks[i];
        h.stub = fs.stubs[i];
        // The five bytes in memory are saved in orig before they are overwritten.
        for (int k = 0; k < PATCH_BYTES; k++)
            h.orig[k] = rd8l(h.linear + (uint32_t)k);
        // A routine that recompiled code runs gets an rc_hook_set entry instead, and its memory is
        // left unpatched.
        if (h.recompiled) {
            rc_hook_set(h.linear, h.fn);
            continue;
        }
        // A far jump to F000:stub, the trampoline in the BIOS segment.
        const uint8_t jump[PATCH_BYTES] = {OP_FAR_JMP, (uint8_t)h.stub, (uint8_t)(h.stub >> 8), (uint8_t)STUB_SEG,
                                           (uint8_t)(STUB_SEG >> 8)};
        for (int k = 0; k < PATCH_BYTES; k++)
            wr8l(h.linear + (uint32_t)k, jump[k]);
    }
    p3d.diverted = 1;
    capture_invalidate();
}

void p3d_on_load(const char *name, uint16_t load_segment, uint32_t size, uint32_t crc)
{
    if (!p3d_enabled && !p3d_input)
        return;
    // The image is clamped to P3D_MEM_END, which also covers an end that wraps below the start.
    uint32_t lo = (uint32_t)load_segment << 4;
    uint32_t hi = lo + size;
    if (lo >= P3D_MEM_END)
        return;
    if (hi > P3D_MEM_END || hi < lo)
        hi = P3D_MEM_END;
    // A program loaded while another engine is hooked replaces it only when
    // it is an engine itself.
    P3dEngineState keep = p3d;
    P3dHook keep_hooks[P3D_MAX_HOOKS];
    int keep_n = fs.nhooks;
    memcpy(keep_hooks, fs.hooks, sizeof keep_hooks);
    auto restore = [&] {
        p3d = keep;
        fs.nhooks = keep_n;
        memcpy(fs.hooks, keep_hooks, sizeof keep_hooks);
    };

    p3d.img_lo = lo;
    p3d.img_hi = hi;
    fs.image.resize(hi - lo);
    for (uint32_t i = 0; i < hi - lo; i++)
        fs.image[i] = rd8l(lo + i);
    fs.name = name;

    // A result of -1 skips Iron Ledger and restores the earlier state.
    int r = recognise_torque(name, crc);
    if (r == 0)
        r = recognise_ledger();
    if (r <= 0) {
        restore();
        return;
    }
    gametime_clear();
    const char *gt = getenv("VRK_GAMETIME");
    char *end = nullptr;
    // Game-time hooks are skipped only when VRK_GAMETIME is an integer 0 with nothing after it:
    // "0" skips them, while unset, "0x" or "1" keep them.
    long gt_value = gt ? strtol(gt, &end, 10) : 1;
    if (!(gt && end != gt && *end == 0 && gt_value == 0))
        gametime_setup(fs.image.data(), image_size(), add_hook);
    hud_layout();

    // Each hook needs a segment to return through, one holding the routine with its prologue end
    // within 64 KB; without one a game-time hook is dropped and game time is switched off, while
    // any other hook abandons the whole load.
    for (int i = 0; i < fs.nhooks; i++) {
        P3dHook &h = fs.hooks[i];
        uint16_t s = caller_of(h.linear);
        int gametime = h.fn == hook_gametime_in || h.fn == hook_gametime_out;
        if (!s && h.fn == hook_gametime_in)
            s = segment_below(h.linear);
        if (s && (h.linear < ((uint32_t)s << 4) || h.linear + (uint32_t)h.prologue - ((uint32_t)s << 4) > 0xFFFF))
            s = 0;
        if (!s && gametime) {
            dbg("p3d: %s: no caller found, game time as the engine has it\n", h.name);
            gametime_off();
            drop_hook(i--);
            continue;
        }
        if (!s) {
            dbg("p3d: %s: no caller found\n", h.name);
            restore();
            return;
        }
        h.caller_seg = s;
        h.recompiled = rec_enabled && rec_lookup(h.linear) != nullptr;
    }
    install(load_segment);
    const char *variant = p3d.engine == P3D_LEDGER ? "Iron Ledger" : p3d.torque_rework ? "reworked TORQUE" : "TORQUE";
    int recompiled = 0;
    for (int i = 0; i < fs.nhooks; i++)
        recompiled += fs.hooks[i].recompiled;
    dbg("p3d: %s (CRC %08X) at %04X, data %04X: %s engine hooked%s (%d of %d hooks in recompiled code)\n", name, crc,
        load_segment, p3d.dseg, variant, p3d.capturing ? ", 3D view captured for OpenGL" : " for mouse look", recompiled,
        fs.nhooks);
}

// Only a freed range that holds the hooked image's start unhooks it; the code in memory is left as
// it is.
void p3d_on_unload(uint32_t low, uint32_t high)
{
    if (!p3d.loaded || p3d.img_lo < low || p3d.img_lo >= high)
        return;
    p3d.loaded = 0;
    p3d.diverted = 0;
    p3d.capturing = 0;
    fs.nhooks = 0;
    rc_hook_clear_all();
    gametime_off();
    hud_forget();
    capture_invalidate();
}

static int engine_div_hook(void) { return p3d_engine_div(); }

// stubs_made = -1 forces install to build new trampolines on the next load.
void p3d_reset(void)
{
    rc_hook_clear_all();
    p3d = {};
    fs.nhooks = 0;
    fs.nstubs = 0;
    fs.stubs_made = -1;
    fs.stub_load = 0;
    fs.image.clear();
    p3d_world_count = 0;
    p3d_yaw_pending = 0;
    p3d_new_frame = 0;
    gametime_clear();
    hud_forget();
    capture_reset();
    ledger_floor_reset();
    vga_set_engine_div(engine_div_hook);
}

// Switching happens only while an engine is hooked and p3d_enabled is set.
void p3d_toggle(void)
{
    if (!p3d.loaded || !p3d_enabled)
        return;
    p3d.capturing = !p3d.capturing;
    capture_invalidate();
}

int p3d_running(void) { return p3d.loaded; }

// VRK_ENGINE_FPS overrides the argument whenever it parses as a number, including 0 or a negative
// value, for which p3d_engine_div returns 1.
double p3d_set_engine_fps(double fps)
{
    const char *env = getenv("VRK_ENGINE_FPS");
    char *end = nullptr;
    double v = env ? strtod(env, &end) : 0;
    if (env && end != env)
        fs.engine_fps = v;
    else if (fps > 0)
        fs.engine_fps = fps;
    else
        fs.engine_fps = DEFAULT_ENGINE_FPS;
    return fs.engine_fps;
}

// Returns 1 unless an engine is hooked, rates are known, the engine rate is below the display's
// and a world frame came within ENGINE_IDLE_US; example: vga_frame_us 14286 gives about 70 Hz, and
// 70 / 17.5 rounds to 4.
int p3d_engine_div(void)
{
    double fps = fs.engine_fps;
    if (!p3d.loaded || fps <= 0 || !vga_frame_us)
        return 1;
    double display = (double)US_PER_S / vga_frame_us;
    if (fps >= display)
        return 1;
    uint64_t last = capture_last_world_us();
    if (!last || host_ticks_us() - last > ENGINE_IDLE_US)
        return 1;
    int n = (int)std::lround(display / fps);
    return n < 1 ? 1 : n;
}

int p3d_pickup_key(void)
{
    return p3d.engine == P3D_TORQUE && p3d.torque_rework ? PICKUP_KEY_REWORKED : PICKUP_KEY_STANDARD;
}

// The hook pointer is always set; the count is 0 while no engine is hooked.
int p3d_hooks(const P3dHook **out)
{
    *out = fs.hooks;
    return p3d.loaded ? fs.nhooks : 0;
}

int p3d_engine(void) { return p3d.loaded ? p3d.engine : -1; }
int p3d_rework(void) { return p3d.torque_rework; }
uint16_t p3d_dseg(void) { return p3d.dseg; }
// Slots outside 0..DS_COUNT-1 give 0, like unlocated ones.
uint16_t p3d_slot(int slot) { return slot >= 0 && slot < DS_COUNT ? p3d.slot[slot] : 0; }
