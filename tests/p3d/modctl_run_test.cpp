// Modern controls at run time: host input translated through the play,
// inventory and menu contexts into the emulated keyboard's scancodes, the
// Alt rule for typing, mouse buttons and the wheel, and mouse look.
#include "p3d/modctl.h"
#include "p3d/p3d.h"
#include "p3d/p3d_state.h"

#include "bios/bios.h"
#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/hle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum {
    W = 0x11, S = 0x1F, A = 0x1E, D = 0x20, E = 0x12, Q = 0x10, I = 0x17, SPACE = 0x39, ALT = 0x38,
    ESC = 0x01, ENTER = 0x1C, CTRL = 0x1D, F1 = 0x3B,
    KP8 = 0x48, KP2 = 0x50, KP1 = 0x4F, KP3 = 0x51, KP0 = 0x52,
    UP = 0x148, DOWN = 0x150, LEFT = 0x14B, RIGHT = 0x14D, RALT = 0x138,
};

uint64_t now_us;

class ModctlRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("VRK_MODERN");
        unsetenv("VRK_MOUSE_SENS");
        unsetenv("VRK_MOUSE_INVERT");
        machine_init();
        bios_init();
        p3d_reset();
        now_us = 1000000;
        clock_set_source([] { return now_us; });
        modctl_init();
        drain();
    }

    void TearDown() override
    {
        clock_set_source(nullptr);
        p3d_reset();
    }

    // The engine hooked and drawing (standard build: pickup is I).
    static void play()
    {
        p3d.loaded = 1;
        p3d.engine = P3D_TORQUE;
        p3d.torque_rework = 0;
        frame();
    }

    static void frame()
    {
        p3d_world_count++;
        now_us += 57000;
        modctl_active();        // the controls see the frame count change
    }

    // What the emulated keyboard received, as "+code" and "-code" (E0 keys
    // as 100h + code), since the last call.
    static std::string drain()
    {
        std::string out;
        int e0 = 0;
        while (kbd_pending()) {
            kbd_poll();
            uint8_t b = kbd_port_in(KBD_DATA_PORT);
            if (b == 0xE0) {
                e0 = 1;
                continue;
            }
            char item[16];
            snprintf(item, sizeof item, "%s%X ", b & 0x80 ? "-" : "+", (b & 0x7F) | (e0 ? 0x100 : 0));
            out += item;
            e0 = 0;
        }
        if (!out.empty())
            out.pop_back();
        return out;
    }

    static std::string tap(int code)
    {
        modctl_key(code, 1);
        modctl_key(code, 0);
        return drain();
    }
};

TEST_F(ModctlRunTest, EachContextTranslatesWithTheDefaults)
{
    // A program without the engine gets the keys typed.
    EXPECT_EQ(tap(W), "+11 -11");
    EXPECT_EQ(modctl_button(0, 1), 0);
    // Menus (the engine is hooked but not drawing): W/A/S/D/E are the
    // arrows and Return.
    p3d.loaded = 1;
    const struct {
        int key;
        const char *sends;
    } menu[] = {{W, "+148 -148"}, {S, "+150 -150"}, {A, "+14B -14B"}, {D, "+14D -14D"}, {E, "+1C -1C"},
                {Q, "+10 -10"}, {F1, "+3B -3B"}, {UP, "+148 -148"}};
    for (const auto &c : menu)
        EXPECT_EQ(tap(c.key), c.sends) << std::hex << c.key;

    play();
    const struct {
        int key;
        const char *sends;
    } playing[] = {{W, "+48 -48"}, {S, "+50 -50"}, {A, "+4F -4F"}, {D, "+51 -51"}, {SPACE, "+52 -52"},
                   {E, "+17 -17"}, {F1, "+3B -3B"}, {ESC, "+1 -1"}};
    for (const auto &c : playing)
        EXPECT_EQ(tap(c.key), c.sends) << std::hex << c.key;
    // The reworked build picks up with Enter.
    p3d.torque_rework = 1;
    EXPECT_EQ(tap(E), "+1C -1C");
    p3d.torque_rework = 0;

    // Q sends the game's S and opens the inventory, where A, D, E and Q
    // move, drop and cancel; Esc closes it and W walks again.
    EXPECT_EQ(tap(Q), "+1F -1F");
    EXPECT_EQ(tap(A), "+14B -14B");
    EXPECT_EQ(tap(D), "+14D -14D");
    EXPECT_EQ(tap(Q), "+1 -1");
    EXPECT_EQ(tap(A), "+4F -4F");
    // Enter (E) closes it too; so do ten engine frames.
    tap(Q);
    EXPECT_EQ(tap(E), "+1C -1C");
    EXPECT_EQ(tap(E), "+17 -17");
    tap(Q);
    for (int i = 0; i < 11; i++)
        frame();
    EXPECT_EQ(tap(A), "+4F -4F");

    // Off: everything sends itself.
    modctl_toggle();
    EXPECT_EQ(tap(W), "+11 -11");
    EXPECT_EQ(modctl_active(), 0);
}

