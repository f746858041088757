// The launcher's screen: the title row, the "Games" frame with the list,
// the "Game" frame with the selected game's details and the settings, the
// adult-content box and the status row. Every clickable thing records its
// rectangle of cells while it is drawn.
#include "launcher/launcher_draw.h"

#include "launcher/gamelist.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

static const char version_text[] = "v0.2";
const char launcher_link_text[] = "halverd.example.org";

// LIST_ROW0 and LIST_ROW1 are also the rows of the scroll arrows; the track lies between them.
enum {
    TITLE_COL = 1, VERSION_COL = 9, LINK_COL = 15, CLOCK_COL = 97,
    LIST_COL0 = 1, LIST_COL1 = 46, FRAME_ROW0 = 2, FRAME_ROW1 = 27,
    LIST_ROW0 = 3, LIST_ROW1 = 26,      // the list's rows
    CHECK_COL = 3, NAME_COL = 5, NAME_MAX = 40, NAME_CUT = 38,
    SCROLL_COL = 46,
    GAME_COL0 = 49, GAME_COL1 = 103, INFO_COL = 51, WRAP = 51,
    KEY_LABEL_COL = 62,
    FIELD_ROW = 19, FIELD_COL = 51, FIELD_W = 45, PICK_COL = 97,
    CHECK_ROW = 21, SLIDER_ROW = 21, SLIDER_LABEL_COL = 75,
    SLIDER_LEFT = 82, SLIDER_BAR = 83, SLIDER_CELLS = 10, SLIDER_RIGHT = 93, SLIDER_VALUE_COL = 95,
    BUTTON_ROW = 25, CONTROLS_COL = 51, SAVE_COL = 64, PLAY_COL = 73,
    STATUS_ROW = 29, STATUS_FIT = 104, STATUS_CUT = 102,
    BOX_COL0 = 30, BOX_COL1 = 75, BOX_ROW0 = 11, BOX_ROW1 = 17,
};

// Code page 437 characters of the frames and marks.
enum : uint8_t {
    CH_TL = 0xC9, CH_TR = 0xBB, CH_BL = 0xC8, CH_BR = 0xBC, CH_HORIZ = 0xCD, CH_VERT = 0xBA,
    CH_CHECK = 0xFB, CH_UP = 0x1E, CH_DOWN = 0x1F, CH_TRACK = 0xB0, CH_THUMB = 0xDB,
    CH_LEFT = 0x11, CH_RIGHT = 0x10, CH_FULL = 0xDB, CH_EMPTY = 0xB0, CH_CURSOR = '_',
};

struct KeyPair {
    const char *key, *label;
};

static const KeyPair game_keys[] = {
    {"= / -", "less / more HUD"},
    {"Alt+Enter", "fullscreen"},
    {"Alt+F7", "modern controls on/off"},
    {"Alt+F8/F9", "widescreen / OpenGL view"},
    {"Alt+F10", "frame rates"},
    {"Alt+F11", "capture the mouse"},
    {"Alt+F12", "smooth textures"},
    {"Alt+key", "the key itself, not what it is bound to"},
};

static const char *const sort_labels[SORT_MODES] = {"Sort: Name", "Sort: Year", "Sort: Author"};
static const char *const slider_names[SLIDERS] = {"Engine", "Mouse", "Volume"};

static void put_char(int row, int col, uint8_t ch, uint8_t attr)
{
    // Writes outside the screen are dropped, so callers may draw partly off screen. The cell holds
    // the attribute in its high byte.
    if (row >= 0 && row < SCR_ROWS && col >= 0 && col < SCR_COLS)
        lst.scr[row][col] = (uint16_t)(attr << 8 | ch);
}

