// The launcher: the games of the game list with their details and data
// folders, a few player settings and the editor of the modern controls'
// key bindings, drawn as a 106 x 30 text screen in the 16 text colours and
// shown in the player's window. A game started from it runs in the same
// window; when it ends the launcher comes back with its exit code.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>

enum {
    SCR_COLS = 106,
    SCR_ROWS = 30,
    CELL_W = 8,                 // pixels of one cell (the BIOS 8x16 font)
    CELL_H = 16,
    LAUNCHER_W = SCR_COLS * CELL_W,     // 848
    LAUNCHER_H = SCR_ROWS * CELL_H,     // 480
};

// The launcher's main: loads the game list and the settings, opens the
// window and runs it until the user leaves. The exit code, or -1 when there
// is no display to show it on.
int host_launcher(const char *argv0);

// Prepares the launcher's state: the game list (loaded by the caller), the
// settings file cfg_path (pref_cfg_path: where saving goes when cfg_path
// cannot be written; may be null), and the default data folders found
// around exe_dir (ending in a separator).
void launcher_setup(const char *exe_dir, const char *cfg_path, const char *pref_cfg_path);
// Draws the screen into 848 x 480 RGBA pixels (4 bytes a pixel, R first) at
// out and sets w and h; takes a folder picked in the folder dialog first.
void launcher_frame(uint8_t *out, int *w, int *h);
// Handles one event (mouse positions in the launcher's pixels): 1 to quit.
int launcher_event(const SDL_Event *e);
// A game ended with code (negative: it could not start): the status row
// tells it, and standard error.
void launcher_game_ended(int code);
// Runs the chosen game on the machine thread: its exit code, or -1.
int run_game(void);
// The window icon.
void host_set_icon(SDL_Window *window);

// Draws the screen into its cells and records the clickable areas.
void launcher_draw(void);
// A cell as drawn last: the code page 437 character in the low byte and the
// attribute (background high nibble, foreground low) in the high byte.
uint16_t launcher_cell(int row, int col);
// The cells as pixels (848 x 480 RGBA).
void launcher_render(uint8_t *out);

// Seams for the window and for tests: the millisecond clock, what starts a
// game in the window, and what the text entry and the folder dialog are.
void launcher_set_clock(uint64_t (*ticks_ms)(void));
void launcher_set_hooks(void (*start_game)(void), void (*text_input)(int on),
                        int (*open_folder_dialog)(int game, const char *start_folder));
// The folder dialog's answer; SDL calls it, perhaps on another thread.
void SDLCALL launcher_folder_picked(void *game, const char *const *filelist, int filter);
