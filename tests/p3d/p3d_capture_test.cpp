// The capture hooks called the way the engine calls them, with records made
// up in memory: items and textures that cannot be taken are left out, absurd
// counts and addresses past memory never crash; pages, turns, HUD areas and
// the backdrop; images that only look like an engine.
#include "p3d/p3d.h"
#include "p3d/p3d_state.h"

#include "devices/vga.h"
#include "dos/dos.h"
#include "launcher/gamelist.h"
#include "machine/cpu.h"
#include "machine/hle.h"
#include "machine/ports.h"
#include "recomp/recomp.h"

#include "../dos/host_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each hook reads its arguments from SS:SP + 4 onward, past a four-byte far return address, so
// args() writes the first word at STACK:0x0104, the second at 0x0106 and so on.
constexpr uint16_t STACK = 0x7000, FRAME_SP = 0x0100;
// Records and pixels sit in separate segments: the two linear ranges start 0x8000 bytes apart, so
// a record written here never overwrites the pixels a test laid out.
constexpr uint16_t REC_SEG = 0x8000;        // made-up records
constexpr uint16_t PIX_SEG = 0x8800;        // made-up pixels

// Each test gets its own temporary directory holding the engine builds and an empty DATA folder,
// loads the game list from it, and turns the capture on; TearDown turns it off and deletes the
// directory.
class CaptureTest : public ::testing::Test {
protected:
    // The temporary directory the builds are copied into and DOS is started on.
    std::string root;
    // Filled by dos_exec with the loaded program's start state.
    DosStart st = {};

    void SetUp() override
    {
        char tmpl[] = "/tmp/halverd_p3dcapXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::string cmd = std::string("cp ") + HALVERD_DOS_DIR + "/TORQUE*.EXE " + HALVERD_DOS_DIR + "/LEDGER.EXE " +
                          root + " && mkdir " + root + "/DATA";
        ASSERT_EQ(system(cmd.c_str()), 0);
        // An empty games.ini, so no engine section from elsewhere applies; the absurd-layout test
        // writes its own before reloading the list.
        spit(root + "/games.ini", "");
        gamelist_reset();
        gamelist_load_dirs((root + "/").c_str(), nullptr);
        p3d_enabled = 1;
    }

