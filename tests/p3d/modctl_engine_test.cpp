// Modern controls on the fixture engine: the test driver's host-input steps
// go through the bindings to the engine's keys, and a "look" step turns the
// engine's camera by the expected angle in emulated memory.
#include "p3d/modctl.h"
#include "p3d/p3d.h"

#include "devices/vga.h"
#include "diag/autotest.h"
#include "dos/dos.h"
#include "host/host.h"
#include "host/start.h"
#include "launcher/gamelist.h"
#include "machine/cpu.h"
#include "machine/hle.h"

#include "../dos/host_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int START_X = 300, START_Y = 400;

class ModctlEngineTest : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        char tmpl[] = "/tmp/halverd_modctlrunXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::string cmd = std::string("cp ") + HALVERD_DOS_DIR + "/TORQUE*.EXE " + HALVERD_DOS_DIR + "/LEDGER.EXE " +
                          root;
        ASSERT_EQ(system(cmd.c_str()), 0);
        unsetenv("VRK_MODERN");
        unsetenv("VRK_MOUSE_SENS");
        unsetenv("VRK_MOUSE_INVERT");
        host_headless = 1;
        p3d_enabled = 1;
        p3d_set_engine_fps(0);
    }

    void TearDown() override
    {
        unsetenv("VRK_SCRIPT");
        unsetenv("VRK_MODERN");
        autotest_reset();
        p3d_enabled = 0;
        gamelist_reset();
        modctl_init();
        ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
    }

    // Runs a program to its end on a fresh machine with modern controls set
    // up as at a game's start; its exit code.
    int run(const char *program, const char *tail, const std::string &script, const char *game = nullptr)
    {
        setenv("VRK_SCRIPT", script.c_str(), 1);
        autotest_reset();
        modctl_init();
        modctl_load_bindings((root + "/halverd.cfg").c_str(), game);
        start_machine(root.c_str());
        return dos_run_program(program, tail);
    }

    int16_t var(int slot) { return (int16_t)rd16(p3d_dseg(), p3d_slot(slot)); }
};

TEST_F(ModctlEngineTest, ALookStepTurnsTheCameraByItsAngle)
{
    // 0.15 degrees a mouse unit: 10 units left are 273.07 of the engine's
    // 65536 a turn; two steps 546.13; right turns the other way.
    const struct {
        const char *program;
        const char *script;
        uint16_t angle;
    } cases[] = {
        {"TORQUE.EXE", "0.5:look:-10,0", 273},
        {"TORQUE.EXE", "0.5:look:-10,0;0.7:look:-10,0", 546},
        {"TORQUERW.EXE", "0.5:look:20,0", (uint16_t)-547},
        {"LEDGER.EXE", "0.5:look:-10,3", 273},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.script);
        ASSERT_EQ(run(c.program, "25", c.script), 0);
        EXPECT_EQ((uint16_t)var(DS_CAM_TH), c.angle);
    }
    // With modern controls off the motion is the emulated mouse's.
    setenv("VRK_MODERN", "0", 1);
    ASSERT_EQ(run("TORQUE.EXE", "25", "0.5:look:-10,0"), 0);
    EXPECT_EQ(var(DS_CAM_TH), 0);
}

TEST_F(ModctlEngineTest, HostKeysReachTheEngineAsTheBoundKeys)
{
    // W held for a second walks ahead (the keypad 8, which the engine
    // reads as its up key); the W itself does nothing to the engine; with
    // modern controls off, neither does the host's W.
    const struct {
        const char *modern;
        const char *script;
        int walks;
    } cases[] = {
        {"1", "0.8:hdown:11;1.8:hup:11", 1},
        {"1", "0.8:down:11;1.8:up:11", 0},
        {"0", "0.8:hdown:11;1.8:hup:11", 0},
        {"1", "0.8:hdown:1F;1.8:hup:1F", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.modern) + " " + c.script);
        setenv("VRK_MODERN", c.modern, 1);
        ASSERT_EQ(run("TORQUE.EXE", "40", c.script), 0);
        int moved = var(DS_CAM_X) - START_X;
        EXPECT_EQ(var(DS_CAM_Y), START_Y);
        if (c.walks > 0)
            EXPECT_GT(moved, 20);
        else if (c.walks < 0)
            EXPECT_LT(moved, -20);
        else
            EXPECT_EQ(moved, 0);
    }
}

} // namespace

