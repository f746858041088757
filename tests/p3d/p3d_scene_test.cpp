// The fixture engine run in-process on a whole machine: the scene the test
// driver's "scene" step reports lists the camera, the view and every item as
// the fixture placed them; the texture store holds each texture once; the
// engine is paced to its frame rate and its game time follows real time.
#include "p3d/p3d.h"
#include "p3d/p3d_state.h"

#include "devices/vga.h"
#include "diag/autotest.h"
#include "dos/dos.h"
#include "host/host.h"
#include "host/start.h"
#include "launcher/gamelist.h"
#include "launcher/sha256.h"
#include "machine/cpu.h"
#include "machine/clock.h"
#include "machine/hle.h"

#include "../dos/host_files.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The fixture's room, camera and objects (engine.inc).
constexpr int CAM_X = 300, CAM_Y = 400, ROOM = 1024, WALL = 256;
constexpr uint16_t REPORT_BLOCK = 0x2000;   // game time (dword), frames (word)

class EngineRunTest : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        char tmpl[] = "/tmp/halverd_p3drunXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::string cmd = std::string("cp ") + HALVERD_DOS_DIR + "/TORQUE*.EXE " + HALVERD_DOS_DIR + "/LEDGER*.EXE " +
                          root;
        ASSERT_EQ(system(cmd.c_str()), 0);
        spit(root + "/games.ini", "");
        gamelist_reset();
        gamelist_load_dirs((root + "/").c_str(), nullptr);
        host_headless = 1;
        p3d_enabled = 1;
        p3d_set_engine_fps(0);
    }

    void TearDown() override
    {
        unsetenv("VRK_SCRIPT");
        unsetenv("VRK_GAMETIME");
        autotest_reset();
        p3d_enabled = 0;
        sft_reset();
        gamelist_reset();
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Runs a program on a fresh machine with a test driver script; its exit code.
    int run(const char *program, const char *tail, const std::string &script)
    {
        setenv("VRK_SCRIPT", script.c_str(), 1);
        autotest_reset();
        start_machine(root.c_str());
        return dos_run_program(program, tail);
    }

    uint32_t game_time() { return rd32(p3d_dseg(), REPORT_BLOCK); }
    uint16_t frames() { return rd16(p3d_dseg(), REPORT_BLOCK + 4); }
    uint32_t timer_ticks() { return rd32(p3d_dseg(), REPORT_BLOCK + 8); }
};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

struct Item {
    std::string kind;
    int type = -1, in_data = -1;
    float ay = 0, ax = 0, by = 0, bx = 0, top = 0, bottom = 0;
    unsigned tw = 0, th = 0;
    int np = 0, colour = 0;
};

Item parse_item(std::string l)
{
    Item it;
    size_t dots = l.find("..");
    if (dots != std::string::npos)
        l.replace(dots, 2, " ");
    char kind[8] = {};
    unsigned flags, style, art, raw, idx;
    int index;
    sscanf(l.c_str(), "%d %7s sp%d w%d fl%X li%X a(%f,%f) b(%f,%f) z %f %f art %X raw %X idx %X %ux%u np %d col %d",
           &index, kind, &it.type, &it.in_data, &flags, &style, &it.ay, &it.ax, &it.by, &it.bx, &it.top, &it.bottom,
           &art, &raw, &idx, &it.tw, &it.th, &it.np, &it.colour);
    it.kind = kind;
    return it;
}

// The room's sixteen wall segments seen from the start: (side, depth) of
// their two ends.
std::vector<Item> expected_walls()
{
    std::vector<Item> walls;
    auto add = [&](int x0, int y0, int x1, int y1) {
        Item w;
        w.kind = "panel";
        w.type = 0;
        w.in_data = 0;
        w.ay = (float)(y0 - CAM_Y);
        w.ax = (float)(x0 - CAM_X);
        w.by = (float)(y1 - CAM_Y);
        w.bx = (float)(x1 - CAM_X);
        w.top = -128;
        w.bottom = 128;
        w.tw = w.th = 64;
        walls.push_back(w);
    };
    for (int i = 0; i < 4; i++)
        add(i * WALL, 0, (i + 1) * WALL, 0);
    for (int i = 0; i < 4; i++)
        add(ROOM, i * WALL, ROOM, (i + 1) * WALL);
    for (int i = 0; i < 4; i++)
        add(ROOM - i * WALL, ROOM, ROOM - (i + 1) * WALL, ROOM);
    for (int i = 0; i < 4; i++)
        add(0, ROOM - i * WALL, 0, ROOM - (i + 1) * WALL);
    return walls;
}

