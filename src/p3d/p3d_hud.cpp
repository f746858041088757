// The HUD areas of the recognised engine (where the HUD cards of the
// HUD-less layout may be found) and the backdrop picture the cards are
// compared against. Each engine has fixed areas; the readouts come from the
// game's layout file "DATA\GAUGESET.TXT", lines of five numbers whose first
// two place a 16 x 7 readout.
#include "p3d/p3d_state.h"

#include "dos/dos.h"

#include <cstdio>
#include <cstring>

// Builds the list of HUD areas for the recognised engine and loads the backdrop picture they are
// compared against. hud_layout empties the list, loads the picture and adds the engine's fixed
// areas. It adds that engine's backdrop areas only when the picture loaded, then ends with readout
// boxes from the layout file or built-in positions. The list is a static table capped at
// P3D_MAX_HUD, so hud_layout must run before p3d_hud_areas returns anything; hud_forget empties it
// again.
enum {
    READOUT_W = 16,
    READOUT_H = 7,
    READOUT_X_MAX = 303,
    READOUT_Y_MAX = 192,
    LINE_MAX = 256,
    BACKDROP_W = 320,
    BACKDROP_H = 200,
    BACKDROP_HEADER = 4,
    HOST_PATH = 1200,
};

enum HudKind : uint8_t { HUD_FIXED = 0, HUD_READOUT = 1, HUD_BACKDROP = 2 };

// add copies this field for field into a HudArea; kind is a HudKind, and anchor and frozen_only
// pass through unchanged.
struct AreaDef {
    int16_t x0, y0, x1, y1;
    uint8_t kind;
    int8_t anchor;
    uint8_t frozen_only;
};

static const AreaDef ledger_areas[] = {
    {0, 180, 320, 199, HUD_FIXED, 0, 1}, {135, 128, 185, 152, HUD_FIXED, -1, 0},
    {230, 128, 281, 177, HUD_FIXED, 0, 0}, {287, 128, 320, 177, HUD_FIXED, 0, 0}, {125, 1, 195, 10, HUD_FIXED, 0, 0},
};
// Takes the place of ledger_areas[1] when ledger_layout is 1.
static const AreaDef ledger_second_layout_area = {135, 141, 185, 163, HUD_FIXED, -1, 0};
static const AreaDef ledger_backdrop_areas[] = {
    {42, 127, 92, 178, HUD_BACKDROP, -1, 0}, {99, 140, 122, 159, HUD_BACKDROP, -1, 0},
    {2, 161, 24, 179, HUD_BACKDROP, -1, 0},
};
static const AreaDef rework_areas[] = {
    {0, 178, 219, 200, HUD_FIXED, 0, 1}, {6, 147, 82, 176, HUD_FIXED, 0, 0}, {178, 163, 214, 176, HUD_FIXED, 1, 0},
    {280, 147, 312, 200, HUD_FIXED, 0, 0}, {194, 153, 262, 161, HUD_FIXED, 2, 0},
};
static const AreaDef rework_backdrop_areas[] = {
    {222, 175, 245, 199, HUD_BACKDROP, -1, 0}, {245, 175, 268, 199, HUD_BACKDROP, -1, 0},
};
static const AreaDef torque_areas[] = {
    {0, 179, 288, 200, HUD_FIXED, 0, 1}, {136, 128, 184, 152, HUD_FIXED, -1, 0},
    {288, 128, 320, 200, HUD_FIXED, 0, 0}, {128, 1, 192, 10, HUD_FIXED, 0, 0},
};
static const AreaDef torque_backdrop_areas[] = {
    {40, 126, 92, 178, HUD_BACKDROP, -1, 0}, {93, 126, 127, 178, HUD_BACKDROP, -1, 0},
    {0, 126, 40, 178, HUD_BACKDROP, -1, 0},
};
// Used only when the layout file yields no valid line; {264, 129} becomes the box 264..280 by
// 129..136.
static const int16_t default_readouts[][2] = {{48, 1}, {264, 129}, {264, 137}, {264, 145}, {264, 153}, {264, 161}};

static HudArea areas[P3D_MAX_HUD];
static int hud_n;
static uint8_t backdrop[BACKDROP_W * BACKDROP_H];
static int backdrop_ok;

static void add(const AreaDef &d)
{
    // Areas past P3D_MAX_HUD are dropped without notice, so the readouts, added last, are lost
    // first.
    if (hud_n < P3D_MAX_HUD)
        areas[hud_n++] = {d.x0, d.y0, d.x1, d.y1, d.kind, d.anchor, d.frozen_only};
}

