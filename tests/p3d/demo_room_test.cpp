// The 3D demo as the build installs it: first in the games.ini beside the
// player, its folder holding the fixture engine and its HUD layout, its
// digest known so that it runs recompiled, with the engine hooked at the
// entries of its compiled routines.
#include "p3d/p3d.h"

#include "bios/bios.h"
#include "devices/vga.h"
#include "dos/dos.h"
#include "launcher/gamelist.h"
#include "machine/cpu.h"
#include "machine/hle.h"

#include "../dos/host_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

const std::string build_dir = HALVERD_BINARY_DIR;
const std::string room = build_dir + "/room";

TEST(DemoRoom, TheGameListStartsWithTheThreeDDemo)
{
    gamelist_reset();
    ASSERT_EQ(gamelist_load_dirs((build_dir + "/").c_str(), nullptr), 2);
    const GameEntry *g = gamelist_game(0);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->id, "room");
    EXPECT_STREQ(g->folder, "room");
    EXPECT_STREQ(g->start, "TORQUE.EXE");
    EXPECT_EQ(g->engine_fps, 17.5);
    ASSERT_NE(gamelist_game(1), nullptr);
    EXPECT_STREQ(gamelist_game(1)->id, "demo");
    // The digest is that of the engine the build installed.
    std::string exe = slurp(room + "/TORQUE.EXE");
    ASSERT_FALSE(exe.empty());
    uint8_t digest[SHA256_BYTES];
    sha256(exe.data(), exe.size(), digest);
    EXPECT_TRUE(gamelist_exe_known(digest)) << "games.ini's sha256 of the room is not that of room/TORQUE.EXE";
    gamelist_reset();
}

TEST(DemoRoom, TheEngineReadsItsHudLayout)
{
    machine_init();
    bios_init();
    vga_init();
    dos_init(room.c_str());
    p3d_enabled = 1;
    p3d_reset();
    DosStart st = {};
    ASSERT_EQ(dos_exec("TORQUE.EXE", "", 0, 1, &st), 0);
    ASSERT_TRUE(p3d_running());
    HudArea areas[P3D_MAX_HUD];
    int n = p3d_hud_areas(areas);
    int readouts = 0, right_column = 0;
    for (int i = 0; i < n; i++)
        if (areas[i].kind == 1) {
            readouts++;
            right_column += areas[i].x0 == 296;
        }
    EXPECT_EQ(readouts, 6);
    EXPECT_EQ(right_column, 3);
    p3d_enabled = 0;
    p3d_reset();
}

TEST(DemoRoom, RunsRecompiledAsTheGameListSays)
{
    char tmpl[] = "/tmp/halverd_roomXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string data = tmpl;
    std::string cmd = "env XDG_DATA_HOME='" + data + "' VRK_JIT_LEARN=0 VRK_P3D=1 "
                      "timeout 60 '" + build_dir + "/halverd' --headless --debug 1 --game room --root '" + room +
                      "' TORQUE.EXE 25 </dev/null >/dev/null 2>'" + data + "/err'";
    int st = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    std::string err = slurp(data + "/err");
    EXPECT_EQ(err.find("not a known game executable"), std::string::npos) << err;
    EXPECT_NE(err.find("TORQUE engine hooked, 3D view captured for OpenGL (8 of 8 hooks in recompiled code)"),
              std::string::npos)
        << err;
    ASSERT_EQ(system(("rm -rf '" + data + "'").c_str()), 0);
}

} // namespace
