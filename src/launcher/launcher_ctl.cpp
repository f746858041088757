// The controls editor: the modern controls' bindings of one game or of all
// games in one context, edited as "bind.SCOPE.INPUT=VALUE" lines among the
// settings file's kept lines. A row shows an input, what it sends and where
// that comes from: the game's line, the all-games line, or the default.
#include "launcher/launcher_draw.h"

#include "launcher/gamelist.h"
#include "p3d/modctl.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// The editor's layout in cells. The capture area of a row, INPUT_COL plus CAPTURE_W, ends at
// column 60, just before the Pick up button at 62.
enum {
    CTL_COL0 = 1, CTL_COL1 = 104, CTL_ROW0 = 2, CTL_ROW1 = 27,
    HEADING_ROW = 3, TABS_ROW = 4, SCOPE_COL = 3, CONTEXT_COL = 33,
    COLUMNS_ROW = 6, FIRST_ROW = 7,
    INPUT_COL = 11, VALUE_COL = 26, ORIGIN_COL = 41, CAPTURE_W = 50,
    LABEL_W = 14, ORIGIN_W = 12,
    PICKUP_COL = 62, NONE_COL = 73, CLEAR_COL = 81,
    ACTIONS_ROW = 22, PROMPT_ROW = 23, HELP_ROW = 24, HELP_COL = 3, HELP_W = 100, HELP_LINES = 3,
};

static const char *const context_names[CTX_COUNT] = {"Playing", "Inventory", "Menus"};
// Inventory and menu inputs carry these prefixes and playing inputs none; added() puts the prefix
// before the name of a key that is pressed.
static const char *const context_prefix[CTX_COUNT] = {"", "inv.", "menu."};

// Each context's fixed inputs always come first in ctl_rows, in this order.
static const char *const play_inputs[] = {"w", "a", "s", "d", "space", "e", "q", "mouse1", "mouse2",
                                          "mouse3", "wheelup", "wheeldown"};
static const char *const inventory_inputs[] = {"inv.a", "inv.d", "inv.e", "inv.q", "inv.w", "inv.s"};
static const char *const menu_inputs[] = {"menu.w", "menu.s", "menu.a", "menu.d", "menu.e", "menu.q",
                                          "menu.space", "menu.mouse1", "menu.mouse2", "menu.wheelup",
                                          "menu.wheeldown"};

struct InputList {
    const char *const *names;
    int count;
};

// Indexed by lst.ctl_ctx, which the context tabs set to 0 to CTX_COUNT - 1.
static const InputList context_inputs[CTX_COUNT] = {
    {play_inputs, sizeof play_inputs / sizeof *play_inputs},
    {inventory_inputs, sizeof inventory_inputs / sizeof *inventory_inputs},
    {menu_inputs, sizeof menu_inputs / sizeof *menu_inputs},
};

static const char *const help_texts[CTX_COUNT] = {
    "Click an input, then press the game's key it should send. Clear: back to the setting for all "
    "games (or the default). Keys not listed send themselves; Alt+key always sends the key itself. "
    "Used while the 3D view is played.",
    "In the inventory (the engine's discard selection, Q): its arrows move, Return drops, Esc "
    "cancels. Click an input, then press the game's key it should send; keys not listed send "
    "themselves.",
    "In the game's menus, title and story screens, map - wherever the 3D view is not being "
    "played. W A S D send the arrows and E Return; to type them in a name, hold Alt (Alt+key "
    "sends the key itself). Click an input, then press the game's key it should send; keys not "
    "listed send themselves.",
};

struct Label {
    const char *name, *label;
};

// Names shown in another form; every other name falls through to the rules below.
static const Label labels[] = {
    {"mouse1", "Mouse L"}, {"mouse2", "Mouse R"}, {"mouse3", "Mouse M"}, {"wheelup", "Wheel up"},
    {"wheeldown", "Wheel dn"}, {"pickup", "Pick up"}, {"none", "Nothing"}, {"self", "Itself"},
    {"kpplus", "Keypad +"}, {"kpminus", "Keypad -"}, {"kpenter", "Keypad Enter"},
    {"kpperiod", "Keypad ."}, {"kpmultiply", "Keypad *"}, {"kpdivide", "Keypad /"},
};

