// The fixture engine in a real window on an Xvfb server, around the 3D view:
// a paused game (the engine stopped, a box over the view, the HUD kept) and
// a menu over the whole screen, both with the ambient colours behind them;
// the fillers beside a band of HUD above the view; a fade, during which the
// re-drawn view shows through; the frame-rate text on the view; the
// profile's figures.
#include "../host/xvfb.h"

#include <cstdlib>
#include <regex>
#include <string>

namespace {

// The fixture's screen (engine.inc): the view's rows, the pause box.
constexpr int FRAME_W = 320, FRAME_H = 200, VIEW_ROWS = 126;
constexpr int WIN_W = 1280, WIN_H = 720;
constexpr double SX = WIN_H * 4.0 / 3.0 / FRAME_W, SY = (double)WIN_H / FRAME_H;
constexpr int VIEW_LEFT = (WIN_W - WIN_H * 4 / 3) / 2;    // the 4:3 area's left edge
constexpr int AMB_COLS = 16, AMB_ROWS = 12;

class PresentWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        std::string cmd = std::string("cp ") + HALVERD_DOS_DIR + "/TORQUE*.EXE " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Runs a fixture build with a frame picture and a window picture taken
    // at the same moment, t seconds in.
    void shots(const std::string &program, const std::string &steps, double t, const std::string &env, Bmp *frame,
               Bmp *win, std::string *err)
    {
        std::string at = std::to_string(t);
        WindowRun r = run(program, steps + at + ":shot:S.BMP;" + at + ":wshot:W.BMP;" + std::to_string(t + 0.5) +
                                       ":quit",
                          env);
        *err = r.err;
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_TRUE(frame->load(root + "/S.BMP")) << r.err;
        ASSERT_TRUE(win->load(root + "/W.BMP")) << r.err;
        ASSERT_EQ(frame->w, FRAME_W);
        ASSERT_EQ(win->w, WIN_W);
        ASSERT_EQ(win->h, WIN_H);
    }
};

bool near(const Bmp &b, int x, int y, const int want[3], int tolerance)
{
    int got[3];
    b.at(x, y, got);
    for (int k = 0; k < 3; k++)
        if (abs(got[k] - want[k]) > tolerance)
            return false;
    return true;
}

