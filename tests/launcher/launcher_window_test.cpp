// The launcher in a real window on an X server of its own: its picture
// against the text cells it draws, and keys and clicks sent with xdotool
// that move the selection, sort, type a folder, save, and start games that
// come back with their exit codes. The player is copied into a folder of
// its own, so that games.ini and halverd.cfg beside it are the test's.
#include "../host/xvfb.h"

#include "launcher/gamelist.h"
#include "launcher/launcher_draw.h"

#include <SDL3/SDL.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

class LauncherWindowTest : public WindowTest {
protected:
    std::string inst, home;         // the player's folder; HOME and the data folders

    void SetUp() override
    {
        WindowTest::SetUp();
        inst = root + "/inst/";
        home = root + "/home";
        std::string cmd = "mkdir -p '" + inst + "dos' '" + root + "/seven' '" + home + "' && cp '" HALVERD_BINARY_DIR
                          "/halverd' '" + inst + "' && cp '" HALVERD_DOS_DIR "/DEMO.COM' '" + inst + "dos/' && cp '"
                          HALVERD_DOS_DIR "/STARTER.EXE' '" + root + "/seven/'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        spit(inst + "games.ini",
             "[game demo]\ntitle=Halverd demo\nfolder=dos\nstart=DEMO.COM\n"
             "[game seven]\ntitle=Exit Seven\nauthor=Tester\nstart=STARTER.EXE\n"
             "[game beta]\ntitle=Beta Game\nyear=1990\n");
    }

    void TearDown() override
    {
        gamelist_reset();
        WindowTest::TearDown();
    }

    std::string cfg() const { return inst + "halverd.cfg"; }

    std::string launcher_command(const std::string &env) const
    {
        return "cd '" + root + "' && env " + env_of("HOME='" + home + "' XDG_DATA_HOME='" + home +
                                                    "' VRK_WINDOW=848x480 " + env) +
               " '" + inst + "halverd'";
    }

    void double_click(int row, int col, const std::string &id)
    {
        xdo("mousemove --window " + id + " " + std::to_string(col * CELL_W + 4) + " " +
            std::to_string(row * CELL_H + 8) + " click --repeat 2 --delay 80 1");
        sleep_s(0.2);
    }

    void keys(const std::string &names)
    {
        xdo("key --delay 60 " + names);
        sleep_s(0.3);
    }

    // Waits until the file holds text; its contents.
    std::string wait_for(const std::string &path, const std::string &text, double seconds = 30)
    {
        std::string s;
        for (double t = 0; t < seconds; t += 0.1) {
            s = slurp(path);
            if (s.find(text) != std::string::npos)
                break;
            sleep_s(0.1);
        }
        return s;
    }
};

// The launcher's own picture of the same game list and settings.
std::vector<uint8_t> expected_picture(const std::string &inst)
{
    gamelist_reset();
    gamelist_load_dirs(inst.c_str(), nullptr);
    launcher_setup(inst.c_str(), (inst + "halverd.cfg").c_str(), nullptr);
    std::vector<uint8_t> px(LAUNCHER_W * LAUNCHER_H * 4);
    launcher_draw();
    launcher_render(px.data());
    return px;
}