// One code point's code page 437 character, for the letters the games'
// texts may hold; '?' for the rest.
static uint8_t cp437(uint32_t c)
{
    static const struct { uint16_t code; uint8_t ch; } table[] = {
        {0xC7, 0x80}, {0xFC, 0x81}, {0xE9, 0x82}, {0xE2, 0x83}, {0xE4, 0x84}, {0xE0, 0x85},
        {0xE5, 0x86}, {0xE7, 0x87}, {0xEA, 0x88}, {0xEB, 0x89}, {0xE8, 0x8A}, {0xEF, 0x8B},
        {0xEE, 0x8C}, {0xEC, 0x8D}, {0xC4, 0x8E}, {0xC5, 0x8F}, {0xC9, 0x90}, {0xE6, 0x91},
        {0xC6, 0x92}, {0xF4, 0x93}, {0xF6, 0x94}, {0xF2, 0x95}, {0xFB, 0x96}, {0xF9, 0x97},
        {0xFF, 0x98}, {0xD6, 0x99}, {0xDC, 0x9A}, {0xA3, 0x9C}, {0xE1, 0xA0}, {0xED, 0xA1},
        {0xF3, 0xA2}, {0xFA, 0xA3}, {0xF1, 0xA4}, {0xD1, 0xA5}, {0xBF, 0xA8}, {0xA1, 0xAD},
        {0xDF, 0xE1}, {0xB0, 0xF8},
    };
    // Printable ASCII passes through unchanged; anything else is looked up in the table.
    if (c >= 0x20 && c < 0x7F)
        return (uint8_t)c;
    for (const auto &t : table)
        if (t.code == c)
            return t.ch;
    return '?';
}

std::string scr_text(const char *utf8)
{
    std::string out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8 ? utf8 : "");
    while (*p) {
        uint32_t c = *p;
        // A lead byte sets the number of continuation bytes. "é" is C3 A9: more 1, c = 0xC3 & 0x1F
        // = 3, then 3 << 6 | 0x29 = 0xE9.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // A stray continuation byte becomes U+FFFD, which cp437 turns into '?'.
        if (c >= 0x80 && c < 0xC0)
            more = 0, c = 0xFFFD;
        else if (more)
            c &= 0x3F >> more;
        p++;
        // Stops at a byte that is not a continuation without consuming it, so that byte is decoded
        // next as a character of its own.
        for (; more && (*p & 0xC0) == 0x80; more--, p++)
            c = c << 6 | (*p & 0x3F);
        if (more)
            c = 0xFFFD;
        out += (char)cp437(c);
    }
    return out;
}

void scr_put(int row, int col, const char *text, uint8_t attr, int width)
{
    int i = 0;
    // A negative width draws all of the text; otherwise the text is cut to width and padded with
    // blanks to exactly width cells.
    for (; text[i] && (width < 0 || i < width); i++)
        put_char(row, col + i, (uint8_t)text[i], attr);
    for (; i < width; i++)
        put_char(row, col + i, ' ', attr);
}

void scr_fill(int row, int col, int w, int h, uint8_t ch, uint8_t attr)
{
    for (int r = row; r < row + h; r++)
        for (int c = col; c < col + w; c++)
            put_char(r, c, ch, attr);
}

void scr_frame(int col0, int row0, int col1, int row1, const char *title, uint8_t attr)
{
    // The interior is cleared to the screen attribute before the edges are drawn.
    scr_fill(row0 + 1, col0 + 1, col1 - col0 - 1, row1 - row0 - 1, ' ', ATTR_SCREEN);
    for (int c = col0 + 1; c < col1; c++) {
        put_char(row0, c, CH_HORIZ, attr);
        put_char(row1, c, CH_HORIZ, attr);
    }
    for (int r = row0 + 1; r < row1; r++) {
        put_char(r, col0, CH_VERT, attr);
        put_char(r, col1, CH_VERT, attr);
    }
    put_char(row0, col0, CH_TL, attr);
    put_char(row0, col1, CH_TR, attr);
    put_char(row1, col0, CH_BL, attr);
    put_char(row1, col1, CH_BR, attr);
    if (title && title[0]) {
        char t[64];
        snprintf(t, sizeof t, " %s ", title);
        // The title sits on the top edge two cells in, in yellow on the frame's background.
        scr_put(row0, col0 + 2, t, (uint8_t)((attr & 0xF0) | YELLOW));
    }
}

