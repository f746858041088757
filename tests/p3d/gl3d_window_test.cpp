// The fixture engine in a real window on an Xvfb server: the OpenGL view
// against the engine's own picture, the wide-screen layout, and the engine's
// own picture kept when the software renderer is asked for.
#include "../host/xvfb.h"

#include <cstdlib>
#include <string>

namespace {

// The fixture's 3D view in frame rows (engine.inc).
constexpr int VIEW_ROWS = 126;
constexpr int TOLERANCE = 24;   // per colour channel

class Gl3dWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        std::string cmd = std::string("cp ") + HALVERD_DOS_DIR + "/TORQUE.EXE " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Runs the fixture with a frame picture and a window picture taken at
    // the same moment.
    void shots(const std::string &env, Bmp *frame, Bmp *win, std::string *err)
    {
        WindowRun r = run("TORQUE.EXE", "2:shot:S.BMP;2:wshot:W.BMP;3:quit", env);
        *err = r.err;
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_TRUE(frame->load(root + "/S.BMP")) << r.err;
        ASSERT_TRUE(win->load(root + "/W.BMP")) << r.err;
    }
};

// The share of the window's pixels over the frame's 3D view whose colour
// lies within the tolerance of the frame pixel under them or of one of its
// eight neighbours (the engine and OpenGL sample textures at slightly
// different places).
double matching_share(const Bmp &frame, const Bmp &win)
{
    double sx = (double)win.w / frame.w, sy = (double)win.h / frame.h;
    long n = 0, ok = 0;
    for (int y = 0; y < (int)(VIEW_ROWS * sy); y++)
        for (int x = 0; x < win.w; x++) {
            int got[3], want[3];
            win.at(x, y, got);
            int fx = (int)((x + 0.5) / sx), fy = (int)((y + 0.5) / sy);
            bool good = false;
            for (int dy = -1; dy <= 1 && !good; dy++)
                for (int dx = -1; dx <= 1 && !good; dx++) {
                    int X = fx + dx, Y = fy + dy;
                    if (X < 0 || X >= frame.w || Y < 0 || Y >= VIEW_ROWS)
                        continue;
                    frame.at(X, Y, want);
                    good = abs(got[0] - want[0]) <= TOLERANCE && abs(got[1] - want[1]) <= TOLERANCE &&
                           abs(got[2] - want[2]) <= TOLERANCE;
                }
            n++;
            ok += good;
        }
    return n ? (double)ok / (double)n : 0;
}

TEST_F(Gl3dWindowTest, TheOpenGlViewAtTheEnginesSizeMatchesItsOwnBmp)
{
    Bmp frame, win;
    std::string err;
    shots("VRK_WINDOW=640x480 VRK_WIDE=0", &frame, &win, &err);
    ASSERT_EQ(win.w, 640);
    EXPECT_GE(matching_share(frame, win), 0.97) << err;
}

TEST_F(Gl3dWindowTest, WideScreenFillsTheWindowWithTheView)
{
    Bmp frame, win;
    std::string err;
    shots("VRK_WINDOW=1280x720", &frame, &win, &err);
    ASSERT_EQ(win.w, 1280);
    ASSERT_EQ(win.h, 720);
    // The 4:3 view is 960 wide; the margins beside it, over the 3D view's
    // rows, show the re-drawn room: no black columns.
    int rows = VIEW_ROWS * 720 / 200, black = 0, n = 0;
    for (int y = 0; y < rows; y++)
        for (int x : {0, 40, 80, 159, 1120, 1200, 1279}) {
            int rgb[3];
            win.at(x, y, rgb);
            n++;
            black += rgb[0] + rgb[1] + rgb[2] == 0;
        }
    EXPECT_EQ(black, 0) << "of " << n << "\n" << err;
    // The HUD below the view keeps its 4:3 place with black beside it.
    int rgb[3];
    win.at(40, 700, rgb);
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
    win.at(640, 700, rgb);
    EXPECT_NE(rgb[0] + rgb[1] + rgb[2], 0);
}

// Pixels of one colour inside a window rectangle.
int count_colour(const Bmp &win, int x0, int y0, int x1, int y1, int r, int g, int b)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            int rgb[3];
            win.at(x, y, rgb);
            n += rgb[0] == r && rgb[1] == g && rgb[2] == b;
        }
    return n;
}

TEST_F(Gl3dWindowTest, HudLessModeShowsTheHudCardsAtTheWindowEdges)
{
    Bmp frame, win;
    std::string err;
    shots("VRK_WINDOW=1280x720 VRK_HUD=minimal", &frame, &win, &err);
    ASSERT_EQ(win.w, 1280);
    // The fixture's HUD panel is grey (85, 85, 85) with yellow gauges
    // (255, 255, 85) at its right, whose bars grow with the game time from
    // one pixel at their left end; the panel no longer frames the view.
    int rgb[3];
    frame.at(160, 180, rgb);
    ASSERT_EQ(rgb[0], 85);
    frame.at(264, 132, rgb);
    ASSERT_EQ(rgb[0], 255);
    // The middle of the window's bottom shows the re-drawn floor...
    EXPECT_EQ(count_colour(win, 400, 650, 880, 720, 85, 85, 85), 0) << err;
    // ... and the gauge card sits at the bottom right edge.
    EXPECT_GT(count_colour(win, 1080, 560, 1280, 720, 255, 255, 85), 0) << err;
    EXPECT_EQ(count_colour(win, 0, 360, 1080, 720, 255, 255, 85), 0);
}

TEST_F(Gl3dWindowTest, TheSoftwareRendererKeepsTheEnginesBmp)
{
    Bmp frame, win;
    std::string err;
    shots("VRK_WINDOW=1280x720 VRK_RENDER=soft", &frame, &win, &err);
    EXPECT_NE(err.find("3D view: the engine's own software renderer\n"), std::string::npos) << err;
    // The frame drawn into the centred 4:3 view: the margins stay black.
    for (int y = 0; y < 720; y += 37) {
        int rgb[3];
        win.at(40, y, rgb);
        EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0) << y;
    }
}

} // namespace
