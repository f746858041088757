// The launcher's model through its events: the visible list and sorting,
// the selection, the folder field, starting games, the mouse, the folder
// dialog's answer from another thread, and the controls editor.
#include "launcher_fixture.h"

#include "p3d/modctl.h"

#include <thread>

namespace {

const char four_games[] =
    "[game alpha]\ntitle=Alpha Quest\nauthor=Zed\nyear=1997\nfolder=alpha\nstart=DEMO.COM\n"
    "[game beta]\ntitle=beta run\nauthor=amy\nyear=1995\n"
    "[game gamma]\ntitle=Gamma\n"
    "[game delta]\ntitle=Delta Night\nadult=1\nfolder=delta\nstart=DEMO.COM\n"
    "[game long]\ntitle=A very long title that goes on and on past forty characters\nyear=1997\n";

std::vector<std::string> visible_ids()
{
    std::vector<std::string> ids;
    for (int g : lst.vis)
        ids.push_back(gamelist_game(g)->id);
    return ids;
}

// n games "Game 00" ... in the game list.
std::string many_games(int n)
{
    std::string s;
    char line[80];
    for (int i = 0; i < n; i++) {
        snprintf(line, sizeof line, "[game g%02d]\ntitle=%s %02d\n", i, i % 10 == 7 ? "Seven" : "Game", i);
        s += line;
    }
    return s;
}

TEST_F(LauncherTest, SelectionAndDefaultFolders)
{
    make_dir(exe + "alpha");
    make_dir(top + "/GamesUnpacked/delta");         // one level above the executable's folder
    start(four_games);
    EXPECT_EQ(selected(), "alpha");                 // the game list's first game
    EXPECT_EQ(lst.cfg.folder[0], exe + "alpha");
    EXPECT_EQ(lst.cfg.folder[1], "");               // names no folder
    EXPECT_EQ(lst.cfg.folder[3], top + "/GamesUnpacked/delta");
    EXPECT_EQ(visible_ids(), std::vector<std::string>({"long", "alpha", "beta", "gamma"}));

    // Beside the executable wins over GamesUnpacked; its "games" folder
    // wins when it exists; else the "games" folder is named anyway.
    make_dir(exe + "games/delta");
    start(four_games);
    EXPECT_EQ(lst.cfg.folder[3], exe + "games/delta");
    make_dir(exe + "delta");
    start(four_games);
    EXPECT_EQ(lst.cfg.folder[3], exe + "delta");
    ASSERT_EQ(system(("rm -rf '" + top + "/GamesUnpacked' '" + exe + "delta' '" + exe + "games'").c_str()), 0);
    start(four_games, "game.alpha=/elsewhere\n");
    EXPECT_EQ(lst.cfg.folder[0], "/elsewhere");
    EXPECT_EQ(lst.cfg.folder[3], exe + "games/delta");

    start(four_games, "selected=gamma\n");
    EXPECT_EQ(selected(), "gamma");
    start(four_games, "selected=delta\n");         // not listed
    EXPECT_EQ(selected(), "alpha");
    start("[game x]\nadult=1\n[game y]\n[game z]\n");
    EXPECT_EQ(selected(), "y");                     // the first game is not listed
    start("");
    EXPECT_EQ(lst.sel, -1);
    EXPECT_EQ(key(SDLK_DOWN), 0);
    EXPECT_EQ(key(SDLK_RETURN), 0);
    EXPECT_EQ(key(SDLK_TAB), 0);
    EXPECT_EQ(lst.edit_focus, 0);

    // The selected game starts twelve rows below the top of the list.
    start(many_games(60), "selected=g40\n");
    EXPECT_EQ(launcher_sel_row(), 36);              // the "Seven" titles come last
    EXPECT_EQ(lst.top, 24);
    start(many_games(60), "selected=g58\n");
    EXPECT_EQ(lst.top, 36);                         // the list ends at its last row
    start(many_games(60), "selected=g03\n");
    EXPECT_EQ(lst.top, 0);
}

TEST_F(LauncherTest, SortingKeepsTheSelectionAndSaves)
{
    start(four_games, "selected=beta\nshow_adult=1\n");
    EXPECT_EQ(visible_ids(), std::vector<std::string>({"long", "alpha", "beta", "delta", "gamma"}));
    key(SDLK_F4);
    EXPECT_EQ(lst.cfg.sort_mode, SORT_YEAR);
    EXPECT_EQ(visible_ids(), std::vector<std::string>({"beta", "long", "alpha", "delta", "gamma"}));
    EXPECT_EQ(selected(), "beta");
    EXPECT_NE(slurp(cfg()).find("\nsort=year\n"), std::string::npos);
    EXPECT_NE(slurp(cfg()).find("\nshow_adult=1\n"), std::string::npos);
    key(SDLK_F4);
    EXPECT_EQ(visible_ids(), std::vector<std::string>({"beta", "alpha", "long", "delta", "gamma"}));
    key(SDLK_F4);
    EXPECT_EQ(lst.cfg.sort_mode, SORT_NAME);
    EXPECT_EQ(slurp(cfg()).find("sort="), std::string::npos);

    // The selection stays in view when the order moves it.
    start(many_games(60) + "[game last]\ntitle=zzz\nyear=1990\n", "selected=last\n");
    EXPECT_EQ(launcher_sel_row(), 60);
    key(SDLK_F4);
    EXPECT_EQ(launcher_sel_row(), 0);
    EXPECT_EQ(lst.top, 0);
}

TEST_F(LauncherTest, KeysMoveTheSelection)
{
    start(many_games(60));
    struct Step {
        SDL_Keycode key;
        SDL_Keymod mod;
        int row, top;
    } steps[] = {
        {SDLK_DOWN, SDL_KMOD_NONE, 1, 0},   {SDLK_UP, SDL_KMOD_NONE, 0, 0},   {SDLK_UP, SDL_KMOD_NONE, 0, 0},
        {SDLK_PAGEDOWN, SDL_KMOD_NONE, 24, 1}, {SDLK_PAGEDOWN, SDL_KMOD_NONE, 48, 25},
        {SDLK_PAGEDOWN, SDL_KMOD_NONE, 59, 36}, {SDLK_PAGEUP, SDL_KMOD_NONE, 35, 35},
        {SDLK_HOME, SDL_KMOD_NONE, 0, 0}, {SDLK_END, SDL_KMOD_NONE, 59, 36},
        // letters and digits: the next title that starts with it, wrapping
        {SDLK_S, SDL_KMOD_NONE, 54, 36}, {SDLK_S, SDL_KMOD_SHIFT, 55, 36}, {SDLK_S, SDL_KMOD_ALT, 55, 36},
        {SDLK_G, SDL_KMOD_NONE, 0, 0}, {SDLK_1, SDL_KMOD_NONE, 0, 0},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(key(s.key, s.mod), 0);
        EXPECT_EQ(launcher_sel_row(), s.row) << SDL_GetKeyName(s.key);
        EXPECT_EQ(lst.top, s.top) << SDL_GetKeyName(s.key);
    }
    EXPECT_EQ(key(SDLK_ESCAPE), 1);                 // leaves the launcher
}

TEST_F(LauncherTest, TypingAFolder)
{
    start(four_games, "selected=gamma\n");
    text("ignored");                                // not typing yet
    EXPECT_EQ(lst.cfg.folder[2], "");
    key(SDLK_TAB);
    EXPECT_EQ(lst.edit_focus, 1);
    EXPECT_EQ(launcher_record.text_input, 1);
    text("/games/a");
    text("\xC3\xA9");                                // é, two bytes
    key(SDLK_DOWN);                                 // moves nothing while typing
    EXPECT_EQ(selected(), "gamma");
    key(SDLK_BACKSPACE);
    EXPECT_EQ(lst.cfg.folder[2], "/games/a");
    launcher_paste("lpha\r\nsecond line");
    EXPECT_EQ(lst.cfg.folder[2], "/games/alpha");
    text("\t\x01");                                 // control characters are no text
    EXPECT_EQ(lst.cfg.folder[2], "/games/alpha");
    text(std::string(1023 - 12, 'x').c_str());
    EXPECT_EQ(lst.cfg.folder[2].size(), 1023u);
    text("yy");                                     // does not fit: dropped whole
    EXPECT_EQ(lst.cfg.folder[2].size(), 1023u);
    key(SDLK_TAB);                                  // Tab ends it too; then each way in turn
    EXPECT_EQ(lst.edit_focus, 0);
    for (SDL_Keycode end : {SDLK_ESCAPE, SDLK_RETURN, SDLK_KP_ENTER, SDLK_TAB}) {
        lst.cfg.folder[2] = "/games/alpha";
        key(SDLK_TAB);
        ASSERT_EQ(lst.edit_focus, 1);
        EXPECT_EQ(key(end), 0) << SDL_GetKeyName(end);      // Esc only ends the typing
        EXPECT_EQ(lst.edit_focus, 0);
        EXPECT_EQ(launcher_record.text_input, 0);
    }
    EXPECT_EQ(launcher_record.starts, 0);
    // A typed folder is saved with the next save.
    key(SDLK_F3);
    EXPECT_NE(status_row().find("Saved."), std::string::npos);
    EXPECT_NE(slurp(cfg()).find("\ngame.gamma=/games/alpha\n"), std::string::npos);
    EXPECT_NE(slurp(cfg()).find("\nselected=gamma\n"), std::string::npos);
}

TEST_F(LauncherTest, StartingAGame)
{
    make_game_folder(exe + "alpha");
    make_dir(top + "/empty");
    start(four_games, "selected=beta\nbind.all.w=up\n");
    key(SDLK_RETURN);
    EXPECT_NE(status_row().find("Choose the game's data folder first."), std::string::npos);
    lst.cfg.folder[1] = top + "/nowhere";
    key(SDLK_KP_ENTER);
    EXPECT_NE(status_row().find("That folder does not exist."), std::string::npos);
    lst.cfg.folder[1] = top + "/empty";
    key(SDLK_RETURN);
    EXPECT_NE(status_row().find("No game found in that folder or below it"), std::string::npos);
    EXPECT_EQ(launcher_record.starts, 0);
    // Statuses last six seconds.
    later(STATUS_MS);
    EXPECT_EQ(status_row().find("No game found"), std::string::npos);

    key(SDLK_UP);
    ASSERT_EQ(selected(), "alpha");
    testing::internal::CaptureStderr();
    key(SDLK_RETURN);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: DEMO.COM in " + exe + "alpha \n");
    EXPECT_EQ(launcher_record.starts, 1);
    EXPECT_STREQ(lst.playing.id, "alpha");
    EXPECT_STREQ(lst.playing.folder, (exe + "alpha").c_str());
    EXPECT_STREQ(lst.playing.start, "DEMO.COM");
    // The settings are saved before the game starts.
    EXPECT_EQ(slurp(cfg()),
              "# halverd.cfg - the data folder of each game (written by the Halverd launcher)\n"
              "selected=alpha\n"
              "game.alpha=" + exe + "alpha\n"
              "game.beta=" + top + "/empty\n"
              "game.delta=" + exe + "games/delta\n"
              "bind.all.w=up\n");

    testing::internal::CaptureStderr();
    launcher_game_ended(3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: the game ended with code 3\n");
    EXPECT_NE(status_row().find("The game ended with code 3."), std::string::npos);
    testing::internal::CaptureStderr();
    launcher_game_ended(-1);
    launcher_game_ended(0);
    launcher_game_ended(-1);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(status_row().find("Could not start the game."), std::string::npos);
    testing::internal::CaptureStderr();
    launcher_game_ended(0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status_row().find("Could not"), std::string::npos);
    EXPECT_NE(status_row().find("Enter Play"), std::string::npos);
}

TEST_F(LauncherTest, AdultGamesAskFirst)
{
    make_game_folder(exe + "delta");
    start(four_games, "selected=delta\nshow_adult=1\n");
    ASSERT_EQ(selected(), "delta");
    key(SDLK_RETURN);
    EXPECT_EQ(lst.confirm_for, 3);
    EXPECT_EQ(launcher_record.starts, 0);
    key(SDLK_DOWN);                                 // the box takes only Enter and Esc
    EXPECT_EQ(selected(), "delta");
    EXPECT_EQ(key(SDLK_ESCAPE), 0);
    EXPECT_EQ(lst.confirm_for, -1);
    key(SDLK_RETURN);
    testing::internal::CaptureStderr();
    key(SDLK_KP_ENTER);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(launcher_record.starts, 1);
    EXPECT_EQ(lst.confirm_for, -1);
    // The box's buttons.
    key(SDLK_RETURN);
    click(15, 50);                                  // between them: nothing
    EXPECT_EQ(lst.confirm_for, 3);
    click(15, 55);                                  // " Cancel "
    EXPECT_EQ(lst.confirm_for, -1);
    key(SDLK_RETURN);
    testing::internal::CaptureStderr();
    click(15, 43);                                  // " Play "
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(launcher_record.starts, 2);
}

TEST_F(LauncherTest, MouseOnTheMainScreen)
{
    make_game_folder(exe + "alpha");
    start(many_games(60) + "[game alpha]\ntitle=Alpha\nfolder=alpha\nstart=DEMO.COM\n");
    click(5, 10);                                   // the third list row
    EXPECT_EQ(selected(), "g01");
    later(DOUBLE_CLICK_MS + 1);
    click(5, 10);                                   // too late for a double click
    EXPECT_EQ(launcher_record.starts, 0);
    click(3, 10);
    EXPECT_EQ(selected(), "alpha");
    later(DOUBLE_CLICK_MS);
    testing::internal::CaptureStderr();
    click(3, 40);                                   // a double click plays
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(launcher_record.starts, 1);

    wheel(-1);
    EXPECT_EQ(lst.top, 3);
    wheel(-2.5f);
    EXPECT_EQ(lst.top, 6);
    wheel(1);
    EXPECT_EQ(lst.top, 3);
    click(26, 46);                                  // the scroll column's bottom arrow
    EXPECT_EQ(lst.top, 4);
    click(3, 46);
    EXPECT_EQ(lst.top, 3);
    click(25, 46);                                  // the end of the track
    EXPECT_EQ(lst.top, 37);
    click(4, 46);
    EXPECT_EQ(lst.top, 0);
    EXPECT_EQ(selected(), "alpha");                 // scrolling leaves the selection

    click(21, 52);                                  // Maximized
    EXPECT_EQ(lst.cfg.start_max, 1);
    EXPECT_NE(status_row().find("Saved: for every game."), std::string::npos);
    EXPECT_NE(slurp(cfg()).find("\nstart_maximized=1\n"), std::string::npos);
    click(22, 60);                                  // Fullscreen
    EXPECT_EQ(lst.cfg.start_full, 1);
    click(21, 52);
    EXPECT_EQ(lst.cfg.start_max, 0);

    struct Slide {
        int row, col, value;
    } slides[] = {
        {21, 82, 3}, {21, 82, 2}, {21, 82, 1}, {21, 82, 1},    // Engine: down to its minimum
        {21, 93, 2}, {21, 92, 7}, {21, 93, 7}, {21, 83, 1},    // the bar's cells
        {22, 87, 5}, {22, 93, 6},                              // Mouse
        {23, 83, 1}, {23, 82, 0}, {23, 82, 0}, {23, 88, 6},    // Volume
    };
    for (const Slide &s : slides) {
        click(s.row, s.col);
        EXPECT_EQ(launcher_slider_value(s.row - 21), s.value) << s.row << " " << s.col;
    }
    EXPECT_NE(slurp(cfg()).find("\nmouse_sensitivity=1.50\nvolume=60\nengine_fps=10\n"), std::string::npos);

    click(25, 65);                                  // Save
    EXPECT_NE(status_row().find("Saved."), std::string::npos);
    later(STATUS_MS);
    click(29, 62);                                  // the bottom row's "F4 Sort: Name"
    EXPECT_EQ(lst.cfg.sort_mode, SORT_YEAR);
    click(25, 53);                                  // Controls
    EXPECT_EQ(lst.ctl_open, 1);
}

TEST_F(LauncherTest, TheFolderDialogAnswersFromAnotherThread)
{
    make_dir(exe + "alpha");
    start(four_games, "selected=alpha\n");
    click(19, 60);                                  // the field starts typing
    EXPECT_EQ(lst.edit_focus, 1);
    click(19, 98);                                  // "..."
    EXPECT_EQ(lst.edit_focus, 0);
    EXPECT_EQ(attr(19, 97), ATTR_BUTTON_PRESSED);
    uint8_t pixels[LAUNCHER_W * LAUNCHER_H * 4];
    int w, h;
    launcher_frame(pixels, &w, &h);
    EXPECT_EQ(w, 848);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(launcher_record.dialogs, 0);          // the press shows first
    later(PRESS_MS);
    launcher_frame(pixels, &w, &h);
    EXPECT_EQ(launcher_record.dialogs, 1);
    EXPECT_EQ(launcher_record.dialog_folder, exe + "alpha");
    EXPECT_EQ(launcher_record.dialog_game, 0);
    EXPECT_EQ(attr(19, 97), ATTR_BUTTON);

    std::string chosen = top + "/chosen";
    std::thread dialog([&] {
        const char *list[] = {chosen.c_str(), "/second", nullptr};
        launcher_folder_picked((void *)(intptr_t)0, list, 0);
    });
    dialog.join();
    EXPECT_EQ(lst.cfg.folder[0], exe + "alpha");    // taken by the next frame
    launcher_frame(pixels, &w, &h);
    EXPECT_EQ(lst.cfg.folder[0], chosen);
    EXPECT_EQ(row_text(19, 51, (int)chosen.size()), chosen);

    // Cancelled: nothing. Failed: the status says to type the path.
    const char *none[] = {nullptr};
    launcher_folder_picked(nullptr, none, 0);
    launcher_frame(pixels, &w, &h);
    EXPECT_EQ(lst.cfg.folder[0], chosen);
    testing::internal::CaptureStderr();
    launcher_folder_picked(nullptr, nullptr, 0);
    testing::internal::GetCapturedStderr();
    launcher_frame(pixels, &w, &h);
    EXPECT_NE(status_row().find("No folder dialog here: type the folder's path in the box."), std::string::npos);
}

TEST_F(LauncherTest, ControlsEditor)
{
    start("[game alpha]\ntitle=Alpha\nbind.e=f\n[game beta]\n",
          "selected=alpha\nbind.all.mouse1=pickup\nbind.beta.w=x\n");
    key(SDLK_F2);
    ASSERT_EQ(lst.ctl_open, 1);
    EXPECT_STREQ(ctl_scope(), "alpha");
    std::vector<std::string> rows = ctl_rows();
    EXPECT_EQ(rows, std::vector<std::string>({"w", "a", "s", "d", "space", "e", "q", "mouse1", "mouse2",
                                              "mouse3", "wheelup", "wheeldown"}));
    const char *origin;
    EXPECT_EQ(ctl_value("w", &origin), "kp8");
    EXPECT_STREQ(origin, "default");
    EXPECT_EQ(ctl_value("e", &origin), "f");        // the game list's binding
    EXPECT_STREQ(origin, "default");
    EXPECT_EQ(ctl_value("mouse1", &origin), "pickup");
    EXPECT_STREQ(origin, "all games");
    EXPECT_EQ(ctl_value("mouse3", &origin), "self");

    click(7, 12);                                   // the row of W waits for a key
    EXPECT_EQ(lst.ctl_capture, 0);
    key(SDLK_UP, SDL_KMOD_NONE, SDL_SCANCODE_UP);
    EXPECT_EQ(lst.ctl_capture, -1);
    EXPECT_EQ(ctl_value("w", &origin), "up");
    EXPECT_STREQ(origin, "this game");
    click(14, 63);                                  // Pick up for mouse1
    EXPECT_EQ(ctl_value("mouse1", &origin), "pickup");
    EXPECT_STREQ(origin, "this game");
    click(14, 82);                                  // Clear: back to the line for all games
    EXPECT_EQ(ctl_value("mouse1", &origin), "pickup");
    EXPECT_STREQ(origin, "all games");
    click(9, 74);                                   // None for S
    EXPECT_EQ(ctl_value("s", &origin), "none");
    click(8, 12);                                   // A, then Esc: nothing changes
    key(SDLK_ESCAPE, SDL_KMOD_NONE, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(lst.ctl_capture, -1);
    EXPECT_EQ(lst.ctl_open, 1);

    // Inventory: a new input, then its key.
    click(4, 48);                                   // " Inventory "
    EXPECT_EQ(lst.ctl_ctx, CTX_INVENTORY);
    click(22, 13);                                  // Add input
    EXPECT_EQ(lst.ctl_adding, 1);
    key(SDLK_F, SDL_KMOD_NONE, SDL_SCANCODE_F);
    EXPECT_EQ(lst.ctl_pending, "inv.f");
    EXPECT_EQ(lst.ctl_capture, 6);
    key(SDLK_G, SDL_KMOD_NONE, SDL_SCANCODE_G);
    EXPECT_EQ(ctl_value("inv.f", &origin), "g");
    EXPECT_EQ(ctl_rows().back(), "inv.f");
    // Menus: the middle button added, then Esc gives it up.
    click(4, 60);                                   // " Menus "
    click(22, 13);
    click(10, 30, SDL_BUTTON_MIDDLE);
    EXPECT_EQ(lst.ctl_pending, "menu.mouse3");
    key(SDLK_ESCAPE, SDL_KMOD_NONE, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(lst.ctl_pending, "");
    click(22, 13);
    wheel(1);
    EXPECT_EQ(lst.ctl_pending, "menu.wheelup");     // already a row: it waits for its key
    EXPECT_EQ(lst.ctl_capture, 9);
    key(SDLK_PAGEUP, SDL_KMOD_NONE, SDL_SCANCODE_PAGEUP);
    EXPECT_EQ(ctl_value("menu.wheelup", &origin), "pageup");

    // All games, then Reset all of the playing context.
    click(4, 4);                                    // the " All games " tab is second
    click(4, 16);
    EXPECT_STREQ(ctl_scope(), "all");
    click(4, 36);                                   // " Playing "
    click(13, 12);                                  // Q
    key(SDLK_T, SDL_KMOD_NONE, SDL_SCANCODE_T);
    EXPECT_EQ(ctl_value("q", &origin), "t");
    EXPECT_STREQ(origin, "all games");
    click(22, 26);                                  // Reset all
    EXPECT_EQ(ctl_value("q", &origin), "s");
    EXPECT_EQ(ctl_value("mouse1", &origin), "ctrl");

    key(SDLK_ESCAPE, SDL_KMOD_NONE, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(lst.ctl_open, 0);
    EXPECT_NE(status_row().find("Controls saved."), std::string::npos);
    EXPECT_EQ(slurp(cfg()),
              "# halverd.cfg - the data folder of each game (written by the Halverd launcher)\n"
              "selected=alpha\n"
              "bind.beta.w=x\n"
              "bind.alpha.w=up\n"
              "bind.alpha.s=none\n"
              "bind.alpha.inv.f=g\n"
              "bind.alpha.menu.wheelup=pageup\n");
    // What the game then gets.
    modctl_init();
    modctl_load_bindings(cfg().c_str(), "alpha");
    EXPECT_EQ(modctl_binding(CTX_PLAY, modctl_key_code("w")), modctl_key_code("up"));
    EXPECT_EQ(modctl_binding(CTX_INVENTORY, modctl_key_code("f")), modctl_key_code("g"));
    EXPECT_EQ(modctl_binding(CTX_PLAY, modctl_key_code("e")), modctl_key_code("f"));
}

}  // namespace

namespace {

TEST_F(LauncherTest, WhichSettingsFile)
{
    std::string beside = exe + "halverd.cfg", pref = data + "halverd.cfg";
    struct Case {
        int beside_is, pref_is;         // 0 none, 1 a file, 2 a folder
        int chooses_pref;
    } cases[] = {
        {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}, {2, 1, 1}, {2, 0, 0}, {0, 2, 0}, {1, 2, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(system(("rm -rf '" + beside + "' '" + pref + "'").c_str()), 0);
        const std::string *paths[2] = {&beside, &pref};
        int kinds[2] = {c.beside_is, c.pref_is};
        for (int i = 0; i < 2; i++) {
            if (kinds[i] == 1)
                spit(*paths[i], "selected=x\n");
            if (kinds[i] == 2)
                make_dir(*paths[i]);
        }
        EXPECT_EQ(launcher_choose_cfg(beside, pref), c.chooses_pref ? pref : beside)
            << c.beside_is << " " << c.pref_is;
    }
    EXPECT_EQ(launcher_choose_cfg("", pref), pref);     // no executable's folder

    // Saving where a folder stands in the way goes to the data folder, and
    // stays there.
    ASSERT_EQ(system(("rm -rf '" + beside + "' '" + pref + "'").c_str()), 0);
    make_dir(beside);
    start("[game a]\n");
    testing::internal::CaptureStderr();
    key(SDLK_F3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(status_row().find("Saved."), std::string::npos);
    EXPECT_EQ(slurp(pref), "# halverd.cfg - the data folder of each game (written by the Halverd launcher)\n"
                           "selected=a\n");
    EXPECT_EQ(lst.cfg_path, pref);
    // Neither can be written: the status says so.
    ASSERT_EQ(system(("rm -f '" + pref + "' && mkdir '" + pref + "'").c_str()), 0);
    start("[game a]\n");
    key(SDLK_F3);
    EXPECT_NE(status_row().find("Could not write halverd.cfg."), std::string::npos);
}

}  // namespace
