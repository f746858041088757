// The player in a real window on an Xvfb server of the test's own: window
// pictures against the headless pictures scaled into the 4:3 view, keys and
// mouse clicks typed through the X server reaching INT 16h and INT 33h, the
// hotkeys, the title, closing the window, and the launcher's threads.
#include "xvfb.h"

#include "host/host.h"

#include <SDL3/SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <pthread.h>

namespace {

constexpr uint32_t READY_ADDR = 0x4F0;
constexpr uint16_t READY_MAGIC = 0xA11D;
constexpr uint32_t MEM_BYTES = 0x110000;

// The frame columns (or rows) a window pixel may show: its centre mapped
// into the frame; both neighbours when the centre falls on a boundary.
void sources(double centre, double origin, double extent, int frame, int *lo, int *hi)
{
    double u = (centre - origin) / extent * frame;
    double nearest = std::round(u);
    if (std::fabs(u - nearest) < 0.01) {
        *lo = (int)nearest - 1;
        *hi = (int)nearest;
    } else {
        *lo = *hi = (int)std::floor(u);
    }
    *lo = std::max(*lo, 0);
    *hi = std::min(*hi, frame - 1);
}

// Pixels of the window picture that are neither the frame's pixel at the
// nearest-sampled position in the 4:3 view nor black outside it. Frame rows
// from skip_y0 to skip_y1 (blinking text) are not compared.
int wrong_pixels(const Bmp &win, const Bmp &frame, int skip_y0, int skip_y1, std::string *first)
{
    float W = (float)win.w, H = (float)win.h, vw, vh;
    if (W / H > 1.3333334f) {
        vw = 1.3333334f * H;
        vh = H;
    } else {
        vw = W;
        vh = W / 1.3333334f;
    }
    float vx = (W - vw) / 2, vy = (H - vh) / 2;
    int wrong = 0;
    for (int y = 0; y < win.h; y++) {
        for (int x = 0; x < win.w; x++) {
            uint32_t got = win.at(x, y);
            bool ok;
            if (x + 0.5 < vx || x + 0.5 > vx + vw || y + 0.5 < vy || y + 0.5 > vy + vh) {
                ok = got == 0;
            } else {
                int x0, x1, y0, y1;
                sources(x + 0.5, vx, vw, frame.w, &x0, &x1);
                sources(y + 0.5, vy, vh, frame.h, &y0, &y1);
                if (y1 >= skip_y0 && y0 <= skip_y1)
                    continue;
                ok = got == frame.at(x0, y0) || got == frame.at(x1, y0) || got == frame.at(x0, y1) ||
                     got == frame.at(x1, y1);
            }
            if (!ok && wrong++ == 0) {
                char s[96];
                snprintf(s, sizeof s, "(%d, %d) is %06X", x, y, got);
                *first = s;
            }
        }
    }
    return wrong;
}

TEST_F(WindowTest, WindowPicturesAreTheFrameScaledIntoTheView)
{
    struct Row {
        const char *prog;
        int w, h;
        int skip_y0, skip_y1;   // blinking rows of the frame
    } rows[] = {
        {"TEXT03.COM", 640, 400, 16, 47},
        {"DRAW12.COM", 640, 480, 1, 0},
        {"DRAW13.COM", 320, 200, 1, 0},
        {"MODEX.COM", 320, 200, 1, 0},
    };
    for (const char *size : {"640x480", "1280x720"}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.prog) + " at " + size);
            bool done = false;
            for (double t : {1.0, 3.0, 6.0}) {
                std::string ts = std::to_string(t);
                std::string script = ts + ":shot:S.BMP;" + ts + ":wshot:W.BMP;" + ts + ":mem:MEM.BIN;" +
                                     std::to_string(t + 1) + ":quit";
                remove((root + "/W.BMP").c_str());
                WindowRun r = run(row.prog, script, std::string("VRK_WINDOW=") + size);
                ASSERT_EQ(r.code, 0) << r.err;
                std::string mem = slurp(root + "/MEM.BIN");
                ASSERT_EQ(mem.size(), MEM_BYTES) << r.err;
                if ((uint8_t)mem[READY_ADDR] != (READY_MAGIC & 0xFF) || (uint8_t)mem[READY_ADDR + 1] != READY_MAGIC >> 8)
                    continue;   // the shots came before the picture was finished
                Bmp frame, win;
                ASSERT_TRUE(frame.load(root + "/S.BMP"));
                ASSERT_TRUE(win.load(root + "/W.BMP")) << r.err;
                EXPECT_EQ(frame.w, row.w);
                EXPECT_EQ(frame.h, row.h);
                int ww = 0, wh = 0;
                sscanf(size, "%dx%d", &ww, &wh);
                EXPECT_EQ(win.w, ww);
                EXPECT_EQ(win.h, wh);
                std::string first;
                EXPECT_EQ(wrong_pixels(win, frame, row.skip_y0, row.skip_y1, &first), 0) << first;
                done = true;
                break;
            }
            EXPECT_TRUE(done) << "the program never finished its picture";
        }
    }
}

