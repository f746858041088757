// The launcher's state and the pieces its files share: the model, the
// drawing and the input handling. Tests read the state through it too.
#pragma once

#include "launcher/cfg.h"
#include "launcher/launcher.h"

#include <cstdint>
#include <string>
#include <vector>

enum {
    STATUS_MAX = 299,           // characters of a status message
    STATUS_MS = 6000,           // how long it is shown
    DOUBLE_CLICK_MS = 400,
    PRESS_MS = 90,              // a pressed button is shown before its dialog
    LIST_ROWS = 24,             // rows of the game list
    LIST_PAGE = 24,             // Page Up / Page Down
    LIST_CENTRE = 12,           // the selected game's row at start
    WHEEL_ROWS = 3,             // rows scrolled per wheel step
    CTL_ROWS = 14,              // rows of the controls editor
    CTL_PENDING_MAX = 31,
    PLAY_ID_MAX = 96,
    PLAY_DATE_MAX = 16,
    PLAY_START_MAX = 256,
    PLAY_FOLDER_MAX = 1024,
};

// What a clickable area does.
enum Action {
    ACT_NONE,
    ACT_LINK,                   // the project's web page
    ACT_LIST_ROW,               // arg: the list row
    ACT_SCROLL_UP,
    ACT_SCROLL_DOWN,
    ACT_SCROLL_TRACK,           // arg: the row of the track
    ACT_FOLDER_FIELD,
    ACT_PICK_FOLDER,            // "..."
    ACT_CONTROLS,
    ACT_SAVE,
    ACT_PLAY,
    ACT_MAXIMIZED,
    ACT_FULLSCREEN,
    ACT_SLIDER_DOWN,            // arg: the slider
    ACT_SLIDER_UP,
    ACT_SLIDER_BAR,             // arg: slider x 16 + cell (1 to 10)
    ACT_KEY,                    // arg: the key it stands for
    ACT_CONFIRM_PLAY,
    ACT_CONFIRM_CANCEL,
    ACT_CTL_SCOPE,              // arg: 0 this game, 1 all games
    ACT_CTL_CONTEXT,            // arg: the context
    ACT_CTL_CAPTURE,            // arg: the row
    ACT_CTL_PICKUP,
    ACT_CTL_NONE,
    ACT_CTL_CLEAR,
    ACT_CTL_ADD,
    ACT_CTL_RESET,
    ACT_CTL_DONE,
};

enum { SLIDER_ENGINE, SLIDER_MOUSE, SLIDER_VOLUME, SLIDERS };

struct Area {
    int col, row, w, h;
    Action action;
    int arg;
};

struct Playing {
    char folder[PLAY_FOLDER_MAX];
    char start[PLAY_START_MAX];
    char date[PLAY_DATE_MAX];
    char id[PLAY_ID_MAX];
};

struct LauncherState {
    uint16_t scr[SCR_ROWS][SCR_COLS];
    std::vector<Area> areas;            // of the screen drawn last
    CfgSettings cfg;                    // settings, folders, kept lines
    std::string cfg_path, pref_cfg_path;
    int ngames;
    std::vector<int> vis;               // visible games in display order
    int sel;                            // the selected game, -1 none
    int top;                            // first visible row of the list
    char status[STATUS_MAX + 1];
    uint64_t status_until;
    int edit_focus;                     // typing into the folder field
    int confirm_for;                    // the adult game awaiting confirmation
    Action pressed_btn;                 // drawn pressed until pressed_until
    uint64_t pressed_until;
    int pick_waiting;                   // the folder dialog opens after the press
    uint64_t last_click_ms;
    int last_click_game;
    // the controls editor
    int ctl_open, ctl_all, ctl_ctx, ctl_capture, ctl_adding;
    std::string ctl_pending;
    Playing playing;
};

extern LauncherState lst;

uint64_t launcher_now(void);
void launcher_status(const char *fmt, ...);
// The selected game's id for the settings, or "".
const char *launcher_sel_id(void);
int launcher_sel_row(void);             // its row in vis, or -1
void launcher_select_row(int row);      // selects vis[row] and shows it
void launcher_set_text_input(int on);
// Appends the first line of text to the selected game's folder (Ctrl+V).
void launcher_paste(const char *text);
// The settings file: the one beside the executable, unless that is no file
// and the one in the data folder is.
std::string launcher_choose_cfg(const std::string &beside, const std::string &pref);
// Saves the settings: 1 when written; when the file in use cannot be
// written, the data folder's is, and is used from then on.
int launcher_save(void);
void launcher_save_with(const char *ok_message);
void launcher_play(int game);
void launcher_cycle_sort(void);
void launcher_build_visible(void);
void launcher_open_controls(void);
void launcher_slider(int slider, int value);
int launcher_slider_value(int slider);
int launcher_slider_max(int slider);
int launcher_slider_min(int slider);

// The controls editor.
// The rows the editor shows now.
std::vector<std::string> ctl_rows(void);
const char *ctl_scope(void);
// The value shown for an input and where it comes from.
std::string ctl_value(const std::string &input, const char **origin);
std::string ctl_label(const char *name);
void ctl_draw(void);
void ctl_action(Action a, int arg);
// A key for the editor (pc: its input code, 0 none): 1 when it was used.
int ctl_key(SDL_Keycode key, int pc);
// A mouse button (0 left, 1 right, 2 middle) or wheel (3 up, 4 down) while
// an input is being added: 1 when it was used.
int ctl_mouse_input(int which);

// Drawing helpers shared by the screens.
void scr_put(int row, int col, const char *text, uint8_t attr, int width = -1);
void scr_fill(int row, int col, int w, int h, uint8_t ch, uint8_t attr);
void scr_frame(int col0, int row0, int col1, int row1, const char *title, uint8_t attr);
void scr_area(int col, int row, int w, int h, Action a, int arg = 0);
int scr_button(int row, int col, const char *label, Action a, int arg, int selected);
// UTF-8 into code page 437 characters ('?' for what it lacks).
std::string scr_text(const char *utf8);