void scr_area(int col, int row, int w, int h, Action a, int arg)
{
    // Areas are kept in drawing order; launcher_draw clears them at the start of each frame.
    lst.areas.push_back(Area{col, row, w, h, a, arg});
}

int scr_button(int row, int col, const char *label, Action a, int arg, int selected)
{
    char t[64];
    snprintf(t, sizeof t, " %s ", label);
    int w = (int)strlen(t);
    // The pressed look wins over selected. It compares only the action, so every button with that
    // action looks pressed.
    uint8_t attr = lst.pressed_btn == a && a != ACT_NONE ? ATTR_BUTTON_PRESSED
                   : selected                        ? ATTR_BUTTON_ON
                                                     : ATTR_BUTTON;
    scr_put(row, col, t, attr);
    scr_area(col, row, w, 1, a, arg);
    // The width lets callers place the next button right after this one.
    return w;
}

static int folder_exists(int game)
{
    struct stat st;
    const std::string &f = lst.cfg.folder[game];
    return !f.empty() && stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static void draw_title_row(void)
{
    scr_fill(0, 0, SCR_COLS, 1, ' ', ATTR_BAR);
    scr_put(0, TITLE_COL, "Halverd", ATTR_BAR_NAME);
    scr_put(0, VERSION_COL, version_text, ATTR_BAR);
    scr_put(0, LINK_COL, launcher_link_text, ATTR_LINK);
    scr_area(LINK_COL, 0, (int)strlen(launcher_link_text), 1, ACT_LINK);
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char clock[16];
    snprintf(clock, sizeof clock, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    scr_put(0, CLOCK_COL, clock, ATTR_BAR);
}

static void draw_scroll_column(void)
{
    int n = (int)lst.vis.size();
    put_char(LIST_ROW0, SCROLL_COL, CH_UP, ATTR_SCROLL_ARROW);
    put_char(LIST_ROW1, SCROLL_COL, CH_DOWN, ATTR_SCROLL_ARROW);
    scr_area(SCROLL_COL, LIST_ROW0, 1, 1, ACT_SCROLL_UP);
    scr_area(SCROLL_COL, LIST_ROW1, 1, 1, ACT_SCROLL_DOWN);
    // The cells between the two arrows: 26 - 3 - 1 = 22.
    const int track = LIST_ROW1 - LIST_ROW0 - 1;
    int thumb = -1;
    if (n > LIST_ROWS)
        thumb = lst.top * (track - 1) / (n - LIST_ROWS);
    for (int i = 0; i < track; i++) {
        put_char(LIST_ROW0 + 1 + i, SCROLL_COL, i == thumb ? CH_THUMB : CH_TRACK, ATTR_SCROLL);
        // Each track cell's argument is its offset from the top of the track.
        scr_area(SCROLL_COL, LIST_ROW0 + 1 + i, 1, 1, ACT_SCROLL_TRACK, i);
    }
}

static void draw_list(void)
{
    scr_frame(LIST_COL0, FRAME_ROW0, LIST_COL1, FRAME_ROW1, "Games", ATTR_FRAME);
    int n = (int)lst.vis.size();
    for (int r = 0; r < LIST_ROWS; r++) {
        int row = LIST_ROW0 + r, index = lst.top + r;
        if (index >= n)
            break;
        int game = lst.vis[index];
        int selected = game == lst.sel;
        uint8_t attr = selected ? ATTR_LIST_SEL : ATTR_LIST;
        scr_fill(row, LIST_COL0 + 1, LIST_COL1 - LIST_COL0 - 1, 1, ' ', attr);
        // The check mark means the game's folder exists right now; it is tested on every frame.
        if (folder_exists(game))
            put_char(row, CHECK_COL, CH_CHECK, selected ? ATTR_CHECK_SEL : ATTR_CHECK);
        std::string name = scr_text(gamelist_game(game)->title);
        // Titles longer than 40 characters are cut to 38 plus "..", 40 in all.
        if ((int)name.size() > NAME_MAX)
            name = name.substr(0, NAME_CUT) + "..";
        scr_put(row, NAME_COL, name.c_str(), attr);
        // The argument is the screen row within the list, not the position in vis.
        scr_area(LIST_COL0 + 1, row, LIST_COL1 - LIST_COL0 - 1, 1, ACT_LIST_ROW, r);
    }
    draw_scroll_column();
    char count[32];
    // Counts the visible games, so hidden adult games are not included.
    snprintf(count, sizeof count, " %d games ", n);
    scr_put(FRAME_ROW1, LIST_COL0 + 2, count, ATTR_FRAME_TITLE);
}

// Up to two lines of text wrapped at WRAP characters (at a blank where
// there is one); the rows used.
static int put_wrapped(int row, const char *utf8, uint8_t attr)
{
    std::string text = scr_text(utf8);
    int lines = 0;
    size_t at = 0;
    while (at < text.size() && lines < 2) {
        size_t len = text.size() - at;
        // With no blank after at, the line is cut at WRAP characters.
        if (len > WRAP) {
            len = WRAP;
            size_t blank = text.rfind(' ', at + WRAP);
            if (blank != std::string::npos && blank > at)
                len = blank - at;
        }
        scr_put(row + lines, INFO_COL, text.substr(at, len).c_str(), attr);
        at += len;
        while (at < text.size() && text[at] == ' ')
            at++;
        lines++;
    }
    return lines;
}

static void draw_folder_field(void)
{
    scr_put(FIELD_ROW - 1, INFO_COL, "Game data folder:", ATTR_LABEL);
    std::string f = lst.sel >= 0 ? scr_text(lst.cfg.folder[lst.sel].c_str()) : "";
    // One cell is kept for the cursor while editing.
    int room = lst.edit_focus ? FIELD_W - 1 : FIELD_W;
    // The end of a long path is the part being typed.
    if ((int)f.size() > room)
        f = f.substr(f.size() - room);
    if (lst.edit_focus)
        f += (char)CH_CURSOR;
    scr_put(FIELD_ROW, FIELD_COL, f.c_str(), lst.edit_focus ? ATTR_FIELD_EDIT : ATTR_FIELD, FIELD_W);
    scr_area(FIELD_COL, FIELD_ROW, FIELD_W, 1, ACT_FOLDER_FIELD);
    scr_put(FIELD_ROW, PICK_COL, "...", lst.pressed_btn == ACT_PICK_FOLDER ? ATTR_BUTTON_PRESSED : ATTR_BUTTON);
    scr_area(PICK_COL, FIELD_ROW, 3, 1, ACT_PICK_FOLDER);
}

static void format_slider(int slider, char *out, size_t size)
{
    int v = launcher_slider_value(slider);
    if (slider == SLIDER_ENGINE) {
        double fps = cfg_engine_fps(v);
        // Whole rates show without a decimal: 35 gives "35fps", 17.5 gives "17.5fps".
        snprintf(out, size, fps == std::floor(fps) ? "%.0ffps" : "%.1ffps", fps);
    } else if (slider == SLIDER_MOUSE)
        snprintf(out, size, "%.2fx", cfg_mouse_sensitivity(v));
    else
        snprintf(out, size, "%d%%", cfg_volume_percent(v));
}

static void draw_settings(void)
{
    const char *names[2] = {"Maximized", "Fullscreen"};
    int on[2] = {lst.cfg.start_max, lst.cfg.start_full};
    for (int i = 0; i < 2; i++) {
        char t[32];
        snprintf(t, sizeof t, " [%c] %s", on[i] ? 'X' : ' ', names[i]);
        scr_put(CHECK_ROW + i, INFO_COL, t, ATTR_CHECKBOX);
        scr_area(INFO_COL, CHECK_ROW + i, (int)strlen(t), 1, i ? ACT_FULLSCREEN : ACT_MAXIMIZED);
    }
    for (int s = 0; s < SLIDERS; s++) {
        int row = SLIDER_ROW + s, v = launcher_slider_value(s), max = launcher_slider_max(s);
        scr_put(row, SLIDER_LABEL_COL, slider_names[s], ATTR_LABEL);
        put_char(row, SLIDER_LEFT, CH_LEFT, ATTR_SLIDER_ARROW);
        put_char(row, SLIDER_RIGHT, CH_RIGHT, ATTR_SLIDER_ARROW);
        scr_area(SLIDER_LEFT, row, 1, 1, ACT_SLIDER_DOWN, s);
        scr_area(SLIDER_RIGHT, row, 1, 1, ACT_SLIDER_UP, s);
        // Rounded fill: v 7, max 20 gives (70 + 10) / 20 = 4 cells.
        int filled = (v * SLIDER_CELLS + max / 2) / max;
        for (int k = 1; k <= SLIDER_CELLS; k++) {
            put_char(row, SLIDER_BAR + k - 1, k <= filled ? CH_FULL : CH_EMPTY,
                     k <= filled ? ATTR_SLIDER_FULL : ATTR_SLIDER_EMPTY);
            // The argument packs the slider and the cell: s * 16 + k with k from 1 to 10; the
            // mouse slider's third cell gives 19.
            scr_area(SLIDER_BAR + k - 1, row, 1, 1, ACT_SLIDER_BAR, s * 16 + k);
        }
        char value[16];
        format_slider(s, value, sizeof value);
        scr_put(row, SLIDER_VALUE_COL, value, ATTR_VALUE);
    }
    scr_button(BUTTON_ROW, CONTROLS_COL, "Controls", ACT_CONTROLS, 0, 0);
    scr_button(BUTTON_ROW, SAVE_COL, "Save", ACT_SAVE, 0, 0);
    scr_button(BUTTON_ROW, PLAY_COL, "Play", ACT_PLAY, 0, 0);
}

static void draw_details(void)
{
    scr_frame(GAME_COL0, FRAME_ROW0, GAME_COL1, FRAME_ROW1, "Game", ATTR_FRAME);
    const GameEntry *g = lst.sel >= 0 ? gamelist_game(lst.sel) : nullptr;
    if (g) {
        // The title may take rows 3 and 4, and the note rows 7 and 8.
        put_wrapped(3, g->title, ATTR_GAME_TITLE);
        scr_put(5, INFO_COL, "Author:", ATTR_LABEL);
        scr_put(5, INFO_COL + 8, scr_text(g->author).c_str(), ATTR_VALUE, WRAP - 8);
        scr_put(6, INFO_COL, "Year:", ATTR_LABEL);
        // A missing year shows as "unknown".
        scr_put(6, INFO_COL + 8, g->year[0] ? scr_text(g->year).c_str() : "unknown", ATTR_VALUE, WRAP - 8);
        put_wrapped(7, g->note, ATTR_NOTE);
    }
    scr_put(9, INFO_COL, "Keys", ATTR_LABEL);
    int row = 10;
    for (const KeyPair &k : game_keys) {
        scr_put(row, INFO_COL, k.key, ATTR_KEY);
        scr_put(row, KEY_LABEL_COL, k.label, ATTR_NOTE);
        row++;
    }
    if (g) {
        draw_folder_field();
        draw_settings();
    }
}

static void draw_confirm_box(void)
{
    const GameEntry *g = gamelist_game(lst.confirm_for);
    if (!g)
        return;
    scr_frame(BOX_COL0, BOX_ROW0, BOX_COL1, BOX_ROW1, "Adult content", ATTR_BOX_FRAME);
    // Filled again because scr_frame cleared the interior with the screen's attribute.
    scr_fill(BOX_ROW0 + 1, BOX_COL0 + 1, BOX_COL1 - BOX_COL0 - 1, BOX_ROW1 - BOX_ROW0 - 1, ' ', ATTR_BOX);
    char line[128];
    std::string title = scr_text(g->title);
    snprintf(line, sizeof line, "%s has adult content.", title.c_str());
    // Leaves a cell of margin inside each side of the frame.
    int width = BOX_COL1 - BOX_COL0 - 3;
    scr_put(BOX_ROW0 + 2, BOX_COL0 + 2, line, ATTR_BOX, width);
    scr_put(BOX_ROW0 + 3, BOX_COL0 + 2, "Do you want to start it?", ATTR_BOX, width);
    int col = BOX_COL0 + 12;
    col += scr_button(BOX_ROW1 - 2, col, "Play", ACT_CONFIRM_PLAY, 0, 0) + 4;
    scr_button(BOX_ROW1 - 2, col, "Cancel", ACT_CONFIRM_CANCEL, 0, 0);
}

// The bottom row: the status message while it lasts, else the key items.
static void draw_status_row(void)
{
    scr_fill(STATUS_ROW, 0, SCR_COLS, 1, ' ', ATTR_BAR);
    // The message shows only until status_until; after that the key items come back.
    if (lst.status[0] && launcher_now() < lst.status_until) {
        std::string s = scr_text(lst.status);
        // Longer messages are cut to 102 characters plus "..".
        if ((int)s.size() > STATUS_FIT)
            s = s.substr(0, STATUS_CUT) + "..";
        scr_put(STATUS_ROW, 1, s.c_str(), ATTR_STATUS);
        return;
    }
    struct Item {
        const char *key, *label;
        SDL_Keycode code;
    };
    const Item main_items[] = {
        {"Enter", "Play", SDLK_RETURN}, {"Tab", "Folder", SDLK_TAB}, {"F2", "Controls", SDLK_F2},
        {"F3", "Save", SDLK_F3}, {"F4", sort_labels[lst.cfg.sort_mode], SDLK_F4}, {"Esc", "Exit", SDLK_ESCAPE},
    };
    const Item ctl_items[] = {{"Click", "an input, then a key", 0}, {"Esc", "Done", SDLK_ESCAPE}};
    const Item box_items[] = {{"Enter", "Play", SDLK_RETURN}, {"Esc", "Cancel", SDLK_ESCAPE}};
    // The box's items take precedence over the editor's, and both over the main items.
    const Item *items = main_items;
    int n = 6;
    if (lst.confirm_for >= 0)
        items = box_items, n = 2;
    else if (lst.ctl_open)
        items = ctl_items, n = 2;
    int col = 1;
    for (int i = 0; i < n; i++) {
        int start = col;
        scr_put(STATUS_ROW, col, items[i].key, ATTR_BAR_KEY);
        col += (int)strlen(items[i].key) + 1;
        scr_put(STATUS_ROW, col, items[i].label, ATTR_BAR);
        col += (int)strlen(items[i].label);
        // An item with a key code clicks like a press of that key; the "Click" item has code 0 and
        // takes no clicks.
        if (items[i].code)
            scr_area(start, STATUS_ROW, col - start, 1, ACT_KEY, (int)items[i].code);
        // Three blanks between items.
        col += 3;
    }
}

void launcher_draw(void)
{
    // The areas are rebuilt on every frame, so clicks are tested against what was drawn last.
    lst.areas.clear();
    scr_fill(0, 0, SCR_COLS, SCR_ROWS, ' ', ATTR_SCREEN);
    draw_title_row();
    if (lst.ctl_open)
        ctl_draw();
    else {
        draw_list();
        draw_details();
    }
    if (lst.confirm_for >= 0) {
        // Only the box takes clicks while it is open.
        lst.areas.clear();
        draw_confirm_box();
    }
    // Drawn after the box has cleared the areas, so the status row's Enter and Esc items still
    // take clicks while the box is open.
    draw_status_row();
}