TEST_F(EngineRunTest, TheSceneReportListsWhatTheFixturePlaced)
{
    std::string out = root + "/scene.txt";
    ASSERT_EQ(run("TORQUE.EXE", "25", "0.5:scene:" + out), 0);
    std::vector<std::string> l = lines_of(slurp(out));
    ASSERT_GE(l.size(), 4u) << slurp(out);
    EXPECT_EQ(l[0].substr(0, l[0].find(" page")),
              "cam 300 400 0 th 0  vp 0,0-320,126 c 160,63 focal 160/133 floor 128");
    EXPECT_NE(l[0].find(" ceil -128 tex "), std::string::npos) << l[0];
    EXPECT_EQ(l[1], "ground phase 0");
    EXPECT_EQ(l[2], "floor 0 rects ground 0 floor_on 0 ceil_on 0 floor_wz 128 ceil_wz -128");
    EXPECT_EQ(l[3].substr(0, 3), "tbl");
    EXPECT_NE(l[3].find(" fog off 128 shift 7 push 0 cap 32767 light 8192 12288 16384 flash 0"), std::string::npos);

    std::vector<Item> items;
    std::vector<std::vector<std::string>> vertices;
    for (size_t i = 4; i < l.size(); i++) {
        if (l[i].rfind("   v ", 0) == 0) {
            vertices.back().push_back(l[i]);
            continue;
        }
        items.push_back(parse_item(l[i]));
        vertices.push_back({});
    }
    // Sixteen walls, then the objects from far to near: the sprite, the box's
    // five faces, the pole; last the weapon, drawn once the world is complete.
    ASSERT_EQ(items.size(), 16u + 1 + 5 + 1 + 1);
    std::vector<Item> walls = expected_walls();
    for (size_t i = 0; i < walls.size(); i++) {
        SCOPED_TRACE(i);
        const Item &g = items[i], &w = walls[i];
        EXPECT_EQ(g.kind, "panel");
        EXPECT_EQ(g.type, 0);
        EXPECT_EQ(g.in_data, 0);
        EXPECT_NEAR(g.ay, w.ay, 0.5);
        EXPECT_NEAR(g.ax, w.ax, 0.5);
        EXPECT_NEAR(g.by, w.by, 0.5);
        EXPECT_NEAR(g.bx, w.bx, 0.5);
        EXPECT_EQ(g.top, -128);
        EXPECT_EQ(g.bottom, 128);
        EXPECT_EQ(g.tw, 64u);
        EXPECT_EQ(g.th, 64u);
    }
    const Item &sprite = items[16];
    EXPECT_EQ(sprite.kind, "panel");
    EXPECT_EQ(sprite.type, 1);
    EXPECT_EQ(sprite.ay, 20 - 32);
    EXPECT_EQ(sprite.by, 20 + 32);
    EXPECT_EQ(sprite.ax, 460);
    EXPECT_EQ(sprite.bx, 460);
    EXPECT_EQ(sprite.top, 0);
    EXPECT_EQ(sprite.bottom, 128);
    EXPECT_EQ(sprite.tw, 64u);
    EXPECT_EQ(sprite.th, 32u);
    const int box_colours[5] = {142, 139, 136, 140, 143};
    for (int f = 0; f < 5; f++) {
        const Item &p = items[17 + (size_t)f];
        EXPECT_EQ(p.kind, "poly");
        EXPECT_EQ(p.np, 4);
        EXPECT_EQ(p.colour, box_colours[f]);
        EXPECT_EQ(vertices[17 + (size_t)f].size(), 4u);
    }
    EXPECT_EQ(vertices[17][0], "   v (-248, 352, -40)");
    EXPECT_EQ(vertices[17][2], "   v (-248, 448, 128)");
    EXPECT_EQ(vertices[21][2], "   v (-152, 448, -40)");
    const Item &pole = items[22];
    EXPECT_EQ(pole.type, 5);
    EXPECT_EQ(pole.colour, 125);
    EXPECT_EQ(pole.ay, 292);
    EXPECT_EQ(pole.by, 308);
    EXPECT_EQ(pole.ax, 320);
    EXPECT_EQ(pole.tw, 0u);
    const Item &weapon = items[23];
    EXPECT_EQ(weapon.type, 2);
    EXPECT_EQ(weapon.in_data, 1);
    EXPECT_EQ(weapon.ay, 13);
    EXPECT_EQ(weapon.by, 37);
    EXPECT_EQ(weapon.ax, 60);
    EXPECT_EQ(weapon.top, 8);
    EXPECT_EQ(weapon.bottom, 32);

    // The wall, the sprite, the floor and the ceiling: each stored once over
    // all the frames.
    EXPECT_EQ(p3d_tex_count(), 4);
    // The program has ended: its memory is released and nothing is hooked.
    EXPECT_FALSE(p3d_running());
    EXPECT_EQ(p3d_scene(), nullptr);
}

