// The launcher's model: the visible games and the selection, the settings
// and their saving, starting a game, and the folder dialog's answer. The
// screen is drawn from this state by launcher_draw.cpp and changed by the
// input handling of launcher_input.cpp.
#include "launcher/launcher_state.h"

#include "bios/font.h"
#include "host/start.h"
#include "launcher/gamelist.h"
#include "launcher/play.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

// The single launcher state that this file, the drawing code and the input handling all read and
// change; launcher_setup replaces it wholesale.
LauncherState lst;

static const char games_unpacked[] = "GamesUnpacked";
enum { UNPACKED_LEVELS = 5 };   // the executable's folder and four above it

static uint64_t sdl_ticks_ms(void)
{
    return SDL_GetTicks();
}

// launcher_set_clock can swap the clock so tests control time; every timing here (status expiry,
// the pressed-button delay) goes through launcher_now and so through this pointer.
static uint64_t (*ticks_ms)(void) = sdl_ticks_ms;
// The three hooks start null and every use checks for null. With no folder dialog hook, opening
// the dialog is reported as a failure.
static void (*start_game_hook)(void);
static void (*text_input_hook)(int on);
static int (*folder_dialog_hook)(int game, const char *start_folder);

// Created once by the first launcher_setup and kept across later calls. Until it exists,
// launcher_folder_picked and take_picked return at once, so an answer that arrives before setup is
// dropped.
static SDL_Mutex *pick_lock;
// Owned here: a newer answer frees the older one, and take_picked takes it over and frees it.
static char *picked;            // under pick_lock: the folder chosen
static int picked_for = -1;     // the game it was chosen for
// Set when SDL hands back no file list at all (an error); a cancelled dialog leaves it clear.
static int pick_failed;

void launcher_set_clock(uint64_t (*fn)(void))
{
    // A null function restores SDL's tick count, so launcher_set_clock(nullptr) undoes a test
    // clock.
    ticks_ms = fn ? fn : sdl_ticks_ms;
}

void launcher_set_hooks(void (*start_game)(void), void (*text_input)(int on),
                        int (*open_folder_dialog)(int game, const char *start_folder))
{
    start_game_hook = start_game;
    text_input_hook = text_input;
    folder_dialog_hook = open_folder_dialog;
}

uint64_t launcher_now(void)
{
    return ticks_ms();
}

void launcher_status(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // A message longer than the status buffer is cut here, and draw_status_row cuts it again to
    // fit the row.
    vsnprintf(lst.status, sizeof lst.status, fmt, ap);
    va_end(ap);
    // The message shows until this moment; draw_status_row compares it with launcher_now on every
    // frame.
    lst.status_until = launcher_now() + STATUS_MS;
}

void launcher_set_text_input(int on)
{
    // The flag is kept even without a hook, so the field still draws its cursor in tests.
    lst.edit_focus = on;
    if (text_input_hook)
        text_input_hook(on);
}

