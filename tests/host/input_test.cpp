// The host side without a window: the scancode table, the input ring and
// its delivery into the keyboard and the mouse driver, the volume from the
// settings file, the window size and the display-rate lock, and that a
// headless host never starts SDL's video or audio.
#include "../bios/bios_fixture.h"
#include "../dos/host_files.h"

#include "devices/mouse.h"
#include "host/window.h"
#include "p3d/modctl.h"
#include "p3d/p3d_state.h"

#include <SDL3/SDL.h>

namespace {

// Extended keys carry 0x100 on top of their code, as with 0x148 for Up; keys with no PC code give
// 0.
TEST(PcScancode, StandardCodesAndExtendedKeys)
{
    struct Row {
        SDL_Scancode sdl;
        int pc;
    } rows[] = {
        {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_Z, 0x2C}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_0, 0x0B},
        {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_GRAVE, 0x29},
        {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
        {SDL_SCANCODE_KP_7, 0x47}, {SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_KP_MULTIPLY, 0x37},
        {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_LALT, 0x38},
        {SDL_SCANCODE_UP, 0x148}, {SDL_SCANCODE_DELETE, 0x153}, {SDL_SCANCODE_KP_ENTER, 0x11C},
        {SDL_SCANCODE_KP_DIVIDE, 0x135}, {SDL_SCANCODE_RCTRL, 0x11D}, {SDL_SCANCODE_RALT, 0x138},
        // No PC code: Print Screen, Pause, the GUI keys, non-US keys.
        {SDL_SCANCODE_PRINTSCREEN, 0}, {SDL_SCANCODE_PAUSE, 0}, {SDL_SCANCODE_LGUI, 0},
        {SDL_SCANCODE_NONUSBACKSLASH, 0}, {SDL_SCANCODE_UNKNOWN, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(pc_scancode(r.sdl), r.pc) << SDL_GetScancodeName(r.sdl);
    // Values below 0 and at SDL_SCANCODE_COUNT also give 0, so the lookup is bounded on both
    // sides.
    EXPECT_EQ(pc_scancode(-1), 0);
    EXPECT_EQ(pc_scancode(SDL_SCANCODE_COUNT), 0);
}

// Adds the mouse driver, the snapshots and an empty input ring to the BIOS fixture, and turns
// headless mode off so that polling reads the ring.
class HostInputTest : public BiosTest {
protected:
    void SetUp() override
    {
        BiosTest::SetUp();
        mouse_init();
        ASSERT_TRUE(alloc_snaps());
        in_clear();
        // While headless, host_poll_events leaves the ring untouched, as HeadlessTakesNothing
        // shows.
        host_headless = 0;
    }

    void TearDown() override
    {
        in_clear();
        host_headless = 1;
        // Headless is put back on before the BIOS fixture is torn down.
        BiosTest::TearDown();
    }

    static InEvent button(int code, int down)
    {
        InEvent e = {};
        e.kind = IN_BUTTON;
        e.code = code;
        e.down = (uint8_t)down;
        return e;
    }

    // INT 33h function 3 returns the buttons in BX, with bit 0 for left and bit 1 for right, and
    // the position in CX and DX.
    uint16_t mouse_buttons()
    {
        AX = 3;
        mouse_int33();
        return BX;
    }
};

// Pushing IN_QUEUE_SIZE events leaves IN_QUEUE_SIZE - 1 queued, so one slot always stays free and
// the last push does not count.
TEST_F(HostInputTest, TheRingHoldsOneEventLessThanItsSize)
{
    InEvent e = {};
    e.kind = IN_MOTION;
    for (int i = 0; i < IN_QUEUE_SIZE; i++)
        in_push(e);
    EXPECT_EQ(in_count(), IN_QUEUE_SIZE - 1);
}

TEST_F(HostInputTest, APressAndItsReleaseAreSeenInTwoPolls)
{
    in_push(button(MOUSE_LEFT, 1));
    in_push(button(MOUSE_LEFT, 0));
    // The poll stops before a release of a button pressed in the same poll. The game therefore
    // sees the press, and the release waits in the ring.
    host_poll_events();
    EXPECT_EQ(mouse_buttons(), 1);
    EXPECT_EQ(in_count(), 1);
    host_poll_events();
    EXPECT_EQ(mouse_buttons(), 0);
    EXPECT_EQ(in_count(), 0);
    // A release of a button pressed before this poll goes through at once.
    in_push(button(MOUSE_RIGHT, 1));
    host_poll_events();
    in_push(button(MOUSE_RIGHT, 0));
    in_push(button(MOUSE_LEFT, 1));
    host_poll_events();
    // The right button was down before this poll, so its release and the left press land together,
    // which leaves BX at 1.
    EXPECT_EQ(mouse_buttons(), 1);
}

TEST_F(HostInputTest, KeysReachTheBiosAndPointerPositionsTheDriver)
{
    InEvent key = {};
    key.kind = IN_KEY;
    key.code = 0x1E;
    key.down = 1;
    in_push(key);
    key.down = 0;
    in_push(key);
    InEvent at = {};
    at.kind = IN_MOTION;
    at.inside = 1;
    at.x = 0.5;
    at.y = 0.25;
    in_push(at);
    host_poll_events();
    pump();
    // The high byte of the word is the pushed scancode 0x1E.
    EXPECT_EQ(int16(0x00), 0x1E61);
    AX = 3;
    mouse_int33();
    EXPECT_EQ(CX, 320);     // 640 x 0.5 in mode 3
    EXPECT_EQ(DX, 50);      // 200 x 0.25
}

TEST_F(HostInputTest, ModernControlsTakeInputWhileTheEngineIsPlayed)
{
    // Cleared so that modctl_init starts from its defaults rather than from the environment.
    unsetenv("VRK_MODERN");
    unsetenv("VRK_MOUSE_SENS");
    modctl_init();
    p3d_reset();
    // The engine counts as being played only once it is loaded and a world has been counted.
    p3d.loaded = 1;             // an engine hooked and drawing
    p3d_world_count++;
    InEvent key = {};
    key.kind = IN_KEY;
    key.code = 0x11;            // W: the keypad's 8
    key.down = 1;
    in_push(key);
    InEvent look = {};
    look.kind = IN_MOTION;
    look.relative = 1;
    look.dx = -10;
    in_push(look);
    in_push(button(MOUSE_LEFT, 1));
    host_poll_events();
    pump();
    EXPECT_EQ(int16(0x00), 0x4800);
    EXPECT_EQ(p3d_yaw_pending, 273);     // 10 x 0.15 degrees
    EXPECT_EQ(mouse_buttons(), 0);       // the button was Ctrl
    // Function 0x0B reads the motion counters. The relative motion turned the view instead, so the
    // counter stays at 0.
    AX = 0x0B;
    mouse_int33();
    EXPECT_EQ(CX, 0);

    // Alt+F7 switches them off (and levels the view): the button is the
    // mouse's again.
    modctl_pitch = 0.5f;
    InEvent toggle = {};
    toggle.kind = IN_TOGGLE_MODERN;
    in_push(toggle);
    // The left release and the right press travel with the toggle, so after it only the right
    // button (2) is down.
    in_push(button(MOUSE_LEFT, 0));
    in_push(button(MOUSE_RIGHT, 1));
    host_poll_events();
    EXPECT_EQ(modctl_on, 0);
    EXPECT_EQ(modctl_pitch, 0.0f);
    EXPECT_EQ(mouse_buttons(), 2);

    // Alt+F9 stops and restarts the capture of the 3D view.
    p3d_enabled = 1;
    p3d.capturing = 1;
    toggle.kind = IN_TOGGLE_3D;
    in_push(toggle);
    host_poll_events();
    EXPECT_EQ(p3d.capturing, 0);
    in_push(toggle);
    host_poll_events();
    EXPECT_EQ(p3d.capturing, 1);
    // Restores the 3D and modern-control state so that later code starts from defaults.
    p3d_enabled = 0;
    p3d_reset();
    modctl_init();
}

TEST_F(HostInputTest, HeadlessTakesNothing)
{
    host_headless = 1;
    in_push(button(MOUSE_LEFT, 1));
    host_poll_events();
    // The event stays queued and the driver sees no button.
    EXPECT_EQ(in_count(), 1);
    EXPECT_EQ(mouse_buttons(), 0);
}

// The value is a percentage clamped to 0..100, and a missing or empty file gives 1.0. The key must
// start its line, since xvolume is ignored.
TEST(HostVolume, LastVolumeLineWins)
{
    struct Row {
        const char *text;
        float gain;
    } rows[] = {
        {"", 1.0f},
        {"volume=150\n", 1.0f},
        {"volume=-5\n", 0.0f},
        {"volume=40\n", 0.4f},
        {"volume=10\nstart_maximized=1\nvolume=75\n", 0.75f},
        {"xvolume=10\n", 1.0f},
    };
    // The process id keeps test processes that run at the same time from sharing one file.
    std::string path = std::string("/tmp/halverd_volume_") + std::to_string(getpid()) + ".cfg";
    for (const Row &r : rows) {
        spit(path, r.text);
        EXPECT_FLOAT_EQ(volume_gain(path.c_str()), r.gain) << r.text;
    }
    remove(path.c_str());
    EXPECT_FLOAT_EQ(volume_gain(nullptr), 1.0f);
}

TEST(HostWindow, SizeFromTheEnvironment)
{
    int w = 1, h = 1;
    EXPECT_TRUE(window_size_of("1280x960", &w, &h));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 960);
    // The inputs must have both numbers, a nonzero width and nothing after the height. Neither w
    // nor h is checked after a failure.
    for (const char *bad : {"", "1280", "1280x", "x960", "0x100", "1280x960x", "big"})
        EXPECT_FALSE(window_size_of(bad, &w, &h)) << bad;
}

// The host rate is divided down into the accepted range, so 144 / 2 = 72 Hz and 1000000 / 72
// rounds to 13889 µs. The accepted range includes 60, 72 and 75 but not 85, 42.5 or 30.
TEST(HostWindow, EmulatedDisplayLocksToTheHostDisplay)
{
    struct Row {
        double hz;
        int locked, div;
        uint32_t frame_us;
    } rows[] = {
        {144, 1, 2, 13889},     // 72 Hz
        {60, 1, 1, 16667},
        {240, 1, 4, 16667},     // 60 Hz
        {75, 1, 1, 13333},
        {85, 0, 0, 0},          // 42.5 Hz: out of range
        {30, 0, 0, 0},
    };
    for (const Row &r : rows) {
        int div = 0;
        uint32_t us = 0;
        EXPECT_EQ(display_lock(r.hz, &div, &us), r.locked) << r.hz;
        if (r.locked) {
            EXPECT_EQ(div, r.div) << r.hz;
            EXPECT_EQ(us, r.frame_us) << r.hz;
        }
    }
}

TEST(HostWindow, HeadlessStartsNoSdlSubsystem)
{
    // host_init(1) succeeds and sets headless mode without starting SDL's video or audio, and a
    // present afterwards starts neither.
    EXPECT_EQ(host_init(1), 0);
    EXPECT_EQ(host_headless, 1);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0u);
    host_present();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0u);
}

}  // namespace