TEST_F(ModctlEngineTest, BindingsFromTheGameListAndTheSettingsFileOverrideTheDefaults)
{
    // games.ini turns W round for the game; halverd.cfg gives the walk to
    // the left button for every game and back to W for this one. The keys
    // come late enough for a loaded machine to have started the engine.
    spit(root + "/games.ini", "[game room]\nbind.w=kp2\nbind.mouse1=kp8\n");
    spit(root + "/halverd.cfg", "bind.all.mouse1=kp2\nbind.other.w=kp8\n");
    gamelist_reset();
    gamelist_load_dirs((root + "/").c_str(), nullptr);
    const struct {
        const char *game;
        const char *script;
        int walks;
    } cases[] = {
        {"room", "0.8:hdown:11;1.8:hup:11", -1},
        {"room", "0.8:hmdown:0;1.8:hmup:0", -1},
        {nullptr, "0.8:hmdown:0;1.8:hmup:0", -1},
        {nullptr, "0.8:hdown:11;1.8:hup:11", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.game ? c.game : "(no game)") + " " + c.script);
        ASSERT_EQ(run("TORQUE.EXE", "40", c.script, c.game), 0);
        int moved = var(DS_CAM_X) - START_X;
        if (c.walks > 0)
            EXPECT_GT(moved, 20);
        else
            EXPECT_LT(moved, -20);
    }
    spit(root + "/halverd.cfg", "bind.all.mouse1=kp2\nbind.room.w=kp8\nbind.room.mouse1=none\n");
    ASSERT_EQ(run("TORQUE.EXE", "40", "0.8:hdown:11;1.8:hup:11;0.8:hmdown:0;1.8:hmup:0", "room"), 0);
    EXPECT_GT(var(DS_CAM_X) - START_X, 20);
}

// The fixture's record of the keys pressed since its start (engine.inc).
constexpr uint16_t KEYS_PRESSED = 0x200C;
constexpr uint8_t SC_ENTER = 0x1C, SC_PICKUP = 0x17, SC_PAUSE = 0x19;

TEST_F(ModctlEngineTest, TheGamesMenusTakeTheMenuTranslations)
{
    // E picks up in play; once the engine has stopped behind the game's
    // menu (P pauses the fixture), it is Enter. Escape ends the fixture.
    // The keys come late enough for a loaded machine to have started the
    // engine.
    const struct {
        const char *script;
        uint8_t sent, not_sent;
    } cases[] = {
        {"1.5:hdown:12;1.7:hup:12;2:key:01", SC_PICKUP, SC_ENTER},
        {"1.5:key:19;2.3:hdown:12;2.5:hup:12;2.8:key:01", SC_ENTER, SC_PICKUP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_EQ(run("TORQUE.EXE", "", c.script), 0);
        EXPECT_EQ(rd8(p3d_dseg(), KEYS_PRESSED + c.sent), 1);
        EXPECT_EQ(rd8(p3d_dseg(), KEYS_PRESSED + c.not_sent), 0);
    }
    EXPECT_EQ(rd8(p3d_dseg(), KEYS_PRESSED + SC_PAUSE), 1);
}

TEST_F(ModctlEngineTest, TheDriverTogglesTheCaptureAndDumpsTheViewport)
{
    // "ovl": the background and world layers and the display inside the
    // view, 320 x 126 bytes each.
    std::string prefix = root + "/v";
    ASSERT_EQ(run("TORQUE.EXE", "40", "0.9:ovl:" + prefix), 0);
    for (const char *layer : {"bg", "world", "frame"}) {
        SCOPED_TRACE(layer);
        std::string pgm = slurp(prefix + "." + layer + ".pgm");
        const std::string head = "P5 320 126 255\n";
        ASSERT_EQ(pgm.size(), head.size() + 320 * 126);
        EXPECT_EQ(pgm.substr(0, head.size()), head);
        if (std::string(layer) != "bg") {   // the room's walls and floor are drawn
            EXPECT_GT(pgm.find_first_not_of(pgm[head.size()], head.size()), head.size());
        }
    }
    // "p3dtoggle" stops the capture; again, and it goes on.
    std::string off = root + "/off.txt", on = root + "/on.txt";
    // (late enough for a loaded machine to have started the engine)
    ASSERT_EQ(run("TORQUE.EXE", "40", "0.8:p3dtoggle;1.1:scene:" + off + ";1.2:p3dtoggle;1.6:scene:" + on), 0);
    EXPECT_EQ(slurp(off), "no scene\n");
    EXPECT_EQ(slurp(on).substr(0, 4), "cam ");
}
