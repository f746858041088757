// A launcher on a game list and settings file of its own, without a window:
// SDL events are built by hand, the clock is the test's, and starting a
// game, text entry and the folder dialog are recorded.
#pragma once

#include "launcher/gamelist.h"
#include "launcher/launcher_draw.h"
#include "launcher/launcher_state.h"

#include "../dos/host_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

struct LauncherRecord {
    uint64_t now_ms = 100000;
    int starts = 0;
    int text_input = 0;
    int dialogs = 0;
    int dialog_game = -1;
    std::string dialog_folder;
};

inline LauncherRecord launcher_record;

class LauncherTest : public ::testing::Test {
protected:
    std::string top, exe, data;         // exe and data end in "/"

    void SetUp() override
    {
        char tmpl[] = "/tmp/halverd_launcherXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = tmpl;
        exe = top + "/exe/";
        data = top + "/data/";
        ASSERT_EQ(mkdir(exe.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        launcher_record = LauncherRecord();
        launcher_set_clock([] { return launcher_record.now_ms; });
        launcher_set_hooks([] { launcher_record.starts++; },
                           [](int on) { launcher_record.text_input = on; },
                           [](int game, const char *folder) {
                               launcher_record.dialog_game = game;
                               launcher_record.dialogs++;
                               launcher_record.dialog_folder = folder ? folder : "(none)";
                               return 1;
                           });
    }

    void TearDown() override
    {
        launcher_set_clock(nullptr);
        launcher_set_hooks(nullptr, nullptr, nullptr);
        gamelist_reset();
        ASSERT_EQ(system(("rm -rf '" + top + "'").c_str()), 0);
    }

    std::string cfg() const { return exe + "halverd.cfg"; }

    void make_dir(const std::string &path) { ASSERT_EQ(system(("mkdir -p '" + path + "'").c_str()), 0); }

    // A folder with a program the game's start command names.
    void make_game_folder(const std::string &path, const char *program = "DEMO.COM")
    {
        make_dir(path);
        spit(path + "/" + program, "\xB8\x00\x4C\xCD\x21");
    }

    // Loads games_ini (and the settings text, when given) and starts the
    // launcher on them.
    void start(const std::string &games_ini, const std::string &settings = "")
    {
        gamelist_reset();
        spit(exe + "games.ini", games_ini);
        gamelist_load_dirs(exe.c_str(), nullptr);
        if (!settings.empty())
            spit(cfg(), settings);
        launcher_setup(exe.c_str(), cfg().c_str(), (data + "halverd.cfg").c_str());
        launcher_draw();
    }

public:
    static int send(const SDL_Event &e)
    {
        int quit = launcher_event(&e);
        launcher_draw();
        return quit;
    }

    static int key(SDL_Keycode k, SDL_Keymod mod = SDL_KMOD_NONE, SDL_Scancode sc = SDL_SCANCODE_UNKNOWN)
    {
        SDL_Event e = {};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.key = k;
        e.key.mod = mod;
        e.key.scancode = sc;
        e.key.down = true;
        return send(e);
    }

    static void text(const char *t)
    {
        SDL_Event e = {};
        e.type = SDL_EVENT_TEXT_INPUT;
        e.text.text = t;
        send(e);
    }

    // A click in the middle of a cell.
    static int click(int row, int col, int button = SDL_BUTTON_LEFT)
    {
        SDL_Event e = {};
        e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
        e.button.button = (Uint8)button;
        e.button.down = true;
        e.button.x = (float)(col * CELL_W + 4);
        e.button.y = (float)(row * CELL_H + 8);
        return send(e);
    }

    static void wheel(float y)
    {
        SDL_Event e = {};
        e.type = SDL_EVENT_MOUSE_WHEEL;
        e.wheel.y = y;
        send(e);
    }

    static void later(uint64_t ms) { launcher_record.now_ms += ms; }

    // The characters of a row from col on.
    static std::string row_text(int row, int col, int n)
    {
        std::string s;
        for (int c = col; c < col + n; c++)
            s += (char)(launcher_cell(row, c) & 0xFF);
        return s;
    }

    static uint8_t attr(int row, int col) { return (uint8_t)(launcher_cell(row, col) >> 8); }
    static uint8_t ch(int row, int col) { return (uint8_t)launcher_cell(row, col); }

    // The bottom row as it is drawn now.
    static std::string status_row()
    {
        launcher_draw();
        return row_text(29, 0, SCR_COLS);
    }

    // The id of the selected game.
    static std::string selected() { return launcher_sel_id(); }
};