std::string rgb_of(const Bmp &b, int x, int y)
{
    int c[3];
    b.at(x, y, c);
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// The ambient colour of a cell of a frame region: 2/5 of its average.
void ambient(const Bmp &frame, int x0, int y0, int x1, int y1, int i, int j, int out[3])
{
    int cx0 = x0 + i * (x1 - x0) / AMB_COLS, cx1 = x0 + (i + 1) * (x1 - x0) / AMB_COLS;
    int cy0 = y0 + j * (y1 - y0) / AMB_ROWS, cy1 = y0 + (j + 1) * (y1 - y0) / AMB_ROWS;
    long sum[3] = {0, 0, 0}, n = 0;
    for (int y = cy0; y < cy1; y++)
        for (int x = cx0; x < cx1; x++) {
            int c[3];
            frame.at(x, y, c);
            for (int k = 0; k < 3; k++)
                sum[k] += c[k];
            n++;
        }
    for (int k = 0; k < 3; k++)
        out[k] = (int)(sum[k] * 2 / (n * 5));
}

TEST_F(PresentWindowTest, APausedGameKeepsItsHudWideWithTheViewsAmbientColoursBeside)
{
    Bmp frame, win;
    std::string err;
    // P pauses: the engine stops and draws a box over the view it showed.
    shots("TORQUE.EXE", "2:key:19;", 3.5, "VRK_WINDOW=1280x720", &frame, &win, &err);
    const int magenta[3] = {255, 85, 255};
    ASSERT_TRUE(near(frame, 160, 63, magenta, 0)) << rgb_of(frame, 160, 63);
    // The re-drawn view is gone: beside the 4:3 area, over the view's rows,
    // each cell row of the view's ambient colours, stretched to the window's
    // edges (the left column of cells at the left edge, the right one at the
    // right edge).
    for (int j = 0; j < AMB_ROWS; j++) {
        int y = (int)((j + 0.5) * VIEW_ROWS * SY / AMB_ROWS);
        int left[3], right[3];
        ambient(frame, 0, 0, FRAME_W, VIEW_ROWS, 0, j, left);
        ambient(frame, 0, 0, FRAME_W, VIEW_ROWS, AMB_COLS - 1, j, right);
        EXPECT_TRUE(near(win, 0, y, left, 4)) << "row " << j << ": " << rgb_of(win, 0, y) << "\n" << err;
        EXPECT_TRUE(near(win, WIN_W - 1, y, right, 4)) << "row " << j << ": " << rgb_of(win, WIN_W - 1, y);
    }
    // The frame itself keeps its 4:3 place: the box, and the HUD below the
    // view with black beside it.
    EXPECT_TRUE(near(win, VIEW_LEFT + (int)(160 * SX), (int)(63 * SY), magenta, 0));
    int hud[3];
    frame.at(160, 180, hud);
    EXPECT_TRUE(near(win, VIEW_LEFT + (int)(160.5 * SX), (int)(180.5 * SY), hud, 0));
    const int black[3] = {0, 0, 0};
    EXPECT_TRUE(near(win, 40, 700, black, 0)) << rgb_of(win, 40, 700);
}

TEST_F(PresentWindowTest, AMenuOverTheWholeScreenIsCentredOnItsAmbientColours)
{
    Bmp frame, win;
    std::string err;
    // M: a red menu with a white box over the whole screen.
    shots("TORQUE.EXE", "2:key:32;", 3.5, "VRK_WINDOW=1280x720", &frame, &win, &err);
    const int red[3] = {170, 0, 0}, white[3] = {255, 255, 255};
    ASSERT_TRUE(near(frame, 10, 190, red, 0)) << rgb_of(frame, 10, 190);
    // The whole window takes the ambient colours, 2/5 of the red beside the
    // menu ...
    const int dim[3] = {68, 0, 0};
    for (int y : {5, 360, 715}) {
        EXPECT_TRUE(near(win, 40, y, dim, 2)) << y << ": " << rgb_of(win, 40, y) << "\n" << err;
        EXPECT_TRUE(near(win, WIN_W - 40, y, dim, 2)) << y << ": " << rgb_of(win, WIN_W - 40, y);
    }
    // ... and the frame is drawn into the centred 4:3 area.
    EXPECT_TRUE(near(win, WIN_W / 2, WIN_H / 2, white, 0)) << rgb_of(win, WIN_W / 2, WIN_H / 2);
    EXPECT_TRUE(near(win, VIEW_LEFT + 40, 700, red, 0)) << rgb_of(win, VIEW_LEFT + 40, 700);
}

TEST_F(PresentWindowTest, FillersContinueTheBandsBesideTheViewAndTheFrameRateSitsOnIt)
{
    Bmp frame, win;
    std::string err;
    // The view starts 16 rows down, below a grey band of the HUD.
    shots("TORQUELO.EXE", "0.6:wshot:E.BMP;", 2.5, "VRK_WINDOW=1280x720 VRK_FPS=2", &frame, &win, &err);
    const int grey[3] = {85, 85, 85};
    ASSERT_TRUE(near(frame, 10, 5, grey, 0)) << rgb_of(frame, 10, 5);
    // Beside the 4:3 area the band above the view and the HUD below it are
    // continued with the band's patch, up to the window's edges.
    for (int x : {0, 40, VIEW_LEFT - 1, WIN_W - VIEW_LEFT, WIN_W - 1})
        for (int y : {2, 50, 500, 715})
            EXPECT_TRUE(near(win, x, y, grey, 0)) << x << "," << y << ": " << rgb_of(win, x, y) << "\n" << err;
    // The frame-rate text: light yellow on the view's top rows (from frame
    // row 16), in the middle of the view; none on the band above it.
    auto yellow = [&](const Bmp &b, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = VIEW_LEFT; x < WIN_W - VIEW_LEFT; x++) {
                int c[3];
                b.at(x, y, c);
                n += c[0] == 255 && c[1] == 255 && c[2] == 64;
            }
        return n;
    };
    EXPECT_GT(yellow(win, (int)(17 * SY), (int)(29 * SY)), 0) << err;
    EXPECT_EQ(yellow(win, 0, (int)(16 * SY)), 0);
    // Nothing before the first full second of counting.
    Bmp early;
    ASSERT_TRUE(early.load(root + "/E.BMP"));
    EXPECT_EQ(yellow(early, 0, WIN_H), 0);
    // Printed too, with the longest gap between engine frames.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(\[fps\] 3D (\d+)/s  window (\d+)/s  max (\d+) ms)"))) << err;
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_GT(std::stoi(m[2]), 0);
    EXPECT_GE(std::stoi(m[3]), 10);
}