TEST_F(WindowTest, AResizedWindowShowsTheFrameInItsNewView)
{
    WindowRun r;
    start(&r, "DRAW13.COM", "3:shot:S.BMP;3:wshot:W.BMP;3:mem:MEM.BIN;4:quit", "VRK_WINDOW=640x480");
    std::string id = window();
    ASSERT_FALSE(id.empty());
    xdo("windowsize --sync " + id + " 800 400");
    r.finish();
    EXPECT_EQ(r.code, 0) << r.err;
    std::string mem = slurp(root + "/MEM.BIN");
    ASSERT_EQ(mem.size(), MEM_BYTES);
    ASSERT_EQ((uint8_t)mem[READY_ADDR + 1], READY_MAGIC >> 8) << "the picture was not finished";
    Bmp frame, win;
    ASSERT_TRUE(frame.load(root + "/S.BMP"));
    ASSERT_TRUE(win.load(root + "/W.BMP"));
    EXPECT_EQ(win.w, 800);
    EXPECT_EQ(win.h, 400);
    std::string first;
    EXPECT_EQ(wrong_pixels(win, frame, 1, 0, &first), 0) << first;
}

TEST_F(WindowTest, TypedKeysReachIntSixteen)
{
    WindowRun r;
    start(&r, "TYPEIN.COM a", "60:quit");
    std::string id = window();
    ASSERT_FALSE(id.empty());
    focus(id);
    xdo("type --delay 50 ab1=");
    xdo("key --delay 50 shift+a F7 Up Escape");
    r.finish();
    EXPECT_EQ(r.code, 0) << r.err;
    // The words of a, b, 1, = (not the HUD's key outside 3D play), A, F7,
    // the grey up key (folded by AH=00h), Escape.
    EXPECT_EQ(r.out, "1E61 3062 0231 0D3D 1E41 4100 4800 011B end\r\n") << r.err;
}