    void TearDown() override
    {
        p3d_enabled = 0;
        // p3d_yaw_pending is a global the turn tests change; clearing it keeps a leftover turn out
        // of the next test.
        p3d_yaw_pending = 0;
        sft_reset();
        gamelist_reset();
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Loads a build and gives it a 320 x 126 view drawn into page 0.
    void start(const char *file)
    {
        machine_init();
        vga_init();
        dos_init(root.c_str());
        // The capture state is reset before the build is loaded, because loading is when the
        // engine is recognised; p3d_running then confirms that it was.
        p3d_reset();
        ASSERT_EQ(dos_exec(file, "", 0, 1, &st), 0);
        ASSERT_TRUE(p3d_running());
        // A view 320 wide and 126 high centred at (160, 63) with focal lengths 160 and 133, drawn
        // on page 0 and facing angle 0 (the cosine at 32767, its largest value), so projections in
        // the tests can be worked by hand.
        const struct {
            int slot;
            uint16_t v;
        } view[] = {{DS_VP_X0, 0}, {DS_VP_X1, 320}, {DS_VP_Y0, 0}, {DS_VP_Y1, 126}, {DS_VP_CX, 160},
                    {DS_VP_CY, 63}, {DS_FOCAL, 160}, {DS_FOCAL_V, 133}, {DS_VP_PAGE, 0}, {DS_COS, 32767}};
        for (const auto &v : view)
            p3d_set_var(v.slot, v.v);
        // Set after the program ran, so the hooks called directly below find args() words at a
        // known place.
        SS = STACK;
        SP = FRAME_SP;
    }

    // The arguments the hook finds above a far return address.
    void args(std::initializer_list<uint16_t> words)
    {
        uint16_t o = FRAME_SP + 4;
        for (uint16_t w : words) {
            wr16(STACK, o, w);
            o += 2;
        }
    }

    // A wall or sprite record at REC_SEG:off.
    void record(uint16_t off, uint16_t tw, uint16_t th, uint16_t pix_seg, uint16_t pix_off, uint16_t type = 0,
                uint16_t flags = 0)
    {
        // Word layout: texture width and height at +0 and +2, size and depth at +4..+8 (64, 128,
        // depth 300 unless a test overwrites them), pixel offset and segment at +16 and +18, type
        // at +20, flags at +22.
        const uint16_t words[] = {tw, th, 64, 128, 300, 0, 0, 0, pix_off, pix_seg, (uint16_t)type, flags, 0, 0, 0, 0};
        for (int i = 0; i < 16; i++)
            wr16(REC_SEG, (uint16_t)(off + 2 * i), words[i]);
    }

    void wall(uint16_t off)
    {
        // The record's far pointer, then a zero far pointer for the second record; the
        // vertex-table test passes a real one there.
        args({off, REC_SEG, 0, 0, 0});
        hook_dead();
    }

    int items() { return p3d_scene() ? p3d_scene()->item_count : -1; }

    // Finishes the frame on page 0; the items captured, or -1 without a scene.
    int finish()
    {
        // The flip to 0x4000 shows another page, which makes no scene (see
        // AFrameShownOnAnotherPageHasNoScene); the flip back to 0, the view's page, is the one
        // that produces the frame's scene.
        hook_clear();
        p3d_on_flip(0x4000);
        p3d_on_flip(0);
        return items();
    }
};

TEST_F(CaptureTest, ItemsThatCannotBeTakenAreLeftOut)
{
    start("TORQUE.EXE");
    // A varying pattern, so the 64 x 64 texture is not blank.
    for (int i = 0; i < 64 * 64; i++)
        wr8(PIX_SEG, (uint16_t)i, (uint8_t)(i * 7));
    const struct {
        const char *what;
        uint16_t tw, th, seg, off;
        int taken;
    } cases[] = {
        {"a 64 x 64 texture", 64, 64, PIX_SEG, 0, 1},
        {"no width", 0, 64, PIX_SEG, 0, 0},
        {"too wide", 300, 64, PIX_SEG, 0, 0},
        {"running past memory", 256, 256, 0xFFFF, 0xFF00, 0},
        {"ending at the last byte", 16, 1, 0xFFFF, 0xFFFF - 15, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        hook_world();
        record(0, c.tw, c.th, c.seg, c.off);
        wall(0);
        EXPECT_EQ(finish(), c.taken);
    }
}

TEST_F(CaptureTest, PolygonsTakeThreeToSixteenVertices)
{
    start("TORQUE.EXE");
    // Two is one short and 17 one over the limits; 0xFFFF checks that a huge count is refused, not
    // looped over.
    for (int n : {2, 3, 16, 17, 0xFFFF}) {
        SCOPED_TRACE(n);
        hook_world();
        // Flags word at +0, the colour in the low byte of +2 (0x42 here), the vertex count at +4;
        // vertices follow from +8, six bytes each as u, v, w.
        wr16(REC_SEG, 0, 4);
        wr16(REC_SEG, 2, 0x0142);
        wr16(REC_SEG, 4, (uint16_t)n);
        for (int v = 0; v < 16; v++) {
            wr16(REC_SEG, (uint16_t)(8 + 6 * v), (uint16_t)(v * 10));
            wr16(REC_SEG, (uint16_t)(10 + 6 * v), 5);
            wr16(REC_SEG, (uint16_t)(12 + 6 * v), (uint16_t)-7);
        }
        // Origin x 400, y -20, z 3 and angle 0; vertex 1 has u 10, v 5, w -7, so it lands at (410,
        // -15, -4).
        args({0, REC_SEG, 400, (uint16_t)-20, 3, 0});
        hook_poly();
        int want = n >= 3 && n <= 16;
        ASSERT_EQ(finish(), want);
        if (!want)
            continue;
        const SceneItem &it = p3d_scene()->items[0];
        EXPECT_EQ(it.kind, ITEM_POLY);
        EXPECT_EQ(it.colour, 0x42);
        EXPECT_EQ(it.flags, 4);
        EXPECT_EQ(it.poly.n, n);
        EXPECT_FLOAT_EQ(it.poly.x[1], 410);     // angle 0: x + u
        EXPECT_FLOAT_EQ(it.poly.y[1], -15);     // y + v
        EXPECT_FLOAT_EQ(it.poly.z[1], -4);      // z + w
    }
}

TEST_F(CaptureTest, AtMost1024ItemsAFrame)
{
    start("TORQUE.EXE");
    hook_world();
    // A record with no texture: the sprite hook keeps such items anyway, so 1100 calls fill the
    // list and finish() reports the cap, not 1100.
    record(0, 0, 0, 0, 0);
    for (int i = 0; i < 1100; i++) {
        args({0, REC_SEG, 0, 0, 0});
        hook_sp5();
    }
    EXPECT_EQ(finish(), P3D_MAX_ITEMS);
}

TEST_F(CaptureTest, WallsFromTheVertexTableNeedIndicesInRange)
{
    start("TORQUE.EXE");
    // Two vertices: number 0 at (100, -50) and number 1 at (101, 50).
    p3d_set_var(DS_NVERTS, 2);
    // DS_VERTS holds a far pointer to the table: entries of 8 bytes, x at +4, y at +6.
    wr16(p3d_dseg(), p3d_slot(DS_VERTS), 0x400);
    wr16(p3d_dseg(), (uint16_t)(p3d_slot(DS_VERTS) + 2), REC_SEG);
    uint32_t verts = LIN(REC_SEG, 0x400);
    for (int v = 0; v < 2; v++) {
        wr16l(verts + 8u * v + 4, (uint16_t)(100 + v));
        wr16l(verts + 8u * v + 6, (uint16_t)(-50 + 100 * v));
    }
    for (int i = 0; i < 64 * 64; i++)
        wr8(PIX_SEG, (uint16_t)i, 1);
    const struct {
        uint16_t i0, i1;
        int taken;
    } cases[] = {{0, 1, 1}, {1, 2, 0}, {0xFFFF, 0, 0}};
    for (const auto &c : cases) {
        hook_world();
        // Flag 0x08 makes the wall take its ends from the vertex table, through the indices at
        // +0x18 and +0x1A of the second record at REC_SEG:0x100.
        record(0, 64, 64, PIX_SEG, 0, 0, 0x08);
        wr16(REC_SEG, 0x100 + 0x18, c.i0);
        wr16(REC_SEG, 0x100 + 0x1A, c.i1);
        args({0, REC_SEG, 0, 0x100, REC_SEG});
        hook_dead();
        ASSERT_EQ(finish(), c.taken) << c.i0 << " " << c.i1;
        if (c.taken) {
            const SceneItem &it = p3d_scene()->items[0];
            EXPECT_FLOAT_EQ(it.panel.a_x, 100);
            EXPECT_FLOAT_EQ(it.panel.a_y, -50);
            EXPECT_FLOAT_EQ(it.panel.b_x, 101);
            EXPECT_FLOAT_EQ(it.panel.b_y, 50);
        }
    }
}

// An item whose second record lies in the engine's data is the weapon: the
// screen box of its two ends grows with it.
TEST_F(CaptureTest, WeaponItemsWidenTheWeaponBox)
{
    start("TORQUE.EXE");
    for (int i = 0; i < 64 * 32; i++)
        wr8(PIX_SEG, (uint16_t)i, 1);
    hook_world();
    record(0, 64, 32, PIX_SEG, 0, 2);
    // The ends come from side 25 plus or minus half the width (13 and 37) and z 20 plus or minus
    // half the height (8 and 32), each projected at depth 60.
    wr16(REC_SEG, 4, 24);           // 24 wide, 24 high, at depth 60, side 25, z 20
    wr16(REC_SEG, 6, 24);
    wr16(REC_SEG, 8, 60);
    wr16(REC_SEG, 10, 25);
    wr16(REC_SEG, 12, 20);
    // The second pointer's segment is the engine's data segment, which is what marks this item as
    // the weapon.
    args({0, REC_SEG, 0, 0x100, p3d_dseg()});
    hook_shaped();
    args({0, REC_SEG, 0, 0x100, REC_SEG});     // the same, not the weapon
    hook_shaped();
    ASSERT_EQ(finish(), 2);
    const Scene *s = p3d_scene();
    EXPECT_EQ(s->items[0].in_data, 1);
    EXPECT_EQ(s->items[1].in_data, 0);
    EXPECT_EQ(s->weapon_x0, 194);   // 160 + floor(13 x 160 / 60)
    EXPECT_EQ(s->weapon_x1, 258);   // 160 + floor(37 x 160 / 60)
    EXPECT_EQ(s->weapon_y0, 80);    // 63 + floor(8 x 133 / 60)
    EXPECT_EQ(s->weapon_y1, 134);   // 63 + ceil(32 x 133 / 60)
    hook_world();
    EXPECT_EQ(finish(), 0);
    // With no weapon in the frame the box is left empty: x0 above any screen column and x1 below.
    EXPECT_EQ(p3d_scene()->weapon_x0, 9999);
    EXPECT_EQ(p3d_scene()->weapon_x1, -9999);
}

TEST_F(CaptureTest, RecordsAtTheEndOfMemoryAreReadSafely)
{
    start("TORQUE.EXE");
    hook_world();
    // Every pointer at 0xFFFF:0xFFFF, so each hook's reads run off the end of memory; the check is
    // only that nothing crashes and no more than one item a hook results.
    args({0xFFFF, 0xFFFF, 0, 0xFFFF, 0xFFFF});
    hook_dead();
    hook_shaped();
    hook_sp5();
    args({0xFFF0, 0xFFFF, 0, 0, 0, 0});
    hook_poly();
    EXPECT_LE(finish(), 4);
}

TEST_F(CaptureTest, AFrameShownOnAnotherPageHasNoScene)
{
    start("TORQUE.EXE");
    hook_world();
    hook_clear();
    p3d_on_flip(0x4000);
    EXPECT_EQ(p3d_scene(), nullptr);
    hook_world();
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(p3d_scene(), nullptr);
    p3d_toggle();
    EXPECT_EQ(p3d_scene(), nullptr);
}

TEST_F(CaptureTest, TextureStoreKeysByContent)
{
    start("TORQUE.EXE");
    for (int i = 0; i < 32 * 32; i++) {
        wr8(PIX_SEG, (uint16_t)i, (uint8_t)(i % 13));
        wr8(PIX_SEG, (uint16_t)(0x1000 + i), (uint8_t)(i % 13));
    }
    // tex_key hashes the pixels themselves, so a and b agree though they lie 0x1000 bytes apart,
    // and c differs because 16 x 64 splits the same 1024 bytes into other rows.
    uint64_t a = tex_key(LIN(PIX_SEG, 0), 0, 32, 32, 0);
    uint64_t b = tex_key(LIN(PIX_SEG, 0x1000), 0, 32, 32, 0);
    uint64_t c = tex_key(LIN(PIX_SEG, 0), 0, 16, 64, 0);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(a, b);                    // the same picture at another address
    EXPECT_NE(a, c);                    // the same bytes in another shape
    EXPECT_EQ(p3d_tex_count(), 2);
    int w, h;
    const uint8_t *px;
    ASSERT_EQ(p3d_tex_get(a, &w, &h, &px), 1);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    // Pixel 14 was written as 14 % 13, that is 1.
    EXPECT_EQ(px[14], 1);
    EXPECT_EQ(p3d_tex_get(0, &w, &h, &px), 0);
    // A changed picture at a known address is a new texture.
    wr8(PIX_SEG, 0, 99);
    EXPECT_NE(tex_key(LIN(PIX_SEG, 0), 0, 32, 32, 0), a);
    // Video memory is read every time.
    EXPECT_EQ(tex_key(0xA0000, 0, 8, 8, 1), tex_key(0xA0000, 0, 8, 8, 1));
}

TEST_F(CaptureTest, ColumnTablesFillRowsFromTheirRuns)
{
    start("TORQUE.EXE");
    // The table: a far pointer to the entries, then one offset per row.
    const uint16_t t = 0x2000;
    wr16(PIX_SEG, t, 0x3000);
    wr16(PIX_SEG, t + 2, PIX_SEG);
    for (int row = 0; row < 4; row++) {
        // Row r's entry is at 0x3000 + 4r: a source offset of 10r, first column r, and end column
        // 200, which the width of 8 cuts down.
        wr16(PIX_SEG, (uint16_t)(t + 4 + 2 * row), (uint16_t)(4 * row));
        uint16_t e = (uint16_t)(0x3000 + 4 * row);
        wr16(PIX_SEG, e, (uint16_t)(10 * row));         // source offset
        wr8(PIX_SEG, (uint16_t)(e + 2), (uint8_t)row);  // first column
        wr8(PIX_SEG, (uint16_t)(e + 3), 200);           // end column, cut to the width
    }
    for (int i = 0; i < 64; i++)
        wr8(PIX_SEG, (uint16_t)i, (uint8_t)(i + 1));
    uint8_t out[8 * 4];
    // Source byte i holds i + 1, so row 1's column 1 reads source 10 and gives 11, and row 3's
    // column 3 reads source 30 and gives 31; cells left of a row's first column come out 0, as out
    // was never cleared here.
    ASSERT_EQ(p3d_decode(LIN(PIX_SEG, 0), LIN(PIX_SEG, t), 8, 4, out), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[7], 8);
    EXPECT_EQ(out[8 + 0], 0);           // row 1 starts at column 1
    EXPECT_EQ(out[8 + 1], 11);
    EXPECT_EQ(out[24 + 2], 0);
    EXPECT_EQ(out[24 + 3], 31);
    // A table that points past memory decodes to nothing but does not fail.
    EXPECT_EQ(p3d_decode(LIN(PIX_SEG, 0), 0x10FFFE, 8, 4, out), 0);
    // A table past memory yields nothing and returns 0, while a source there is an error and
    // returns -1.
    EXPECT_EQ(p3d_decode(0x10FFFF, 0, 8, 4, out), -1);
}

TEST_F(CaptureTest, TurnsBetweenFramesReachTheEngineAsOne)
{
    start("TORQUE.EXE");
    p3d_set_var(DS_CAM_TH, 0x1000);
    p3d_yaw_pending += 1000;
    p3d_yaw_pending += 500;
    // p3d_yaw_total counts a turn as soon as it is added to p3d_yaw_pending, before the engine has
    // taken it.
    EXPECT_EQ(p3d_yaw_total(), 1500);
    hook_world();
    // The pending turns are added to the camera angle (65536 a full turn) and the sine and cosine
    // are recomputed on a scale of 32768 from the new angle, about 0.537 radians here.
    EXPECT_EQ((uint16_t)p3d_var(DS_CAM_TH), 0x1000 + 1500);
    double a = (0x1000 + 1500) * 6.283185307179586 / 65536;
    EXPECT_EQ(p3d_var(DS_SIN), (int16_t)std::lround(32768 * std::sin(a)));
    EXPECT_EQ(p3d_var(DS_COS), (int16_t)std::lround(32768 * std::cos(a)));
    EXPECT_EQ(p3d_yaw_pending, 0);
    // Once the clear routine has run, turns wait for it.
    hook_clear();
    // After hook_clear has run once, the world hook no longer applies turns; the next hook_clear
    // does.
    p3d_yaw_pending = -100;
    hook_world();
    EXPECT_EQ((uint16_t)p3d_var(DS_CAM_TH), 0x1000 + 1500);
    hook_clear();
    EXPECT_EQ((uint16_t)p3d_var(DS_CAM_TH), 0x1000 + 1400);
    EXPECT_EQ(p3d_yaw_total(), 1400);
}

struct HudCase {
    const char *file;
    const char *gauges;         // DATA\GAUGESET.TXT, or null
    int skyplate;               // 0 none, 1 good, 2 truncated, 3 wrong size
    // The counts of areas of kind 0, 2 and 1 that p3d_hud_areas should return.
    int fixed, backdrop, readouts;
};

TEST_F(CaptureTest, HudAreasComeFromTheEngineAndTheLayoutFile)
{
    const HudCase cases[] = {
        {"TORQUE.EXE", nullptr, 0, 4, 0, 6},
        {"TORQUE.EXE", "; x y\n10 20 1 2 3\n304 20 1 2 3\n10 193 0 0 0\n5 6 7 8\n300 192 0 0 0\n", 1, 4, 3, 2},
        {"TORQUE.EXE", "1 2 3\n", 2, 4, 0, 6},
        {"TORQUE.EXE", "", 3, 4, 0, 6},
        {"TORQUERW.EXE", nullptr, 1, 5, 2, 6},
        {"LEDGER.EXE", nullptr, 1, 5, 3, 6},
        {"LEDGER.EXE", "0 0 0 0 0\n1 1 1 1 1\n2 2 2 2 2\n3 3 3 3 3\n4 4 4 4 4\n5 5 5 5 5\n6 6 6 6 6\n7 7 7 7 7\n8 8 8 8 8\n",
         0, 5, 0, 9},
        {"LEDGER.EXE", "0 0 0 0 0\n1 1 1 1 1\n2 2 2 2 2\n3 3 3 3 3\n4 4 4 4 4\n5 5 5 5 5\n6 6 6 6 6\n7 7 7 7 7\n8 8 8 8 8\n"
                       "9 9 9 9 9\n10 10 10 10 10\n11 11 11 11 11\n",
         1, 5, 3, 8},
    };
    for (const HudCase &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.gauges ? c.gauges : "(none)") + " " + std::to_string(c.skyplate));
        // Both files are removed at the start of each case, so one case's layout or backdrop never
        // reaches the next.
        unlink((root + "/DATA/GAUGESET.TXT").c_str());
        unlink((root + "/DATA/SKYPLATE.VGA").c_str());
        if (c.gauges)
            spit(root + "/DATA/GAUGESET.TXT", c.gauges);
        // A four-byte header and 64000 bytes of image; case 2 cuts it to 1000 bytes and case 3
        // changes the header, and neither gives a backdrop.
        std::string sky = std::string("\x3F\x01\xC7\x00", 4) + std::string(64000, '\x05');
        if (c.skyplate == 2)
            sky.resize(1000);
        if (c.skyplate == 3)
            sky = std::string("\x40\x01\xC8\x00", 4) + std::string(64000, '\x05');
        if (c.skyplate)
            spit(root + "/DATA/SKYPLATE.VGA", sky);
        start(c.file);
        HudArea a[P3D_MAX_HUD];
        int n = p3d_hud_areas(a);
        int fixed = 0, backdrop = 0, readouts = 0;
        for (int i = 0; i < n; i++) {
            fixed += a[i].kind == 0;
            backdrop += a[i].kind == 2;
            readouts += a[i].kind == 1;
        }
        EXPECT_EQ(fixed, c.fixed);
        EXPECT_EQ(backdrop, c.backdrop);
        EXPECT_EQ(readouts, c.readouts);
        EXPECT_EQ(p3d_backdrop() != nullptr, c.skyplate == 1);
        // The first area is always the bottom band, which is only taken while the view is frozen.
        EXPECT_EQ(a[0].frozen_only, 1);         // the bottom band
        if (c.gauges && c.gauges[0] == ';') {
            EXPECT_EQ(a[n - 2].x0, 10);
            EXPECT_EQ(a[n - 2].y1, 27);
            EXPECT_EQ(a[n - 1].x0, 300);
            EXPECT_EQ(a[n - 1].x1, 316);
        }
    }
}