static int is_dir(const std::string &path)
{
    struct stat st;
    // An empty path is refused before stat is called. stat follows symbolic links, so a link to a
    // folder counts as a folder.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that names the parent of dir (dir ends in a separator): the
// last name removed, its separator kept; "" at the top.
static std::string parent_of(std::string dir)
{
    // Trailing separators go first, then the last name: "/a/b/" gives "/a/", "/" gives "" and "x/"
    // gives "".
    while (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    while (!dir.empty() && dir.back() != '/')
        dir.pop_back();
    return dir;
}

// A game's folder when the settings name none: beside the executable, in
// its "games" folder, or in a "GamesUnpacked" folder at most four levels up.
static std::string default_folder(const std::string &exe_dir, const char *f, const std::string &unpacked)
{
    // b is the answer whenever nothing else exists, so a game with no data present still gets a
    // path that the player can see and correct.
    std::string a = exe_dir + f, b = exe_dir + "games/" + f;
    if (is_dir(a))
        return a;
    std::string c = unpacked + "/" + f;
    // The unpacked copy wins only when it exists and the "games" folder does not. Example: exe_dir
    // "/opt/h/", f "foo", with only "/opt/GamesUnpacked/foo" present, gives that folder.
    if (!unpacked.empty() && !is_dir(b) && is_dir(c))
        return c;
    return b;
}

static std::string find_unpacked(const std::string &exe_dir)
{
    std::string dir = exe_dir;
    // Stops after five folders or when parent_of reaches "". "/a/b/" checks "/a/b/", "/a/" and
    // "/", then stops.
    for (int level = 0; level < UNPACKED_LEVELS && !dir.empty(); level++) {
        // The result has no trailing separator; default_folder adds "/" before the game's folder.
        std::string candidate = dir + games_unpacked;
        if (is_dir(candidate))
            return candidate;
        dir = parent_of(dir);
    }
    return "";
}

// Year in byte order or author ignoring case, empty values last; then the
// title ignoring case; then the game list's order.
static bool display_before(int a, int b)
{
    const GameEntry *x = gamelist_game(a), *y = gamelist_game(b);
    // SORT_NAME skips the first key. Years compare as byte strings, so "1995" comes before "1996";
    // authors compare ignoring case.
    if (lst.cfg.sort_mode != SORT_NAME) {
        const char *p = lst.cfg.sort_mode == SORT_YEAR ? x->year : x->author;
        const char *q = lst.cfg.sort_mode == SORT_YEAR ? y->year : y->author;
        // When exactly one value is empty, the filled one goes first, so games without a year or
        // an author collect at the end.
        if (!p[0] != !q[0])
            return p[0] != 0;
        int d = lst.cfg.sort_mode == SORT_YEAR ? strcmp(p, q) : strcasecmp(p, q);
        if (d)
            return d < 0;
    }
    int d = strcasecmp(x->title, y->title);
    // The index breaks the last ties, so the order is total and games with equal keys keep their
    // game-list order.
    return d ? d < 0 : a < b;
}

void launcher_build_visible(void)
{
    // vis holds game-list indexes, and lst.sel is one as well, so the selection survives resorting
    // and filtering.
    lst.vis.clear();
    for (int i = 0; i < lst.ngames; i++)
        if (!gamelist_game(i)->adult || lst.cfg.show_adult)
            lst.vis.push_back(i);
    std::sort(lst.vis.begin(), lst.vis.end(), display_before);
}

int launcher_sel_row(void)
{
    // A linear search. It gives -1 when nothing is selected or the selected game is hidden, as an
    // adult game is when show_adult is off.
    for (size_t r = 0; r < lst.vis.size(); r++)
        if (lst.vis[r] == lst.sel)
            return (int)r;
    return -1;
}

static int max_top(void)
{
    // The largest first row that still fills the list: n - LIST_ROWS for n games, and 0 when every
    // game fits.
    return std::max(0, (int)lst.vis.size() - LIST_ROWS);
}

void launcher_select_row(int row)
{
    if (lst.vis.empty())
        return;
    // Clamping lets callers pass row ± 1 or a page step without checking the ends.
    row = std::clamp(row, 0, (int)lst.vis.size() - 1);
    lst.sel = lst.vis[row];
    // Scrolls only as far as needed: up when the row is above the view, down when it is below.
    if (row < lst.top)
        lst.top = row;
    if (row >= lst.top + LIST_ROWS)
        lst.top = row - LIST_ROWS + 1;
    // This also pulls top back into range after the list has shrunk.
    lst.top = std::clamp(lst.top, 0, max_top());
}

const char *launcher_sel_id(void)
{
    // An index that gamelist_game does not know gives null too, so this returns "" in that case as
    // well.
    const GameEntry *g = lst.sel >= 0 ? gamelist_game(lst.sel) : nullptr;
    return g ? g->id : "";
}

void launcher_setup(const char *exe_dir, const char *cfg_path, const char *pref_cfg_path)
{
    // Resets every field, the cells and click areas included; the fields whose "none" value is -1
    // are set just below.
    lst = LauncherState();
    lst.confirm_for = -1;
    lst.ctl_capture = -1;
    lst.last_click_game = -1;
    lst.sel = -1;
    // gamelist_load reads the list only on its first call; later calls return the same count.
    lst.ngames = gamelist_load();
    lst.cfg_path = cfg_path ? cfg_path : "";
    lst.pref_cfg_path = pref_cfg_path ? pref_cfg_path : "";
    // Defaults are sized for the game count first, so cfg_read only overwrites what the file
    // holds.
    cfg_defaults(&lst.cfg, lst.ngames);
    cfg_read(cfg_path, &lst.cfg);

    std::string exe = exe_dir ? exe_dir : "";
    std::string unpacked = find_unpacked(exe);
    for (int i = 0; i < lst.ngames; i++) {
        const GameEntry *g = gamelist_game(i);
        // Only games that have no saved folder but do name a folder in the game list get a
        // default; a folder the player chose stays.
        if (lst.cfg.folder[i].empty() && g->folder[0])
            lst.cfg.folder[i] = default_folder(exe, g->folder, unpacked);
    }

    launcher_build_visible();
    const GameEntry *want = gamelist_find(lst.cfg.selected.c_str());
    // The index is the entry's distance from the first entry; an unknown or empty saved id leaves
    // no selection.
    lst.sel = want ? (int)(want - gamelist_game(0)) : -1;
    // Fallbacks in order: the saved game if it is visible, then game 0 if it is visible, then the
    // first visible row, then none.
    if (launcher_sel_row() < 0)
        lst.sel = 0;
    if (launcher_sel_row() < 0)
        lst.sel = lst.vis.empty() ? -1 : lst.vis[0];
    // Puts the selection about LIST_CENTRE rows down. With no selection the row is -1 and the
    // clamp gives 0.
    lst.top = std::clamp(launcher_sel_row() - LIST_CENTRE, 0, max_top());

    if (!pick_lock)
        pick_lock = SDL_CreateMutex();
    font_generate();
}

static int is_file(const std::string &path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string launcher_choose_cfg(const std::string &beside, const std::string &pref)
{
    // The data-folder file is used only when none exists beside the executable and the data-folder
    // one does.
    if (!is_file(beside) && is_file(pref))
        return pref;
    // With neither file present, the path beside the executable is tried first, and launcher_save
    // falls back to the other.
    return beside.empty() ? pref : beside;
}

int launcher_save(void)
{
    // Stores the selected id so the next start selects the same game again.
    lst.cfg.selected = launcher_sel_id();
    if (cfg_write(lst.cfg_path.c_str(), lst.cfg))
        return 1;
    // The second file is tried only when it is a different, non-empty path; otherwise the first
    // failure stands.
    if (lst.pref_cfg_path.empty() || lst.pref_cfg_path == lst.cfg_path ||
        !cfg_write(lst.pref_cfg_path.c_str(), lst.cfg))
        return 0;
    // From now on the settings live in the data folder.
    lst.cfg_path = lst.pref_cfg_path;
    return 1;
}

void launcher_save_with(const char *ok_message)
{
    if (launcher_save())
        launcher_status("%s", ok_message);
    else
        launcher_status("Could not write halverd.cfg.");
}

void launcher_cycle_sort(void)
{
    // Steps through the sort modes and wraps around to the first.
    lst.cfg.sort_mode = (lst.cfg.sort_mode + 1) % SORT_MODES;
    launcher_build_visible();
    // When the selected game is hidden the row is -1; then only top is clamped into range.
    int row = launcher_sel_row();
    if (row >= 0)
        launcher_select_row(row);
    lst.top = std::clamp(lst.top, 0, max_top());
    // Saving is silent on success; only a failure reaches the status row.
    if (!launcher_save())
        launcher_status("Could not write halverd.cfg.");
}

static void copy(char *out, size_t size, const char *text)
{
    // "%s" with snprintf truncates to size and always ends the text; a null text becomes "".
    snprintf(out, size, "%s", text ? text : "");
}

void launcher_play(int game)
{
    const GameEntry *g = game >= 0 ? gamelist_game(game) : nullptr;
    if (!g)
        return;
    const std::string &folder = lst.cfg.folder[game];
    if (folder.empty()) {
        launcher_status("Choose the game's data folder first.");
        return;
    }
    if (!is_dir(folder)) {
        launcher_status("That folder does not exist.");
        return;
    }
    char root[PLAY_ROOT_MAX], program[PLAY_PROGRAM_MAX], tail[PLAY_TAIL_MAX];
    // Here play_resolve only checks that a game can be found and fills root, program and tail for
    // the log line; run_game later gives play_game the folder and the start command again.
    if (!play_resolve(folder.c_str(), g->start, root, sizeof root, program, sizeof program, tail, sizeof tail)) {
        launcher_status("No game found in that folder or below it (no GO.BAT, START.BAT or DRAVOLT.EXE).");
        return;
    }
    // The first request for an adult game only records it, which makes launcher_draw show the
    // confirmation box; a second request for the same game goes on.
    if (g->adult && lst.confirm_for != game) {
        lst.confirm_for = game;
        return;
    }
    // Cleared so that the box closes and a later start asks again.
    lst.confirm_for = -1;
    // A failed save is reported but does not stop the game.
    if (!launcher_save())
        launcher_status("Could not write halverd.cfg.");
    // Copied into fixed buffers for run_game, which runs on the machine thread; each copy is cut
    // to its buffer's size.
    copy(lst.playing.folder, sizeof lst.playing.folder, folder.c_str());
    copy(lst.playing.start, sizeof lst.playing.start, g->start);
    copy(lst.playing.date, sizeof lst.playing.date, g->date);
    copy(lst.playing.id, sizeof lst.playing.id, g->id);
    fprintf(stderr, "launcher: %s in %s %s\n", program, root, tail);
    // Text entry is switched off before the game takes over the window.
    launcher_set_text_input(0);
    if (start_game_hook)
        start_game_hook();
}

int run_game(void)
{
    // Reads only the copies made by launcher_play, so it relies on that call having run first.
    return play_game(lst.playing.folder, lst.playing.start, lst.playing.date, lst.playing.id);
}

void launcher_game_ended(int code)
{
    fprintf(stderr, "launcher: the game ended with code %d\n", code);
    // A negative code means the game could not start; any other non-zero code is shown as it
    // stands; 0 clears the status row.
    if (code < 0)
        launcher_status("Could not start the game.");
    else if (code != 0)
        launcher_status("The game ended with code %d.", code);
    else {
        // status_until is cleared too, so nothing old can come back.
        lst.status[0] = 0;
        lst.status_until = 0;
    }
}

// The sliders: the engine's frame rate, the mouse sensitivity, the volume.
int launcher_slider_min(int slider)
{
    // Any slider that is neither the engine nor the mouse counts as the volume, here and in the
    // two functions below.
    return slider == SLIDER_ENGINE ? ENGINE_N_MIN : slider == SLIDER_MOUSE ? MOUSE_Q_MIN : VOLUME_T_MIN;
}

int launcher_slider_max(int slider)
{
    return slider == SLIDER_ENGINE ? ENGINE_N_MAX : slider == SLIDER_MOUSE ? MOUSE_Q_MAX : VOLUME_T_MAX;
}

static int *slider_field(int slider)
{
    return slider == SLIDER_ENGINE ? &lst.cfg.engine_n : slider == SLIDER_MOUSE ? &lst.cfg.mouse_q : &lst.cfg.volume_t;
}

int launcher_slider_value(int slider)
{
    return *slider_field(slider);
}

void launcher_slider(int slider, int value)
{
    *slider_field(slider) = std::clamp(value, launcher_slider_min(slider), launcher_slider_max(slider));
    // Every change is saved at once, and the message says that it applies to all games.
    launcher_save_with("Saved: for every game.");
}

// game carries the game's index inside the user-data pointer.
void SDLCALL launcher_folder_picked(void *game, const char *const *filelist, int filter)
{
    (void)filter;
    if (!pick_lock)
        return;
    SDL_LockMutex(pick_lock);
    // A null list is an SDL error; an empty list is a cancelled dialog and changes nothing.
    if (!filelist) {
        fprintf(stderr, "folder dialog: %s\n", SDL_GetError());
        pick_failed = 1;
    } else if (filelist[0]) {
        // An answer not yet taken is replaced and freed.
        free(picked);
        // Copied so that the path outlives the list, which belongs to SDL.
        picked = strdup(filelist[0]);
        picked_for = (int)(intptr_t)game;
    }
    SDL_UnlockMutex(pick_lock);
}

// The folder dialog's answer, taken on the window thread.
static void take_picked(void)
{
    if (!pick_lock)
        return;
    SDL_LockMutex(pick_lock);
    // The answer is taken and cleared under the lock; the status and settings change afterwards,
    // with the lock released.
    char *path = picked;
    int game = picked_for, failed = pick_failed;
    picked = nullptr;
    picked_for = -1;
    pick_failed = 0;
    SDL_UnlockMutex(pick_lock);
    if (failed)
        launcher_status("No folder dialog here: type the folder's path in the box.");
    // The index is checked against the game count before it is used to index the folders.
    if (path && game >= 0 && game < lst.ngames) {
        // A path longer than CFG_FOLDER_MAX is refused whole, never cut.
        if (strlen(path) <= CFG_FOLDER_MAX)
            lst.cfg.folder[game] = path;
        else
            launcher_status("That folder's path is too long.");
    }
    // Also covers the case of no answer, since free of null does nothing.
    free(path);
}

// The "..." button: the dialog opens once its press has been seen.
static void open_pending_dialog(void)
{
    // Waits until pressed_until, so that the pressed button is drawn before the dialog opens.
    if (!lst.pick_waiting || launcher_now() < lst.pressed_until)
        return;
    lst.pick_waiting = 0;
    lst.pressed_btn = ACT_NONE;
    // With no selected game the press is used up and no dialog opens.
    if (lst.sel < 0)
        return;
    const std::string &folder = lst.cfg.folder[lst.sel];
    // The dialog starts in the current folder only when it exists. A missing hook, or a hook that
    // returns 0, is reported through the callback as a failure, so take_picked shows the hint on
    // this frame.
    if (!folder_dialog_hook || !folder_dialog_hook(lst.sel, is_dir(folder) ? folder.c_str() : nullptr))
        launcher_folder_picked(nullptr, nullptr, 0);
}

void launcher_frame(uint8_t *out, int *w, int *h)
{
    // Open, then take, then draw: a failure reported just now and a folder picked before this
    // frame both show on it.
    open_pending_dialog();
    take_picked();
    *w = LAUNCHER_W;
    *h = LAUNCHER_H;
    launcher_draw();
    launcher_render(out);
}

uint16_t launcher_cell(int row, int col)
{
    // Cells outside the screen read as 0.
    if (row < 0 || row >= SCR_ROWS || col < 0 || col >= SCR_COLS)
        return 0;
    return lst.scr[row][col];
}

// The 16 text colours as RGB.
static const uint32_t text_rgb[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

static void put_rgba(uint8_t *p, uint32_t rgb)
{
    // Bytes R, G, B, then A, always opaque.
    p[0] = (uint8_t)(rgb >> 16);
    p[1] = (uint8_t)(rgb >> 8);
    p[2] = (uint8_t)rgb;
    p[3] = 0xFF;
}

void launcher_render(uint8_t *out)
{
    for (int row = 0; row < SCR_ROWS; row++)
        for (int col = 0; col < SCR_COLS; col++) {
            uint16_t cell = lst.scr[row][col];
            // Low byte: the character; high byte: the attribute, whose low nibble picks the
            // foreground colour and high nibble the background.
            uint8_t ch = (uint8_t)cell, attr = (uint8_t)(cell >> 8);
            uint32_t fg = text_rgb[attr & 15], bg = text_rgb[attr >> 4];
            // NUL and space skip the font and fill the cell with the background.
            int blank = ch == 0 || ch == ' ';
            for (int y = 0; y < CELL_H; y++) {
                // One font byte per pixel row of the glyph, with bit 7 as the leftmost pixel.
                uint8_t bits = blank ? 0 : bios_font8x16[ch * FONT16_ROWS + y];
                // The byte offset of the cell's pixel row y. Cell row 1, column 2, y 0: ((16 + 0)
                // * 848 + 16) * 4 = 54336.
                uint8_t *p = out + ((size_t)(row * CELL_H + y) * LAUNCHER_W + col * CELL_W) * 4;
                for (int x = 0; x < CELL_W; x++, p += 4)
                    put_rgba(p, bits & (0x80 >> x) ? fg : bg);
            }
        }
}