template <size_t N> static void add_all(const AreaDef (&defs)[N])
{
    for (const AreaDef &d : defs)
        add(d);
}

// The host file of a DOS path, opened for reading, or null.
static FILE *open_dos(const char *dospath)
{
    char norm[DOS_PATH_MAX], host[HOST_PATH];
    dos_normalize(dospath, norm);
    if (dos_resolve_host(norm, host, sizeof host, 1))
        return nullptr;
    return dos_fopen_host(host, "rb");
}

// "DATA\SKYPLATE.VGA" or "SKYPLATE.VGA": the words 319 and 199, then the
// picture's colour indices.
static void load_backdrop(void)
{
    // Cleared first so a missing file, a wrong header or a short read all leave no picture.
    backdrop_ok = 0;
    FILE *f = open_dos("DATA\\SKYPLATE.VGA");
    if (!f)
        f = open_dos("SKYPLATE.VGA");
    if (!f)
        return;
    uint8_t header[BACKDROP_HEADER];
    // The two little-endian header words must be 319 and 199, then exactly 320 x 200 index bytes
    // must follow; any later bytes are ignored.
    if (fread(header, 1, sizeof header, f) == sizeof header && (header[0] | header[1] << 8) == BACKDROP_W - 1 &&
        (header[2] | header[3] << 8) == BACKDROP_H - 1 && fread(backdrop, 1, sizeof backdrop, f) == sizeof backdrop)
        backdrop_ok = 1;
    fclose(f);
}

static void add_readouts(void)
{
    int found = 0;
    if (FILE *f = open_dos("DATA\\GAUGESET.TXT")) {
        char line[LINE_MAX];
        while (fgets(line, sizeof line, f)) {
            size_t n = strlen(line);
            // The rest of an overlong line is no line of its own.
            int cut = n == sizeof line - 1 && line[n - 1] != '\n';
            int x, y, a, b, c;
            // Lines starting with ';' are skipped and only the first two of the five numbers are
            // kept; the limits keep the 16 x 7 box on screen, e.g. x = 303 gives x1 = 319 and y =
            // 192 gives y1 = 199.
            if (line[0] != ';' && sscanf(line, "%d %d %d %d %d", &x, &y, &a, &b, &c) == 5 && x >= 0 &&
                x <= READOUT_X_MAX && y >= 0 && y <= READOUT_Y_MAX) {
                add({(int16_t)x, (int16_t)y, (int16_t)(x + READOUT_W), (int16_t)(y + READOUT_H), HUD_READOUT, 0, 0});
                found++;
            }
            // Discards the rest of an overlong line piece by piece until a piece ends in a newline
            // or the file ends.
            while (cut && fgets(line, sizeof line, f)) {
                n = strlen(line);
                cut = n == sizeof line - 1 && line[n - 1] != '\n';
            }
        }
        fclose(f);
    }
    // found also counts lines that add dropped at the cap, so the defaults appear only when the
    // file is missing or has no valid line.
    if (!found)
        for (const auto &r : default_readouts)
            add({r[0], r[1], (int16_t)(r[0] + READOUT_W), (int16_t)(r[1] + READOUT_H), HUD_READOUT, 0, 0});
}

void hud_layout(void)
{
    hud_n = 0;
    load_backdrop();
    if (p3d.engine == P3D_LEDGER) {
        add(ledger_areas[0]);
        add(p3d.ledger_layout == 1 ? ledger_second_layout_area : ledger_areas[1]);
        for (size_t i = 2; i < sizeof ledger_areas / sizeof ledger_areas[0]; i++)
            add(ledger_areas[i]);
        // Backdrop areas are useless without the picture, so they are added only when it loaded.
        if (backdrop_ok)
            add_all(ledger_backdrop_areas);
    } else if (p3d.torque_rework) {
        add_all(rework_areas);
        if (backdrop_ok)
            add_all(rework_backdrop_areas);
    } else {
        add_all(torque_areas);
        if (backdrop_ok)
            add_all(torque_backdrop_areas);
    }
    add_readouts();
}

void hud_forget(void)
{
    hud_n = 0;
    backdrop_ok = 0;
}

int p3d_hud_areas(HudArea *out)
{
    // No areas are reported while no engine is loaded, even if a layout was built.
    if (!p3d.loaded)
        return 0;
    // A null out just asks for the count; otherwise out must hold hud_n entries.
    if (out)
        memcpy(out, areas, sizeof(HudArea) * (size_t)hud_n);
    return hud_n;
}

const uint8_t *p3d_backdrop(void) { return backdrop_ok ? backdrop : nullptr; }