TEST_F(EngineRunTest, TheBuildsKeepTheirSceneAcrossFrames)
{
    // The second Iron Ledger layout, and a view that starts below a band
    // of the HUD.
    const struct {
        const char *program, *view;
        size_t items;
    } builds[] = {
        {"TORQUERW.EXE", "vp 0,0-320,126 c 160,63", 24},
        {"LEDGER.EXE", "vp 0,0-320,126 c 160,63", 23},
        {"LEDGER2.EXE", "vp 0,0-320,126 c 160,63", 23},
        {"TORQUELO.EXE", "vp 0,16-320,126 c 160,71", 24},
    };
    for (const auto &b : builds) {
        std::string program = b.program;
        SCOPED_TRACE(program);
        std::string out = root + "/" + program + ".txt";
        ASSERT_EQ(run(b.program, "25", "0.5:scene:" + out), 0);
        std::vector<std::string> l = lines_of(slurp(out));
        ASSERT_GE(l.size(), 4u);
        std::string head = std::string("cam 300 400 0 th 0  ") + b.view;
        EXPECT_EQ(l[0].substr(0, head.size()), head);
        size_t items = 0;
        for (const std::string &s : l)
            items += s.find(" panel ") != std::string::npos || s.find(" poly ") != std::string::npos;
        EXPECT_EQ(items, b.items);
        if (program.rfind("LEDGER", 0) == 0) {
            // The floor rebuilt from the object list: the room's inside
            // and the walls' cells, at the walls' foot; one colour each.
            EXPECT_EQ(l[2], "floor 3 rects ground 0 floor_on 1 ceil_on 1 floor_wz 128 ceil_wz -128");
            EXPECT_EQ(l[3], "  rect 24 -1 1024 24");
        }
    }
}

// With the fixture in the game list it is compiled: the routines that
// recompiled code runs are hooked at their entry instead of being patched.
TEST_F(EngineRunTest, RoutinesInRecompiledCodeAreHookedAtTheirEntry)
{
    // A copy of its own (one byte longer than the image, so another
    // checksum): the compiler keeps its verdict on every file it has seen.
    std::string exe = slurp(root + "/TORQUE.EXE") + std::string(1, '\0');
    spit(root + "/TORQUEJ.EXE", exe);
    uint8_t digest[SHA256_BYTES];
    sha256(exe.data(), exe.size(), digest);
    std::string hex;
    char b[3];
    for (uint8_t d : digest) {
        snprintf(b, sizeof b, "%02x", d);
        hex += b;
    }
    spit(root + "/games.ini", "[game fixture]\nsha256=" + hex + "\n");
    gamelist_reset();
    gamelist_load_dirs((root + "/").c_str(), nullptr);
    std::string out = root + "/scene.txt";
    debug_level = 1;
    testing::internal::CaptureStderr();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();   // the compiled module's states live as long as the process
#endif
    int code = run("TORQUEJ.EXE", "25", "0.5:scene:" + out);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    std::string err = testing::internal::GetCapturedStderr();
    debug_level = 0;
    ASSERT_EQ(code, 0);
    size_t at = err.find("TORQUE engine hooked, 3D view captured for OpenGL (");
    ASSERT_NE(at, std::string::npos) << err;
    int recompiled = -1, hooks = -1;
    sscanf(err.c_str() + err.find('(', at) + 1, "%d of %d", &recompiled, &hooks);
    EXPECT_GT(recompiled, 0) << err.substr(at, 120);
    EXPECT_EQ(hooks, 8);
    std::vector<std::string> l = lines_of(slurp(out));
    ASSERT_GE(l.size(), 4u) << slurp(out);
    EXPECT_EQ(l[0].substr(0, l[0].find(" page")),
              "cam 300 400 0 th 0  vp 0,0-320,126 c 160,63 focal 160/133 floor 128");
    size_t items = 0;
    for (const std::string &s : l)
        items += s.find(" panel ") != std::string::npos || s.find(" poly ") != std::string::npos;
    EXPECT_EQ(items, 24u);
}