// A program with some of the engine's routines but not all of them, or
// whose operands would lie past its end, is left as it is.
TEST_F(CaptureTest, ImagesThatOnlyLookLikeAnEngineAreNotHooked)
{
    // Turns a hex string into bytes, two digits a byte, with a pair starting '?' giving a zero
    // byte.
    auto bytes = [](const char *sig) {
        std::string out;
        for (const char *p = sig; p[0] && p[1]; p += 2)
            out += p[0] == '?' ? '\0' : (char)std::stoi(std::string(p, 2), nullptr, 16);
        return out;
    };
    const char *floor = "558BEC83EC3E5657A1FD008946D08B46068BD89A00000000";
    const char *shaped = "558BEC81ECA8005657C45E06268B7704268B7F0803FF8BD7";
    const char *world = "558BEC81EC0A045657A100008986F6FB33C08946FEA30000A30000A30000813E0000FFFF";
    const std::string some = std::string("\xCD\x20", 2) + bytes(floor) + bytes(world);
    // All three byte runs with a single byte after the last, so operands read from that run would
    // fall past the image's end.
    const std::string shaped_at_end = std::string("\xCD\x20", 2) + bytes(floor) + bytes(world) + bytes(shaped) + "\xB8";
    for (const std::string &image : {some, shaped_at_end}) {
        spit(root + "/LOOKS.COM", image);
        machine_init();
        dos_init(root.c_str());
        p3d_reset();
        DosStart s = {};
        ASSERT_EQ(dos_exec("LOOKS.COM", "", 0, 1, &s), 0);
        EXPECT_EQ(p3d_engine(), -1);
        for (size_t i = 0; i < image.size(); i++)
            ASSERT_EQ(rd8(s.cs, (uint16_t)(0x100 + i)), (uint8_t)image[i]) << i;
    }
}