TEST_F(WindowTest, AClickReachesTheMouseDriverAtItsPlace)
{
    WindowRun r;
    start(&r, "MOUSETAP.COM", "60:quit", "VRK_WINDOW=640x480");
    std::string id = window();
    ASSERT_FALSE(id.empty());
    focus(id);
    // The middle of the window is the middle of the 640 x 200 text screen;
    // a quarter across and three quarters down is (160, 150).
    xdo("mousemove --window " + id + " 320 240");
    sleep_s(0.3);
    xdo("click 1");
    sleep_s(0.3);
    xdo("mousemove --window " + id + " 160 360");
    sleep_s(0.3);
    xdo("click 3");
    sleep_s(0.3);
    xdo("key p");
    sleep_s(0.3);
    xdo("key Escape");
    r.finish();
    EXPECT_EQ(r.code, 0) << r.err;
    size_t p = r.out.find("00A0 0096 0000 ");
    EXPECT_NE(p, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("L 0001 0140 0064 0001 0140 0064 \r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("R 0001 00A0 0096 0001 00A0 0096 \r\n"), std::string::npos) << r.out;
}

// Whether the picture holds the frame-rate text's light yellow.
bool has_fps_text(const Bmp &b)
{
    for (int y = 0; y < b.h; y++)
        for (int x = 0; x < b.w; x++)
            if (b.at(x, y) == 0xFFFF40)
                return true;
    return false;
}

TEST_F(WindowTest, HotkeysSwitchFrameRateCaptureAndFullScreen)
{
    WindowRun r;
    // The second picture comes late enough for a loaded machine to have
    // pressed the keys.
    start(&r, "--debug 1 DRAW13.COM", "0.5:wshot:PLAIN.BMP;8:wshot:FPS.BMP;60:quit", "VRK_WINDOW=640x480");
    std::string id = window();
    ASSERT_FALSE(id.empty());
    focus(id);
    xdo("key alt+F10 alt+F11");
    ASSERT_TRUE(wait_file(root + "/FPS.BMP", 30));
    sleep_s(0.5);
    // Without a window manager the X server keeps the window's size; the
    // switch itself is what is checked.
    xdo("key alt+Return");
    sleep_s(0.5);
    xdo("key alt+F11 Escape");
    r.finish();
    EXPECT_EQ(r.code, 0) << r.err;
    Bmp plain, fps;
    ASSERT_TRUE(plain.load(root + "/PLAIN.BMP"));
    ASSERT_TRUE(fps.load(root + "/FPS.BMP"));
    EXPECT_FALSE(has_fps_text(plain));
    EXPECT_TRUE(has_fps_text(fps));
    EXPECT_NE(r.err.find("window: frame rate on\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("window: mouse capture on\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("window: mouse capture off\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("window: full screen on\n"), std::string::npos) << r.err;
}

TEST_F(WindowTest, TitleNamesTheGameAndStatCountsFrames)
{
    WindowRun r;
    start(&r, "--game demo DRAW13.COM", "2:stat;60:quit");
    std::string id = window("^Halverd 0.2 - Halverd demo$");
    EXPECT_FALSE(id.empty());
    EXPECT_TRUE(wait_err(" frames drawn\n", 60));
    focus(window());
    xdo("key Escape");
    r.finish();
    EXPECT_EQ(r.code, 0) << r.err;
    size_t at = r.err.find(" frames drawn\n");
    ASSERT_NE(at, std::string::npos) << r.err;
    unsigned frames = (unsigned)atoi(r.err.c_str() + r.err.rfind(": ", at) + 2);
    // About two seconds at the display's rate.
    EXPECT_GT(frames, 10u) << r.err;
}

// Asks the window to close as a window manager does: WM_DELETE_WINDOW.
void close_window(const std::string &display, unsigned long id)
{
    Display *d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = id;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, id, False, NoEventMask, &ev);
    XCloseDisplay(d);
}

TEST_F(WindowTest, ClosingTheWindowEndsTheRunWithItsSoundCaptured)
{
    WindowRun r;
    // SPIN.COM computes for ever; FMTONES.COM would end by itself.
    start(&r, "SPIN.COM", "", "VRK_WAVOUT=OUT.WAV");
    std::string id = window();
    ASSERT_FALSE(id.empty());
    sleep_s(1);
    auto t0 = std::chrono::steady_clock::now();
    close_window(x->display(), strtoul(id.c_str(), nullptr, 10));
    r.finish();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_LT(took, 5.0);
    std::string wav = slurp(root + "/OUT.WAV");
    ASSERT_GT(wav.size(), 44u);
    uint32_t data = (uint8_t)wav[40] | (uint8_t)wav[41] << 8 | (uint8_t)wav[42] << 16 | (uint32_t)(uint8_t)wav[43] << 24;
    EXPECT_EQ(data, wav.size() - 44);
    EXPECT_GT(data, 0u);
}

TEST_F(WindowTest, TheDemoAnimatesSoundsAndEndsOnEscape)
{
    WindowRun r;
    std::string raw = root + "/DEVICE.RAW";
    start(&r, "DEMO.COM", "1:wshot:A.BMP;1.5:wshot:B.BMP;60:quit",
          "VRK_WINDOW=640x480 SDL_AUDIO_DRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE='" + raw + "'");
    std::string id = window();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_file(root + "/B.BMP", 30));
    sleep_s(0.3);
    focus(id);
    xdo("key Escape");
    r.finish();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(" frames shown."), std::string::npos) << r.out;
    Bmp a, b;
    ASSERT_TRUE(a.load(root + "/A.BMP"));
    ASSERT_TRUE(b.load(root + "/B.BMP"));
    EXPECT_NE(a.bytes, b.bytes) << "the picture does not move";
    // Music and the chime reached the device.
    std::string sound = slurp(raw);
    size_t loud = 0;
    for (size_t i = 0; i + 1 < sound.size(); i += 2)
        loud += std::abs((int16_t)((uint8_t)sound[i] | (uint8_t)sound[i + 1] << 8)) > 1000;
    EXPECT_GT(loud, 44100u) << "less than half a second of sound";
}

TEST_F(WindowTest, WithoutDisplayOrSoundTheRunGoesOn)
{
    // No display: one line says why, and the program runs headless.
    WindowRun r = run("HELLO.COM", "", "-u DISPLAY");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("hello, DOS"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("SDL_Init: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // No sound device: the window opens and the program runs silently.
    r = run("HELLO.COM", "", "SDL_AUDIO_DRIVER=none_such");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("hello, DOS"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("audio unavailable: "), std::string::npos) << r.err;
}

// ---- the launcher's threads, in this process ---------------------------------------

struct LauncherLog {
    std::vector<int> ended;
    int frames = 0;
    int games_on_machine = 0;
};
LauncherLog launcher;
int game_number;

int a_game(void)
{
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (strcmp(name, "machine") == 0)
        launcher.games_on_machine++;
    if (++game_number == 2)
        host_exit(5);   // ends this game only
    return 7;
}

void launcher_frame(uint32_t *pixels, int w, int h)
{
    for (int i = 0; i < w * h; i++)
        pixels[i] = 0xFF2080FFu;
    // The launcher starts a game at its third frame and the second game as
    // soon as the first has ended; it quits after the second.
    if (++launcher.frames == 3 || (launcher.ended.size() == 1 && game_number == 1))
        host_app_play();
    if (launcher.ended.size() == 2) {
        SDL_Event quit = {};
        quit.type = SDL_EVENT_QUIT;
        SDL_PushEvent(&quit);
    }
}

void launcher_game_ended(int rc)
{
    launcher.ended.push_back(rc);
}

}  // namespace

bool window_in_process;
extern "C" int __lsan_is_turned_off(void)
{
    return window_in_process;
}

namespace {

TEST_F(WindowTest, TheLauncherRunsGamesOnTheMachineThreadOneAfterAnother)
{
    window_in_process = true;
    setenv("DISPLAY", x->display().c_str(), 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    ASSERT_EQ(host_app_open(320, 200), 0);
    AppScreen screen = {nullptr, launcher_frame, launcher_game_ended};
    host_app_screen(&screen);
    EXPECT_EQ(host_app_run(a_game), 0);
    host_shutdown();
    ASSERT_EQ(launcher.ended.size(), 2u);
    EXPECT_EQ(launcher.ended[0], 7);
    EXPECT_EQ(launcher.ended[1], 5);
    EXPECT_EQ(launcher.games_on_machine, 2);
}

}  // namespace
