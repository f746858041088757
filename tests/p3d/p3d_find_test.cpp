// Recognising the fixture engine's three builds as the loader brings them in:
// the hook list with each routine's trampoline, the data layout, the game
// time routine; no other DOS program of the tests is taken for an engine;
// layouts from the game list; the engine's pace.
#include "p3d/p3d.h"

#include "devices/vga.h"
#include "dos/dos.h"
#include "launcher/gamelist.h"
#include "machine/cpu.h"
#include "machine/hle.h"
#include "recomp/recomp.h"

#include "../dos/host_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

// The hook expected at one position of the list p3d_hooks reports. prologue is how many bytes were
// moved out of the routine into its stub: the stub's jump back lands at the routine's start plus
// this count.
struct HookWant {
    const char *name;
    int prologue;
};

// What loading one fixture build must yield. gametime is 0 when game time is switched off, as the
// game-time test below checks.
struct BuildCase {
    const char *file;
    int engine;
    int rework;
    int gametime;               // 1 replaced, 2 through its ticks
    std::vector<HookWant> hooks;
};

// Hook lists in report order. TORQUERW is the only build with gametime 1 and no avgtime hook; it
// instead adds ceiling and random.
const std::vector<BuildCase> builds = {
    {"TORQUE.EXE", P3D_TORQUE, 0, 2,
     {{"floor", 6}, {"deadwall", 7}, {"shaped", 7}, {"species5", 7}, {"polygon", 7}, {"world", 7}, {"clear", 10},
      {"avgtime", 6}}},
    {"TORQUERW.EXE", P3D_TORQUE, 1, 1,
     {{"floor", 6}, {"deadwall", 7}, {"shaped", 7}, {"species5", 7}, {"polygon", 7}, {"world", 7}, {"clear", 10},
      {"ceiling", 6}, {"random", 5}}},
    {"LEDGER.EXE", P3D_LEDGER, 0, 2,
     {{"world", 7}, {"weapon", 6}, {"polygon", 7}, {"wall", 7}, {"shaped", 7}, {"species5", 7}, {"wall (far)", 7},
      {"shaped (far)", 7}, {"species5 (far)", 7}, {"avgtime", 6}}},
    {"LEDGER2.EXE", P3D_LEDGER, 0, 2,
     {{"world", 7}, {"weapon", 6}, {"polygon", 7}, {"wall", 7}, {"shaped", 7}, {"species5", 7}, {"wall (far)", 7},
      {"shaped (far)", 7}, {"species5 (far)", 7}, {"avgtime", 6}}},
};

// The slots of the reference TORQUE layout, in the game list's order.
const int layout_slots[ENGINE_LAYOUT_SLOTS] = {
    DS_CAM_X, DS_CAM_Y, DS_CAM_Z, DS_CAM_TH, DS_SIN, DS_COS, DS_VP_PAGE, DS_VP_X1, DS_VP_X0, DS_VP_Y1, DS_VP_Y0,
    DS_VP_CX, DS_VP_CY, DS_FOCAL, DS_FOCAL_V, DS_FLOOR_Z, DS_TBL_SEG, DS_VERTS, DS_NVERTS, DS_NO_GROUND,
    DS_LEVEL_FLAGS,
};
// Data-segment offsets paired index by index with layout_slots. Index 0 is DS_CAM_X and index 12
// is DS_VP_CY; the game-list test edits those two.
const uint16_t reference[ENGINE_LAYOUT_SLOTS] = {
    0x141, 0x143, 0x145, 0x147, 0x1CF, 0x1D1, 0xF1, 0xF3, 0xF5, 0xF7, 0xF9,
    0xFB, 0xFD, 0x107, 0x109, 0x2ED, 0x1E9, 0x1DB, 0x1DF, 0x1B3, 0x43D,
};

// Each test gets its own temporary directory holding copies of every DOS test program and an empty
// games.ini. The game list therefore has no layout entries unless a test writes one.
class EngineFindTest : public ::testing::Test {
protected:
    std::string root;
    // Keeps rec_enabled across the test so TearDown can put it back.
    int saved_rec = 1;