std::string ctl_label(const char *name)
{
    // Matched ignoring case, so "MOUSE1" is also shown as "Mouse L".
    for (const Label &l : labels)
        if (strcasecmp(l.name, name) == 0)
            return l.label;
    // "kp" and exactly one digit: "kp7" gives "Keypad 7"; "kp10" falls through.
    if (strncasecmp(name, "kp", 2) == 0 && name[2] >= '0' && name[2] <= '9' && !name[3])
        return std::string("Keypad ") + name[2];
    std::string s = name;
    // Otherwise only a lowercase first letter is raised: "space" gives "Space" and "f1" gives
    // "F1".
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z')
        s[0] = (char)(s[0] - 'a' + 'A');
    return s;
}

const char *ctl_scope(void)
{
    // "all" when the all-games tab is on or nothing is selected; otherwise the selected game's id.
    return lst.ctl_all || lst.sel < 0 ? "all" : launcher_sel_id();
}

static int game_scope(void)
{
    // Game scope is read from the scope text, not from lst.ctl_all.
    return strcmp(ctl_scope(), "all") != 0;
}

static void add_unique(std::vector<std::string> *rows, const std::string &input)
{
    // Compared ignoring case, so "W" and "w" make one row.
    for (const std::string &r : *rows)
        if (strcasecmp(r.c_str(), input.c_str()) == 0)
            return;
    rows->push_back(input);
}

// Rows in order: the fixed inputs, those bound in this scope, in game scope those bound for all
// games, then the input being added; then cut to CTL_ROWS. The input being added comes last, so it
// is the first to be cut, which added() detects.
std::vector<std::string> ctl_rows(void)
{
    std::vector<std::string> rows;
    const InputList &fixed = context_inputs[lst.ctl_ctx];
    for (int i = 0; i < fixed.count; i++)
        rows.push_back(fixed.names[i]);
    for (const std::string &in : cfg_bind_inputs(lst.cfg, ctl_scope(), lst.ctl_ctx))
        add_unique(&rows, in);
    if (game_scope())
        for (const std::string &in : cfg_bind_inputs(lst.cfg, "all", lst.ctl_ctx))
            add_unique(&rows, in);
    if (!lst.ctl_pending.empty())
        add_unique(&rows, lst.ctl_pending);
    if (rows.size() > CTL_ROWS)
        rows.resize(CTL_ROWS);
    return rows;
}

std::string ctl_value(const std::string &input, const char **origin)
{
    std::string v;
    // The value's source in order: the game's line, the all-games line, the default from modctl,
    // and "self" when there is no default.
    if (game_scope() && cfg_bind_get(lst.cfg, ctl_scope(), input.c_str(), &v)) {
        *origin = "this game";
        return v;
    }
    if (cfg_bind_get(lst.cfg, "all", input.c_str(), &v)) {
        *origin = "all games";
        return v;
    }
    *origin = "default";
    // The default is looked up with the game's id only in game scope.
    const char *d = modctl_default_binding(game_scope() ? ctl_scope() : nullptr, input.c_str());
    return d ? d : "self";
}

void launcher_open_controls(void)
{
    launcher_set_text_input(0);
    lst.ctl_open = 1;
    // With nothing selected the editor opens on the all-games tab.
    lst.ctl_all = lst.sel < 0;
    lst.ctl_ctx = CTX_PLAY;
    lst.ctl_capture = -1;
    lst.ctl_adding = 0;
    lst.ctl_pending.clear();
}

// Ends both kinds of waiting: for a row's new value and for the input being added.
static void stop_waiting(void)
{
    lst.ctl_capture = -1;
    lst.ctl_adding = 0;
    lst.ctl_pending.clear();
}

static void close_editor(void)
{
    stop_waiting();
    lst.ctl_open = 0;
    // Closing the editor saves the settings at once.
    launcher_save_with("Controls saved.");
}

static void set_row(int row, const char *value)
{
    // The rows are recomputed so that row indexes match the rows ctl_draw drew; an index outside
    // them is ignored.
    std::vector<std::string> rows = ctl_rows();
    if (row < 0 || row >= (int)rows.size())
        return;
    // A null value removes this scope's line, so the row falls back to the all-games line or the
    // default.
    if (value)
        cfg_bind_set(&lst.cfg, ctl_scope(), rows[row].c_str(), value);
    else
        cfg_bind_remove(&lst.cfg, ctl_scope(), rows[row].c_str());
}