TEST_F(LauncherWindowTest, ThePictureIsTheTextScreen)
{
    spit(cfg(), "selected=seven\nsort=year\nvolume=40\nbind.all.w=up\n");
    std::string shot = root + "/shot.bmp";
    WindowRun r;
    r.start(launcher_command("VRK_LAUNCHER_SHOT='" + shot + "'"), root + "/.stderr");
    r.finish();
    ASSERT_EQ(r.code, 0) << r.err;

    SDL_Surface *loaded = SDL_LoadBMP(shot.c_str());
    ASSERT_NE(loaded, nullptr) << SDL_GetError();
    SDL_Surface *rgba = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(loaded);
    ASSERT_NE(rgba, nullptr);
    ASSERT_EQ(rgba->w, LAUNCHER_W);
    ASSERT_EQ(rgba->h, LAUNCHER_H);
    std::vector<uint8_t> want = expected_picture(inst);
    // The year order puts Beta first; Exit Seven is selected.
    std::string first;
    for (int c = 5; c < 14; c++)
        first += (char)(launcher_cell(3, c) & 0xFF);
    EXPECT_EQ(first, "Beta Game");
    EXPECT_EQ(launcher_cell(4, 5) >> 8, ATTR_LIST_SEL);
    int differ = 0, first_row = -1, first_col = -1;
    for (int y = 0; y < LAUNCHER_H; y++)
        for (int x = 0; x < LAUNCHER_W; x++) {
            int row = y / CELL_H, col = x / CELL_W;
            if (row == 0 && col >= 97)
                continue;                           // the clock
            const uint8_t *got = (const uint8_t *)rgba->pixels + (size_t)y * rgba->pitch + x * 4;
            const uint8_t *exp = &want[((size_t)y * LAUNCHER_W + x) * 4];
            if (memcmp(got, exp, 3) != 0 && !differ++) {
                first_row = row;
                first_col = col;
            }
        }
    SDL_DestroySurface(rgba);
    EXPECT_EQ(differ, 0) << "first at row " << first_row << " col " << first_col;
    // Nothing was saved: the file is as it was.
    EXPECT_EQ(slurp(cfg()), "selected=seven\nsort=year\nvolume=40\nbind.all.w=up\n");
}

TEST_F(LauncherWindowTest, KeysAndClicksAndGamesThatComeBack)
{
    spit(cfg(), "# kept? no: comments go\nbind.seven.mouse1=none\nanother=line\n");
    WindowRun r;
    r.start(launcher_command(""), root + "/.stderr");
    std::string id = window();
    ASSERT_FALSE(id.empty());
    sleep_s(0.5);
    focus(id);

    // By name: Beta Game, Exit Seven, Halverd demo; the demo is selected.
    // Up twice and F3: Beta Game is saved as the selection.
    keys("Up Up F3");
    EXPECT_NE(wait_for(cfg(), "selected=beta").find("\nselected=beta\n"), std::string::npos);
    // F4 sorts by year and keeps Beta Game selected; a letter moves to the
    // next title with it.
    keys("F4 e F3");
    std::string saved = wait_for(cfg(), "selected=seven");
    EXPECT_NE(saved.find("\nselected=seven\nsort=year\n"), std::string::npos) << saved;

    // Tab, a folder typed, Enter ends the typing, F3 saves it.
    std::string folder = root + "/seven";
    keys("Tab");
    xdo("type --delay 20 '" + folder + "'");
    keys("Return F3");
    saved = wait_for(cfg(), "game.seven=");
    EXPECT_EQ(saved, "# halverd.cfg - the data folder of each game (written by the Halverd launcher)\n"
                     "selected=seven\n"
                     "sort=year\n"
                     "game.demo=" + inst + "dos\n"
                     "game.seven=" + folder + "\n"
                     "bind.seven.mouse1=none\n"
                     "another=line\n");

    // Enter starts the game; its exit code comes back to the launcher.
    keys("Return");
    std::string err = wait_for(root + "/.stderr", "launcher: the game ended with code 7");
    EXPECT_NE(err.find("launcher: STARTER.EXE in " + folder + " \n"), std::string::npos) << err;
    EXPECT_NE(err.find("launcher: the game ended with code 7\n"), std::string::npos) << err;

    // A double click on the demo's row (the third) starts it; Escape ends
    // the demo with code 0, and the launcher is back for the next key.
    sleep_s(0.5);
    double_click(5, 10, id);
    err = wait_for(root + "/.stderr", "launcher: DEMO.COM in ");
    ASSERT_NE(err.find("launcher: DEMO.COM in " + inst + "dos \n"), std::string::npos) << err;
    sleep_s(2);
    focus(id);
    keys("Escape");
    err = wait_for(root + "/.stderr", "launcher: the game ended with code 0");
    EXPECT_NE(err.find("launcher: the game ended with code 0\n"), std::string::npos) << err;
    sleep_s(0.5);
    keys("Escape");
    r.finish();
    EXPECT_EQ(r.code, 0) << r.err;
    // Starting a game saved the selection.
    EXPECT_NE(slurp(cfg()).find("\nselected=demo\n"), std::string::npos);
}

}  // namespace