TEST_F(CaptureTest, LayoutsWithAbsurdOffsetsGiveNoSceneAndNoCrash)
{
    std::string exe = slurp(root + "/TORQUE.EXE");
    // The games.ini section is keyed by the CRC-32 of the build itself, so this layout applies to
    // exactly this TORQUE.EXE.
    uint32_t crc = crc32_ieee(reinterpret_cast<const uint8_t *>(exe.data()), (uint32_t)exe.size());
    char text[256];
    snprintf(text, sizeof text,
             "[engine %08X]\nlayout=FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF FD FFFF FFFF FFFF FFFF "
             "FFFF FFFF FFFF FFFF\n",
             crc);
    spit(root + "/games.ini", text);
    gamelist_reset();
    gamelist_load_dirs((root + "/").c_str(), nullptr);
    machine_init();
    vga_init();
    dos_init(root.c_str());
    p3d_reset();
    ASSERT_EQ(dos_exec("TORQUE.EXE", "", 0, 1, &st), 0);
    ASSERT_TRUE(p3d_running());
    SS = STACK;
    SP = FRAME_SP;
    hook_world();
    hook_clear();
    // A page that is neither the view's nor one used above; with the absurd layout no scene may
    // result, whatever is read.
    p3d_on_flip(0x1234);
    EXPECT_EQ(p3d_scene(), nullptr);
}

} // namespace