// The mean of R + G + B over the view's rows of a picture.
double view_brightness(const Bmp &b)
{
    int rows = b.h * VIEW_ROWS / FRAME_H;
    double sum = 0;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < b.w; x++) {
            int c[3];
            b.at(x, y, c);
            sum += c[0] + c[1] + c[2];
        }
    return sum / ((double)rows * b.w);
}

TEST_F(PresentWindowTest, WhileTheGameFadesTheRedrawnViewShowsThroughUntilTheFadeEnds)
{
    // F: the fixture darkens its whole view after each frame, as a fade
    // does; F again ends it.
    WindowRun r = run("TORQUE.EXE",
                      "1:key:21;2.2:shot:A.BMP;2.2:wshot:B.BMP;2.4:key:21;3.6:shot:C.BMP;3.6:wshot:D.BMP;4:quit",
                      "VRK_WINDOW=640x480 VRK_WIDE=0");
    ASSERT_EQ(r.code, 0) << r.err;
    Bmp faded, faded_win, after, after_win;
    ASSERT_TRUE(faded.load(root + "/A.BMP"));
    ASSERT_TRUE(faded_win.load(root + "/B.BMP"));
    ASSERT_TRUE(after.load(root + "/C.BMP"));
    ASSERT_TRUE(after_win.load(root + "/D.BMP"));
    // The faded frame is darker than the room; the window shows the room
    // re-drawn at its own brightness, and none of the frame's message line
    // (blue, over the view's top rows).
    EXPECT_GT(view_brightness(faded_win), 1.15 * view_brightness(faded)) << r.err;
    EXPECT_GT(view_brightness(after), 1.15 * view_brightness(faded));
    const int blue[3] = {0, 0, 170};
    ASSERT_TRUE(near(faded, 160, 5, blue, 0)) << rgb_of(faded, 160, 5);
    EXPECT_FALSE(near(faded_win, 320, 12, blue, 0)) << rgb_of(faded_win, 320, 12);
    // The fade over, the frame's overlay is drawn over the view again.
    EXPECT_TRUE(near(after_win, 320, 12, blue, 0)) << rgb_of(after_win, 320, 12);
}

TEST_F(PresentWindowTest, TheProfileCountsTheEngineAndTheWindowAndNamesLongFrames)
{
    // A threshold of 2 ms: every engine frame is a long one.
    WindowRun r = run("TORQUE.EXE", "4.6:quit", "VRK_WINDOW=640x480 VRK_PROF=2");
    ASSERT_EQ(r.code, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(\[prof\] long frame: (\d+) ms \(frame (\d+)\))"))) << r.err;
    EXPECT_GT(std::stoi(m[1]), 2);
    ASSERT_TRUE(std::regex_search(
        r.err, m,
        std::regex(R"(\[prof\] game: ([\d.]+) 3D frames/s, .* capture \d+%.*\| window: ([\d.]+) frames/s, upload (\d+)% 3D view (\d+)% HUD (\d+)% swap (\d+)%)")))
        << r.err;
    EXPECT_GT(std::stod(m[1]), 1.0);
    EXPECT_GT(std::stod(m[2]), 1.0);
    EXPECT_GT(std::stoi(m[3]) + std::stoi(m[4]) + std::stoi(m[5]) + std::stoi(m[6]), 0) << m[0];
}

} // namespace

namespace {

TEST_F(PresentWindowTest, DebugLevelsNameEachPackedSceneAndItsOverlay)
{
    WindowRun r = run("--debug 3 TORQUE.EXE", "1.2:quit", "VRK_WINDOW=640x480");
    ASSERT_EQ(r.code, 0) << r.err.substr(0, 2000);
    // Level 3: every snapshot names the scene it takes, with its items.
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(present: scene 0x[0-9a-f]+ items 24\n)"))) << r.err.substr(0, 2000);
    // Level 2: every 3D frame packed, with the camera and the pixels drawn
    // over the world (at least the message line over the view's top).
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(present: frame (\d+) th 0000 pos 300 400 overlay (\d+) px\n)")))
        << r.err.substr(0, 2000);
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_GE(std::stoi(m[2]), 64 * 9);
}

} // namespace