TEST_F(ModctlRunTest, PlayEndsAQuarterSecondAfterTheLastFrame)
{
    play();
    EXPECT_EQ(modctl_active(), 1);
    EXPECT_EQ(tap(W), "+48 -48");
    now_us += 249000;
    EXPECT_EQ(modctl_active(), 1);
    now_us += 2000;
    EXPECT_EQ(modctl_active(), 0);
    EXPECT_EQ(tap(W), "+148 -148");
    EXPECT_EQ(modctl_mouse(10, 0), 0);
    // The engine unloaded: keys are typed again.
    p3d.loaded = 0;
    EXPECT_EQ(tap(W), "+11 -11");
    p3d.loaded = 1;
    frame();
    EXPECT_EQ(modctl_active(), 1);
}

TEST_F(ModctlRunTest, AHeldKeyIsReleasedAsWhatItSent)
{
    play();
    modctl_key(W, 1);
    modctl_key(W, 1);           // auto-repeat
    EXPECT_EQ(drain(), "+48 +48");
    now_us += 300000;           // the game went to a menu meanwhile
    modctl_key(W, 0);
    EXPECT_EQ(drain(), "-48");
    // A repeat in the new context lets go of the old key first.
    frame();
    modctl_key(W, 1);
    now_us += 300000;
    modctl_key(W, 1);
    modctl_key(W, 0);
    EXPECT_EQ(drain(), "+48 -48 +148 -148");
}

TEST_F(ModctlRunTest, AltTypesKeysThemselvesAndTheGameLosesTheAlt)
{
    p3d.loaded = 1;
    // In a menu: Alt reaches the game; Alt+W is W, and the Alt is released
    // before it; further Alt presses are swallowed until both are up.
    modctl_alt(1);
    modctl_key(ALT, 1);
    EXPECT_EQ(drain(), "+38");
    modctl_alt(1);
    modctl_key(W, 1);
    modctl_key(W, 0);
    EXPECT_EQ(drain(), "-38 +11 -11");
    modctl_alt(3);
    modctl_key(RALT, 1);
    EXPECT_EQ(drain(), "");
    modctl_alt(3);
    modctl_key(F1, 1);          // sends itself anyway: the Alt stays eaten
    modctl_key(F1, 0);
    EXPECT_EQ(drain(), "+3B -3B");
    modctl_alt(1);              // the right Alt went up
    modctl_key(RALT, 0);
    modctl_alt(0);              // the left one too
    modctl_key(ALT, 0);
    EXPECT_EQ(drain(), "");
    // Afterwards Alt reaches the game again, and is released by itself.
    modctl_alt(1);
    modctl_key(ALT, 1);
    modctl_alt(0);
    modctl_key(ALT, 0);
    EXPECT_EQ(drain(), "+38 -38");

    // In play, Alt+Q types Q without opening the inventory.
    play();
    modctl_alt(1);
    modctl_key(ALT, 1);
    modctl_alt(1);
    EXPECT_EQ(tap(Q), "+38 -38 +10 -10");
    modctl_alt(0);
    modctl_key(ALT, 0);
    EXPECT_EQ(tap(A), "+4F -4F");
}