namespace {

void put_pixel(int x, int y, uint8_t c)
{
    // Unchained VGA: sequencer register 2, the map mask, picks plane x & 3, and the byte is at y *
    // 80 + x / 4; for example x 5, y 1 is plane 1, offset 81.
    port_out8(0x3C4, 2);
    port_out8(0x3C5, (uint8_t)(1 << (x & 3)));
    wr8l(0xA0000u + (uint32_t)(y * 80 + x / 4), c);
}

// A line drawn over the view's top edge in every frame, after the world,
// is masked once it has stood still for 60 frames; the world's pixels never are.
TEST_F(CaptureTest, AFrameDrawnOverTheViewIsMaskedOnceItStaysPut)
{
    start("TORQUE.EXE");
    vga_set_mode(0x13);
    // Sequencer register 4 set to 0x06 turns chain-4 off, which is the addressing put_pixel
    // assumes.
    port_out8(0x3C4, 4);
    port_out8(0x3C5, 0x06);                 // unchained
    int w = 0, h = 0;
    for (int frame = 0; frame < 62; frame++) {
        hook_world();
        for (int y = 0; y < 126; y++)       // the world
            for (int x = 0; x < 320; x++)
                put_pixel(x, y, (uint8_t)(3 + ((x + frame) & 1)));
        hook_clear();
        for (int x = 0; x < 320; x++)       // the frame over it
            put_pixel(x, 0, 7);
        ASSERT_EQ(finish(), 0) << frame;
        const uint8_t *mask = p3d_mask(&w, &h);
        ASSERT_NE(mask, nullptr);
        ASSERT_EQ(w, 320);
        ASSERT_EQ(h, 126);
        const Scene *s = p3d_scene();
        // Row 0 is counted as overwritten after the world hook while row 1 is not, and world_image
        // keeps the world's own pixel from before the overwrite.
        EXPECT_EQ(s->raw_overwritten[5], 1);
        EXPECT_EQ(s->raw_overwritten[320 + 5], 0);
        EXPECT_EQ(s->world_image[320 + 5], 3 + ((5 + frame) & 1));
        if (frame < 58) {
            EXPECT_EQ(mask[100], 0) << frame;
        }
    }
    const uint8_t *mask = p3d_mask(&w, &h);
    EXPECT_EQ(mask[100], 1);
    EXPECT_EQ(mask[319], 1);
    // Only the overwritten row is masked; rows the world alone drew stay 0.
    EXPECT_EQ(mask[320 + 100], 0);
    EXPECT_EQ(mask[60 * 320 + 5], 0);
}

} // namespace