TEST_F(EngineRunTest, NoSceneWithoutTheIntegration)
{
    p3d_enabled = 0;
    std::string out = root + "/scene.txt";
    ASSERT_EQ(run("TORQUE.EXE", "40", "0.3:scene:" + out), 0);
    EXPECT_EQ(slurp(out), "no scene\n");
}

TEST_F(EngineRunTest, TheEngineRunsAtItsPaceAndItsGameTimeAtRealTime)
{
    const int frames_wanted = 50;
    // A clock that moves on with every look at it and with every wait: the
    // emulated time passes as on a real machine, however busy the host is.
    static uint64_t now;
    now = 1000000;
    clock_set_source([] { return now += 2; });
    clock_set_sleep([](uint32_t us) { now += us; });
    struct Restore {
        ~Restore()
        {
            clock_set_source(nullptr);
            clock_set_sleep(nullptr);
        }
    } restore;
    // Once the tick rate is known (after the first second), a second of real
    // time is 63 units a tick of the rate measured plus 270; before, the
    // engine's own measure stands.
    auto game_rate = [&](const char *program, int frames_run, double *seconds) {
        uint64_t t0 = host_ticks_us();
        EXPECT_EQ(run(program, std::to_string(frames_run).c_str(), ""), 0);
        *seconds = (double)(host_ticks_us() - t0) / 1e6;
        double ticks_per_s = timer_ticks() / *seconds;
        return game_time() / *seconds / (ticks_per_s * 63 + 270);
    };
    double seconds;
    double rate = game_rate("TORQUE.EXE", frames_wanted, &seconds);
    EXPECT_EQ(frames(), frames_wanted);
    // 17.5 frames a second on a 70 Hz display: every fourth retrace.
    EXPECT_NEAR(seconds, frames_wanted / 17.5, 0.1);
    EXPECT_GT(rate, 0.7);
    EXPECT_LT(rate, 1.05);

    // The reworked build's routine is replaced: its time is written after
    // the engine's own, and capped at 512 a frame.
    rate = game_rate("TORQUERW.EXE", frames_wanted, &seconds);
    EXPECT_GT(rate, 0.7);
    EXPECT_LT(rate, 1.05);

    // The engine's own measure falls far short at this frame rate.
    setenv("VRK_GAMETIME", "0", 1);
    rate = game_rate("TORQUE.EXE", 30, &seconds);
    EXPECT_LT(rate, 0.6);
}

TEST_F(EngineRunTest, TheDividerFollowsTheEngineFrames)
{
    machine_init();
    vga_init();
    dos_init(root.c_str());
    p3d_reset();
    DosStart st = {};
    ASSERT_EQ(dos_exec("TORQUE.EXE", "", 0, 1, &st), 0);
    ASSERT_TRUE(p3d_running());
    EXPECT_EQ(p3d_engine_div(), 1);     // no frame yet
    vga_frame_us = 14286;
    const struct {
        double fps;
        int div;
    } cases[] = {{17.5, 4}, {35, 2}, {23.3, 3}, {70, 1}, {100, 1}};
    for (const auto &c : cases) {
        p3d_set_engine_fps(c.fps);
        hook_world();
        EXPECT_EQ(p3d_engine_div(), c.div) << c.fps;
    }
    // Menus: the engine has drawn nothing for 300 ms.
    p3d_set_engine_fps(17.5);
    static uint64_t now;
    now = host_ticks_us();
    clock_set_source([] { return now; });
    hook_world();
    EXPECT_EQ(p3d_engine_div(), 4);
    now += 300001;
    EXPECT_EQ(p3d_engine_div(), 1);
    clock_set_source(nullptr);
}

} // namespace