TEST_F(ModctlRunTest, MouseButtonsAndTheWheel)
{
    // Menus: no button is bound, so all reach the emulated mouse.
    for (int b = 0; b < 3; b++)
        EXPECT_EQ(modctl_button(b, 1), 0) << b;
    play();
    EXPECT_EQ(modctl_button(0, 1), 1);
    EXPECT_EQ(modctl_button(0, 0), 1);
    EXPECT_EQ(modctl_button(1, 1), 1);
    EXPECT_EQ(modctl_button(1, 0), 1);
    EXPECT_EQ(drain(), "+1D -1D +17 -17");
    EXPECT_EQ(modctl_button(2, 1), 0);
    EXPECT_EQ(modctl_button(2, 0), 0);
    // A button bound to none also belongs to the mouse.
    ASSERT_EQ(modctl_set_bind("mouse1", "none", "test"), 1);
    EXPECT_EQ(modctl_button(0, 1), 0);
    // The wheel: unbound by default, so nothing; bound, a press and release.
    modctl_wheel(1);
    EXPECT_EQ(drain(), "");
    ASSERT_EQ(modctl_set_bind("wheelup", "q", "test"), 1);
    ASSERT_EQ(modctl_set_bind("wheeldown", "s", "test"), 1);
    modctl_wheel(1);
    modctl_wheel(0);
    EXPECT_EQ(drain(), "+10 -10 +1F -1F");
    // ... and the game's S opened the inventory: A moves left there.
    EXPECT_EQ(tap(A), "+14B -14B");
}

TEST_F(ModctlRunTest, MouseLookTurnsTheEngineAndPitchesTheView)
{
    play();
    // 0.15 degrees a unit: 10 units left are 273.07 engine units; the
    // fraction is carried to the next motion.
    ASSERT_EQ(modctl_mouse(-10, 0), 1);
    EXPECT_EQ(p3d_yaw_pending, 273);
    ASSERT_EQ(modctl_mouse(-20, 0), 1);
    EXPECT_EQ(p3d_yaw_pending, 819);
    ASSERT_EQ(modctl_mouse(30, 0), 1);
    EXPECT_NEAR(p3d_yaw_pending, 0, 1);
    // Up is positive; the pitch stops at 1.2 radians both ways.
    modctl_mouse(0, -100);
    EXPECT_NEAR(modctl_pitch, 100 * 0.15 * 3.14159265 / 180, 1e-5);
    modctl_mouse(0, -10000);
    EXPECT_FLOAT_EQ(modctl_pitch, 1.2f);
    modctl_mouse(0, 10000);
    EXPECT_FLOAT_EQ(modctl_pitch, -1.2f);
    // Inverted, and reset by the toggle.
    modctl_invert = 1;
    modctl_mouse(0, 100);
    EXPECT_GT(modctl_pitch, -1.2f);
    modctl_toggle();
    EXPECT_EQ(modctl_pitch, 0.0f);
    EXPECT_EQ(modctl_mouse(0, 100), 0);
}

TEST_F(ModctlRunTest, TheEnvironmentSetsTheControls)
{
    setenv("VRK_MODERN", "0", 1);
    setenv("VRK_MOUSE_SENS", "0.3", 1);
    setenv("VRK_MOUSE_INVERT", "1", 1);
    modctl_init();
    EXPECT_EQ(modctl_on, 0);
    EXPECT_EQ(p3d_input, 0);
    EXPECT_DOUBLE_EQ(modctl_sens, 0.3);
    EXPECT_EQ(modctl_invert, 1);
    play();
    EXPECT_EQ(tap(W), "+11 -11");
    EXPECT_EQ(modctl_button(0, 1), 0);
    unsetenv("VRK_MODERN");
    unsetenv("VRK_MOUSE_SENS");
    unsetenv("VRK_MOUSE_INVERT");
    modctl_init();
    EXPECT_EQ(p3d_input, 1);
}

} // namespace