// The input being added has its name: its row now waits for its key.
static void added(const char *name)
{
    // The context's prefix goes first: W pressed on the Menus tab gives "menu.w".
    std::string input = std::string(context_prefix[lst.ctl_ctx]) + name;
    lst.ctl_adding = 0;
    // Set before ctl_rows so that the new input is among the rows; if it has been cut off it is
    // not found below.
    lst.ctl_pending = input;
    std::vector<std::string> rows = ctl_rows();
    for (size_t r = 0; r < rows.size(); r++)
        if (strcasecmp(rows[r].c_str(), input.c_str()) == 0) {
            lst.ctl_capture = (int)r;
            return;
        }
    lst.ctl_pending.clear();
    launcher_status("No room for more inputs here.");
}

int ctl_key(SDL_Keycode key, int pc)
{
    // Esc first cancels any waiting; Esc with nothing waiting closes the editor and saves.
    if (key == SDLK_ESCAPE) {
        if (lst.ctl_adding || lst.ctl_capture >= 0)
            stop_waiting();
        else
            close_editor();
        return 1;
    }
    const char *name = modctl_key_name(pc);
    // Keys without a name, and mouse codes, are not taken here; 0 lets the caller handle the key.
    if (!name || pc >= MODCTL_FIRST_MOUSE)
        return 0;
    if (lst.ctl_adding) {
        added(name);
        return 1;
    }
    if (lst.ctl_capture >= 0) {
        // The key pressed becomes the row's value. For an input being added this writes its first
        // line, so cfg_bind_inputs keeps it as a row after the pending name is cleared.
        set_row(lst.ctl_capture, name);
        stop_waiting();
        return 1;
    }
    return 0;
}

int ctl_mouse_input(int which)
{
    // which: 0 left, 1 right, 2 middle button, 3 wheel up, 4 wheel down.
    static const int codes[] = {MODCTL_MOUSE1, MODCTL_MOUSE2, MODCTL_MOUSE3, MODCTL_WHEEL_UP, MODCTL_WHEEL_DOWN};
    // Mouse inputs can only be added here; they never become a row's value.
    if (!lst.ctl_adding || which < 0 || which > 4)
        return 0;
    added(modctl_key_name(codes[which]));
    return 1;
}

void ctl_action(Action a, int arg)
{
    switch (a) {
    case ACT_CTL_SCOPE:
        stop_waiting();
        // arg 1 picks all games; without a selection it is always all games.
        lst.ctl_all = arg || lst.sel < 0;
        break;
    case ACT_CTL_CONTEXT:
        stop_waiting();
        lst.ctl_ctx = arg;
        break;
    case ACT_CTL_CAPTURE:
        lst.ctl_adding = 0;
        // Another row: the input being added is given up.
        if (!lst.ctl_pending.empty()) {
            std::vector<std::string> rows = ctl_rows();
            if (arg >= (int)rows.size() || strcasecmp(rows[arg].c_str(), lst.ctl_pending.c_str()) != 0)
                lst.ctl_pending.clear();
        }
        // A row beyond the list stops capturing.
        lst.ctl_capture = arg < (int)ctl_rows().size() ? arg : -1;
        break;
    case ACT_CTL_PICKUP: set_row(arg, "pickup"); stop_waiting(); break;
    case ACT_CTL_NONE: set_row(arg, "none"); stop_waiting(); break;
    case ACT_CTL_CLEAR: set_row(arg, nullptr); stop_waiting(); break;
    case ACT_CTL_ADD:
        stop_waiting();
        lst.ctl_adding = 1;
        break;
    case ACT_CTL_RESET:
        stop_waiting();
        // Removes this scope's bindings in the current context only.
        cfg_bind_reset(&lst.cfg, ctl_scope(), lst.ctl_ctx);
        break;
    case ACT_CTL_DONE: close_editor(); break;
    default: break;
    }
}