    void SetUp() override
    {
        // mkdtemp overwrites the XXXXXX in place, so the template must be a writable array and not
        // a literal pointer.
        char tmpl[] = "/tmp/halverd_p3dXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // The shell expands the globs; system returns 0 only if cp succeeded.
        std::string cmd = std::string("cp ") + HALVERD_DOS_DIR + "/*.COM " + HALVERD_DOS_DIR + "/*.EXE " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
        spit(root + "/games.ini", "");
        gamelist_reset();
        gamelist_load_dirs((root + "/").c_str(), nullptr);
        // Set before any load, because with both this and p3d_input off no engine is recognised
        // (see NothingIsHookedUnlessTheViewOrTheControlsWantIt).
        p3d_enabled = 1;
        // The interpreter's way: routines patched to jump to trampolines
        // (the fixture may have been compiled by an earlier test).
        saved_rec = rec_enabled;
        // Cleared before boot so the loaded routines are patched in place rather than hooked at
        // recompiled entries, and h[i].recompiled stays 0.
        rec_enabled = 0;
        boot();
    }

    // Puts back every global and environment variable the tests change. vga_frame_us returns to
    // 14286 µs, about one 70 Hz frame, so later tests in the process start from the same state.
    void TearDown() override
    {
        rec_enabled = saved_rec;
        p3d_enabled = 0;
        p3d_input = 0;
        unsetenv("VRK_GAMETIME");
        unsetenv("VRK_ENGINE_FPS");
        vga_frame_us = 14286;
        sft_reset();
        gamelist_reset();
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // A fresh machine, DOS rooted in the temporary directory and cleared p3d state. Tests that
    // load several builds call it before each load so one image's hooks do not carry over to the
    // next.
    void boot()
    {
        machine_init();
        dos_init(root.c_str());
        p3d_reset();
    }

    // Loads a program without running it; its start registers.
    DosStart load(const char *name)
    {
        DosStart st = {};
        // EXPECT rather than ASSERT: a failed load still returns the zeroed registers, and the
        // checks that follow then fail with the program's name attached.
        EXPECT_EQ(dos_exec(name, "", 0, 1, &st), 0) << name;
        return st;
    }

    std::vector<std::string> hook_names()
    {
        const P3dHook *h;
        int n = p3d_hooks(&h);
        std::vector<std::string> names;
        for (int i = 0; i < n; i++)
            names.push_back(h[i].name);
        return names;
    }
};

// For each build: engine kind, data segment, hook list, the far jump patched into each routine,
// and the stub's layout at F000.
TEST_F(EngineFindTest, EachBuildIsHookedWithItsRoutinesAndTrampolines)
{
    for (const BuildCase &b : builds) {
        SCOPED_TRACE(b.file);
        boot();
        DosStart st = load(b.file);
        ASSERT_EQ(p3d_engine(), b.engine);
        EXPECT_EQ(p3d_rework(), b.rework);
        // The engine's data segment is expected to equal the stack segment of the loaded program.
        EXPECT_EQ(p3d_dseg(), st.ss);   // the engine's data segment is its stack's
        EXPECT_EQ(p3d_gametime_mode(), b.gametime);
        const P3dHook *h;
        int n = p3d_hooks(&h);
        ASSERT_EQ(n, (int)b.hooks.size());
        for (int i = 0; i < n; i++) {
            SCOPED_TRACE(h[i].name);
            EXPECT_STREQ(h[i].name, b.hooks[i].name);
            EXPECT_EQ(h[i].prologue, b.hooks[i].prologue);
            EXPECT_EQ(h[i].caller_seg, st.cs);
            EXPECT_EQ(h[i].recompiled, 0);
            // The routine begins with a far jump to its stub ...
            EXPECT_EQ(rd8l(h[i].linear), 0xEA);
            EXPECT_EQ(rd16l(h[i].linear + 1), h[i].stub);
            EXPECT_EQ(rd16l(h[i].linear + 3), 0xF000);
            // ... which runs the hook, the displaced bytes and jumps back.
            uint16_t o = h[i].stub;
            // The stub's first two bytes are fixed. The copied prologue starts four bytes in.
            EXPECT_EQ(rd8(0xF000, o), 0xFE);
            EXPECT_EQ(rd8(0xF000, (uint16_t)(o + 1)), 0x38);
            // At most five displaced bytes are compared, even for prologues of six, seven or ten
            // bytes.
            for (int k = 0; k < 5 && k < h[i].prologue; k++)
                EXPECT_EQ(rd8(0xF000, (uint16_t)(o + 4 + k)), h[i].orig[k]) << k;
            // The far jump follows the copied bytes. Example: with prologue 7 and the stub at o,
            // the jump sits at o+11, and its segment:offset must give the routine's linear address
            // plus 7.
            uint16_t j = (uint16_t)(o + 4 + h[i].prologue);
            EXPECT_EQ(rd8(0xF000, j), 0xEA);
            EXPECT_EQ(LIN(rd16(0xF000, (uint16_t)(j + 3)), rd16(0xF000, (uint16_t)(j + 1))),
                      h[i].linear + (uint32_t)h[i].prologue);
            // The routines begin with push bp, except the clear routine.
            if (strcmp(h[i].name, "clear"))
                EXPECT_EQ(h[i].orig[0], 0x55);
            else
                EXPECT_EQ(h[i].orig[0], 0xC4);
        }
    }
}

TEST_F(EngineFindTest, TorqueBuildsUseTheReferenceLayoutAndTheirLightingVariables)
{
    for (const char *file : {"TORQUE.EXE", "TORQUERW.EXE"}) {
        SCOPED_TRACE(file);
        boot();
        load(file);
        ASSERT_EQ(p3d_engine(), P3D_TORQUE);
        for (int i = 0; i < ENGINE_LAYOUT_SLOTS; i++)
            EXPECT_EQ(p3d_slot(layout_slots[i]), reference[i]) << i;
        // Torque has no low-detail slot, while both Ledger layouts have one.
        EXPECT_EQ(p3d_slot(DS_LOW_DETAIL), 0);
        for (int s : {DS_LIGHT_FLASH, DS_LIGHT_C1, DS_LIGHT_C2, DS_LIGHT_C3, DS_FOG_PUSH, DS_FOG_SHIFT, DS_FOG_OFFSET,
                      DS_FOG_CAP})
            EXPECT_NE(p3d_slot(s), 0) << s;
        // Only the reworked build has a ceiling height slot, which matches its extra "ceiling"
        // hook.
        if (p3d_rework())
            EXPECT_NE(p3d_slot(DS_CEIL_Z), 0);
        else
            EXPECT_EQ(p3d_slot(DS_CEIL_Z), 0);
    }
}

struct SlotWant {
    int slot;
    uint16_t off;
};

// Also checks that six slots the Torque layout fills stay 0 in the Ledger layouts.
void expect_slots(const std::vector<SlotWant> &want)
{
    for (const auto &w : want)
        EXPECT_EQ(p3d_slot(w.slot), w.off) << w.slot;
    for (int s : {DS_FLOOR_Z, DS_TBL_SEG, DS_VERTS, DS_NVERTS, DS_FOG_OFFSET, DS_LIGHT_C1})
        EXPECT_EQ(p3d_slot(s), 0) << s;
}

// The HUD area of the weapon, which the two layouts place differently.
bool has_area(int x0, int y0, int x1, int y1)
{
    // Sized to the largest number of areas; only the first n returned are examined.
    HudArea a[P3D_MAX_HUD];
    int n = p3d_hud_areas(a);
    for (int i = 0; i < n; i++)
        if (a[i].x0 == x0 && a[i].y0 == y0 && a[i].x1 == x1 && a[i].y1 == y1)
            return true;
    return false;
}

TEST_F(EngineFindTest, IronLedgerUsesItsFirstLayout)
{
    load("LEDGER.EXE");
    ASSERT_EQ(p3d_engine(), P3D_LEDGER);
    expect_slots({
        {DS_CAM_X, 0x139}, {DS_CAM_Y, 0x13B}, {DS_CAM_Z, 0x13D}, {DS_CAM_TH, 0x13F}, {DS_SIN, 0x1B3},
        {DS_COS, 0x1B5}, {DS_VP_PAGE, 0xE9}, {DS_VP_X1, 0xEB}, {DS_VP_X0, 0xED}, {DS_VP_Y1, 0xEF},
        {DS_VP_Y0, 0xF1}, {DS_VP_CX, 0xF3}, {DS_VP_CY, 0xF5}, {DS_FOCAL, 0xFF}, {DS_FOCAL_V, 0x101},
        {DS_LOW_DETAIL, 0x15B}, {DS_NO_GROUND, 0x18F}, {DS_LEVEL_FLAGS, 0x379},
    });
    // The weapon area sits at y 128–152 in the first layout and at 141–163 in the second. Each
    // test rejects the other layout's area.
    EXPECT_TRUE(has_area(135, 128, 185, 152));
    EXPECT_FALSE(has_area(135, 141, 185, 163));
}

// The build whose drawer makes its far calls 3Ah bytes earlier keeps its
// variables where the engine's second layout says.
TEST_F(EngineFindTest, IronLedgerWithTheSecondLayout)
{
    DosStart st = load("LEDGER2.EXE");
    ASSERT_EQ(p3d_engine(), P3D_LEDGER);
    EXPECT_EQ(p3d_dseg(), st.ss);
    expect_slots({
        {DS_CAM_X, 0x135}, {DS_CAM_Y, 0x137}, {DS_CAM_Z, 0x139}, {DS_CAM_TH, 0x13B}, {DS_SIN, 0x199},
        {DS_COS, 0x19B}, {DS_VP_PAGE, 0x568C}, {DS_VP_X1, 0xE7}, {DS_VP_X0, 0xE9}, {DS_VP_Y1, 0xEB},
        {DS_VP_Y0, 0xED}, {DS_VP_CX, 0xEF}, {DS_VP_CY, 0xF1}, {DS_FOCAL, 0xFB}, {DS_FOCAL_V, 0xFD},
        {DS_LOW_DETAIL, 0x157}, {DS_NO_GROUND, 0x17B}, {DS_LEVEL_FLAGS, 0x373},
    });
    EXPECT_TRUE(has_area(135, 141, 185, 163));
    EXPECT_FALSE(has_area(135, 128, 185, 152));
}

TEST_F(EngineFindTest, NoOtherProgramIsTakenForAnEngine)
{
    DIR *d = opendir(root.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // Keeps names longer than the four-character suffix that end in .COM or .EXE.
        // rfind(prefix, 0) == 0 means "starts with", so the Torque and Ledger fixtures are
        // excluded.
        if (n.size() > 4 && (n.substr(n.size() - 4) == ".COM" || n.substr(n.size() - 4) == ".EXE") &&
            n.rfind("TORQUE", 0) != 0 && n.rfind("LEDGER", 0) != 0)
            names.push_back(n);
    }
    closedir(d);
    // Requires enough other programs for the check to mean something.
    ASSERT_GT(names.size(), 10u);
    size_t loaded = 0;
    for (const std::string &n : names) {
        boot();
        DosStart st = {};
        // Programs that fail to load are skipped. More than half must still load; for example, 12
        // names need at least 7 loads.
        if (dos_exec(n.c_str(), "", 0, 1, &st) != 0)
            continue;
        loaded++;
        EXPECT_EQ(p3d_engine(), -1) << n;
        EXPECT_FALSE(p3d_running()) << n;
    }
    EXPECT_GT(loaded, names.size() / 2);
}

TEST_F(EngineFindTest, NothingIsHookedUnlessTheViewOrTheControlsWantIt)
{
    p3d_enabled = 0;
    load("TORQUE.EXE");
    EXPECT_EQ(p3d_engine(), -1);
    // Reboots so the second load starts from clean p3d state, with the view off but input on.
    boot();
    p3d_input = 1;
    load("TORQUE.EXE");
    EXPECT_EQ(p3d_engine(), P3D_TORQUE);
}

// Space-separated uppercase hex with no leading zeros. The reference layout gives "141 143 145 …".
// Each piece needs at most a space, four digits and a NUL, which fits in 8 bytes.
std::string hex_layout(const uint16_t *v)
{
    std::string s;
    char buf[8];
    for (int i = 0; i < ENGINE_LAYOUT_SLOTS; i++) {
        snprintf(buf, sizeof buf, "%s%X", i ? " " : "", v[i]);
        s += buf;
    }
    return s;
}

TEST_F(EngineFindTest, AGameListLayoutMustNameTheViewportCentreTheCodeUses)
{
    std::string exe = slurp(root + "/TORQUE.EXE");
    // The game-list section is keyed by the file's CRC-32, printed as eight uppercase hex digits.
    // The whole header is 19 bytes with its NUL.
    uint32_t crc = crc32_ieee(reinterpret_cast<const uint8_t *>(exe.data()), (uint32_t)exe.size());
    char section[32];
    snprintf(section, sizeof section, "[engine %08X]\n", crc);

    uint16_t moved[ENGINE_LAYOUT_SLOTS];
    memcpy(moved, reference, sizeof moved);
    moved[0] = 0x151;           // the camera somewhere else: taken as it is
    spit(root + "/games.ini", std::string(section) + "layout=" + hex_layout(moved) + "\n");
    // The game list is reloaded and the machine rebooted so the load sees the new entry.
    gamelist_reset();
    gamelist_load_dirs((root + "/").c_str(), nullptr);
    boot();
    load("TORQUE.EXE");
    ASSERT_EQ(p3d_engine(), P3D_TORQUE);
    EXPECT_EQ(p3d_slot(DS_CAM_X), 0x151);

    // Entry 12 is DS_VP_CY, moved from 0xFD to 0xFF. The whole layout is then rejected and no
    // engine is recognised, rather than falling back to the reference.
    moved[12] = 0xFF;           // a viewport centre the code does not use: refused
    spit(root + "/games.ini", std::string(section) + "layout=" + hex_layout(moved) + "\n");
    gamelist_reset();
    gamelist_load_dirs((root + "/").c_str(), nullptr);
    boot();
    load("TORQUE.EXE");
    EXPECT_EQ(p3d_engine(), -1);
}

TEST_F(EngineFindTest, GameTimeStaysTheEnginesWhenSwitchedOff)
{
    // Both spellings of zero turn game time off and also drop the avgtime hook. Any other value
    // tried leaves TORQUE.EXE in mode 2.
    for (const char *value : {"0", "00"}) {
        setenv("VRK_GAMETIME", value, 1);
        boot();
        load("TORQUE.EXE");
        EXPECT_EQ(p3d_gametime_mode(), 0) << value;
        auto names = hook_names();
        EXPECT_EQ(std::count(names.begin(), names.end(), "avgtime"), 0) << value;
    }
    for (const char *value : {"1", "yes", ""}) {
        setenv("VRK_GAMETIME", value, 1);
        boot();
        load("TORQUE.EXE");
        EXPECT_EQ(p3d_gametime_mode(), 2) << value;
    }
}

TEST_F(EngineFindTest, UnloadingTheImageUnhooks)
{
    DosStart st = load("TORQUE.EXE");
    const P3dHook *h;
    ASSERT_GT(p3d_hooks(&h), 0);
    // The image's linear base, taken from the load segment shifted left by four.
    uint32_t image = (uint32_t)st.cs << 4;
    // A range that ends where the image begins leaves the hooks alone. A range covering the
    // image's first byte removes every hook and the scene.
    p3d_on_unload(0, image);            // another program's memory
    EXPECT_TRUE(p3d_running());
    p3d_on_unload(image, image + 1);
    EXPECT_FALSE(p3d_running());
    EXPECT_EQ(p3d_hooks(&h), 0);
    EXPECT_EQ(p3d_scene(), nullptr);
}

TEST_F(EngineFindTest, TheEnginePaceDividesTheDisplayRate)
{
    // Zero selects 17.5. A set VRK_ENGINE_FPS overrides the requested rate, so 35 returns 23.3.
    EXPECT_DOUBLE_EQ(p3d_set_engine_fps(0), 17.5);
    EXPECT_DOUBLE_EQ(p3d_set_engine_fps(35), 35);
    setenv("VRK_ENGINE_FPS", "23.3", 1);
    EXPECT_DOUBLE_EQ(p3d_set_engine_fps(35), 23.3);
    unsetenv("VRK_ENGINE_FPS");
    EXPECT_DOUBLE_EQ(p3d_set_engine_fps(17.5), 17.5);
    // With no engine hooked the divider stays 1 whatever the rate.
    EXPECT_EQ(p3d_engine_div(), 1);         // nothing hooked
}

} // namespace
