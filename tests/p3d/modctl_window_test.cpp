// Modern controls in a real window: keys typed through the X server reach
// the fixture engine as the bound keys, Alt+F7 switches the controls off
// (W is then the game's W, which the engine ignores) and F7 alone is an
// ordinary key; the mouse turns the camera.
#include "../host/xvfb.h"

#include <cstdio>
#include <cstdlib>

namespace {

class ModctlWindowTest : public WindowTest {};

// The camera of a "scene" report: x, y and angle.
struct Cam {
    int x = -1, y = -1;
    unsigned th = 0;
};

Cam cam_of(const std::string &report)
{
    Cam c;
    sscanf(report.c_str(), "cam %d %d %*d th %u", &c.x, &c.y, &c.th);
    return c;
}

// The scene reports the script writes every half second: the index of the
// last one written, and the camera of the last one with a scene.
int last_report(const std::string &root)
{
    int n = 0;
    while (n < 120 && slurp(root + "/S" + std::to_string(n + 1) + ".TXT") != "<missing>")
        n++;
    return n;
}

Cam latest(const std::string &root)
{
    Cam c;
    for (int i = last_report(root); i > 0; i--) {
        std::string report = slurp(root + "/S" + std::to_string(i) + ".TXT");
        if (report.rfind("cam ", 0) == 0)
            return cam_of(report);
    }
    return c;
}

// Waits (up to 30 s) for a report written a second after this call, so
// that it shows what input sent before the call did.
Cam settled(const std::string &root)
{
    int first = last_report(root) + 2;
    for (int i = 0; i < 300 && last_report(root) < first; i++)
        sleep_s(0.1);
    return latest(root);
}

TEST_F(ModctlWindowTest, WalkAndLookThenSwitchTheControlsOff)
{
    ASSERT_EQ(system(("cp '" HALVERD_DOS_DIR "/TORQUE.EXE' '" + root + "'").c_str()), 0);
    std::string script;
    for (int i = 1; i <= 120; i++)
        script += std::to_string(i * 0.5) + ":scene:S" + std::to_string(i) + ".TXT;";
    script += "61:quit";
    WindowRun r;
    start(&r, "TORQUE.EXE", script, "VRK_P3D=1 VRK_WINDOW=640x480");
    std::string id = window();
    ASSERT_FALSE(id.empty());
    focus(id);
    for (int i = 0; i < 300 && latest(root).x < 0; i++)
        sleep_s(0.1);
    Cam start_cam = settled(root);
    // (Moving the pointer onto the window may have turned the camera.)
    ASSERT_EQ(start_cam.x, 300);
    ASSERT_EQ(start_cam.y, 400);
    xdo("keydown w");
    sleep_s(0.6);
    xdo("keyup w");
    Cam walked = settled(root);
    EXPECT_GT(std::abs(walked.x - start_cam.x) + std::abs(walked.y - start_cam.y), 20);
    EXPECT_EQ(walked.th, start_cam.th);
    // The mouse turns the camera left.
    xdo("mousemove_relative -- -40 0");
    Cam turned = settled(root);
    EXPECT_GT((uint16_t)(turned.th - walked.th), 0u);
    EXPECT_LT((uint16_t)(turned.th - walked.th), 32768u);
    // F7 alone is the game's; Alt+F7 is the player's: then W is the
    // game's W, which the engine does not walk with.
    xdo("key F7 alt+F7");
    sleep_s(0.3);
    xdo("keydown w");
    sleep_s(0.6);
    xdo("keyup w");
    Cam after = settled(root);
    EXPECT_EQ(after.x, turned.x);
    EXPECT_EQ(after.y, turned.y);
    xdo("key Escape");
    r.finish();
    EXPECT_EQ(r.code, 0) << r.err;
}

} // namespace