// Text wrapped at width characters, at blanks.
static void put_help(int row, int col, const char *text, int width, int max_lines, uint8_t attr)
{
    // Breaks at the last blank within width characters and skips the blanks that follow it; a word
    // longer than width is cut at width. Text beyond max_lines is dropped.
    std::string t = text;
    size_t at = 0;
    for (int line = 0; line < max_lines && at < t.size(); line++) {
        size_t len = t.size() - at;
        if ((int)len > width) {
            // rfind looks at positions up to at + width, so a blank just after a full line still
            // breaks there.
            size_t blank = t.rfind(' ', at + width);
            len = blank != std::string::npos && blank > at ? blank - at : (size_t)width;
        }
        scr_put(row + line, col, t.substr(at, len).c_str(), attr);
        at += len;
        while (at < t.size() && t[at] == ' ')
            at++;
    }
}

void ctl_draw(void)
{
    scr_frame(CTL_COL0, CTL_ROW0, CTL_COL1, CTL_ROW1, "Controls", ATTR_FRAME);
    if (game_scope()) {
        std::string h = "This game: " + scr_text(gamelist_game(lst.sel)->title);
        scr_put(HEADING_ROW, SCOPE_COL, h.c_str(), ATTR_GAME_TITLE, CTL_COL1 - SCOPE_COL - 1);
    } else
        scr_put(HEADING_ROW, SCOPE_COL, "Every game (unless a game sets its own)", ATTR_GAME_TITLE);
    int col = SCOPE_COL;
    // The "This game" tab exists only while a game is selected.
    if (lst.sel >= 0)
        col += scr_button(TABS_ROW, col, "This game", ACT_CTL_SCOPE, 0, game_scope()) + 1;
    scr_button(TABS_ROW, col, "All games", ACT_CTL_SCOPE, 1, !game_scope());
    col = CONTEXT_COL;
    for (int c = 0; c < CTX_COUNT; c++)
        col += scr_button(TABS_ROW, col, context_names[c], ACT_CTL_CONTEXT, c, c == lst.ctl_ctx) + 1;

    scr_put(COLUMNS_ROW, INPUT_COL, "From", ATTR_LABEL);
    scr_put(COLUMNS_ROW, VALUE_COL, "Sends to the game", ATTR_LABEL);
    std::vector<std::string> rows = ctl_rows();
    for (int r = 0; r < (int)rows.size(); r++) {
        int row = FIRST_ROW + r;
        const char *key;
        // The label is built from the name modctl_input_context returns in key, not from the
        // stored input name.
        modctl_input_context(rows[r].c_str(), &key);
        scr_put(row, INPUT_COL, ctl_label(key).c_str(), ATTR_KEY, LABEL_W);
        // The row being captured shows a prompt in place of its value and origin.
        if (r == lst.ctl_capture)
            scr_put(row, VALUE_COL, "press a key", ATTR_WAITING, LABEL_W);
        else {
            const char *origin;
            std::string v = ctl_value(rows[r], &origin);
            scr_put(row, VALUE_COL, scr_text(ctl_label(v.c_str()).c_str()).c_str(), ATTR_VALUE, LABEL_W);
            scr_put(row, ORIGIN_COL, origin, ATTR_NOTE, ORIGIN_W);
        }
        // Registered before the row's buttons; the area stops short of them, so they do not
        // overlap.
        scr_area(INPUT_COL, row, CAPTURE_W, 1, ACT_CTL_CAPTURE, r);
        scr_button(row, PICKUP_COL, "Pick up", ACT_CTL_PICKUP, r, 0);
        scr_button(row, NONE_COL, "None", ACT_CTL_NONE, r, 0);
        scr_button(row, CLEAR_COL, "Clear", ACT_CTL_CLEAR, r, 0);
    }
    col = INPUT_COL;
    col += scr_button(ACTIONS_ROW, col, "Add input", ACT_CTL_ADD, 0, lst.ctl_adding) + 2;
    col += scr_button(ACTIONS_ROW, col, game_scope() ? "Reset game" : "Reset all", ACT_CTL_RESET, 0, 0) + 2;
    scr_button(ACTIONS_ROW, col, "Done", ACT_CTL_DONE, 0, 0);
    if (lst.ctl_adding)
        scr_put(PROMPT_ROW, INPUT_COL, "Press the key, mouse button or wheel to add (Esc: cancel).", ATTR_PROMPT);
    else if (lst.ctl_capture >= 0)
        scr_put(PROMPT_ROW, INPUT_COL, "Press the game's key to send (Esc: cancel).", ATTR_PROMPT);
    put_help(HELP_ROW, HELP_COL, help_texts[lst.ctl_ctx], HELP_W, HELP_LINES, ATTR_NOTE);
}
