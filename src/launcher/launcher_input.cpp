// The launcher's keyboard and mouse: SDL events become moves of the
// selection, typing into the folder field, clicks on the areas the screen
// recorded while it was drawn, and the controls editor's key capture.
#include "launcher/launcher_state.h"

#include "host/host.h"
#include "launcher/gamelist.h"

#include <algorithm>
#include <cstring>

static const char project_url[] = "https://halverd.example.org/";

// The largest useful value of lst.top is the list's length less the LIST_ROWS shown, never below
// 0, so a short list never scrolls. For example, 30 visible games give 6.
static int max_top(void)
{
    return std::max(0, (int)lst.vis.size() - LIST_ROWS);
}

// Clamping to 0..max_top() makes the arrows and the wheel stop at either end instead of showing
// blank rows.
static void scroll_by(int rows)
{
    lst.top = std::clamp(lst.top + rows, 0, max_top());
}

// With no selection (row -1), any move selects row 0. Otherwise the target is passed on as is and
// may lie outside vis: row 3 with Page Up gives -21.
static void move_selection(int rows)
{
    if (lst.vis.empty())
        return;
    int row = launcher_sel_row();
    launcher_select_row(row < 0 ? 0 : row + rows);
}

// Only ASCII capitals change, so bytes of UTF-8 titles compare unchanged.
static char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// The next game after the selected one, wrapping, whose title starts with c.
static void jump_to(char c)
{
    // The search starts one past the selection, and i runs to n, so every row is tried once and
    // the selected one last. Adding n keeps the remainder non-negative. With no selection (row
    // -1), row 0 is tried first. An empty list skips the loop.
    int n = (int)lst.vis.size(), row = launcher_sel_row();
    for (int i = 1; i <= n; i++) {
        int r = (row + i + n) % n;
        if (lower(gamelist_game(lst.vis[r])->title[0]) == lower(c)) {
            launcher_select_row(r);
            return;
        }
    }
}

// Callers edit the selected game's folder string in place through this pointer. It is null when
// nothing is selected.
static std::string *sel_folder(void)
{
    return lst.sel >= 0 ? &lst.cfg.folder[lst.sel] : nullptr;
}

static void type_text(const char *text)
{
    std::string *f = sel_folder();
    if (!f)
        return;
    std::string add;
    // Control characters and DEL are dropped. Bytes from 0x80 up pass, so UTF-8 text is kept.
    for (const char *p = text; *p; p++)
        if ((unsigned char)*p >= 0x20 && *p != 0x7F)
            add += *p;
    // An addition that does not fit is dropped whole.
    if (f->size() + add.size() <= CFG_FOLDER_MAX)
        *f += add;
}

void launcher_paste(const char *text)
{
    // Null counts as empty text. Only the text before the first CR or LF is typed. When there is
    // none, npos makes substr keep the whole string.
    std::string first = text ? text : "";
    first = first.substr(0, first.find_first_of("\r\n"));
    type_text(first.c_str());
}

// Backspace removes one whole UTF-8 character: continuation bytes (10xxxxxx) are popped, then the
// lead byte. A trailing "é" (C3 A9) loses both bytes.
static void backspace(void)
{
    std::string *f = sel_folder();
    if (!f || f->empty())
        return;
    while (!f->empty() && ((unsigned char)f->back() & 0xC0) == 0x80)
        f->pop_back();
    if (!f->empty())
        f->pop_back();
}

static int is_enter(SDL_Keycode key)
{
    return key == SDLK_RETURN || key == SDLK_KP_ENTER;
}

static void key_while_typing(SDL_Keycode key, SDL_Keymod mod)
{
    // Tab, Enter and Escape all just leave the field. Other keys are ignored here, because
    // characters arrive as text-input events.
    if (key == SDLK_TAB || is_enter(key) || key == SDLK_ESCAPE)
        launcher_set_text_input(0);
    else if (key == SDLK_BACKSPACE)
        backspace();
    else if (key == SDLK_V && (mod & SDL_KMOD_CTRL)) {
        char *clip = SDL_GetClipboardText();
        launcher_paste(clip);
        SDL_free(clip);
    }
}

// A key on the main screen: 1 to quit.
static int key_main(SDL_Keycode key, SDL_Keymod mod)
{
    switch (key) {
    case SDLK_UP: move_selection(-1); break;
    case SDLK_DOWN: move_selection(1); break;
    case SDLK_PAGEUP: move_selection(-LIST_PAGE); break;
    case SDLK_PAGEDOWN: move_selection(LIST_PAGE); break;
    case SDLK_HOME: launcher_select_row(0); break;
    case SDLK_END: launcher_select_row((int)lst.vis.size() - 1); break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: launcher_play(lst.sel); break;
    case SDLK_TAB:
        if (lst.sel >= 0)
            launcher_set_text_input(1);
        break;
    case SDLK_F2: launcher_open_controls(); break;
    case SDLK_F3: launcher_save_with("Saved."); break;
    case SDLK_F4: launcher_cycle_sort(); break;
    case SDLK_ESCAPE: return 1;
    default:
        // Alt combinations are skipped. Letter and digit keycodes are their own lowercase ASCII
        // characters, so the key casts straight to the character searched for.
        if (!(mod & SDL_KMOD_ALT) && ((key >= SDLK_A && key <= SDLK_Z) || (key >= SDLK_0 && key <= SDLK_9)))
            jump_to((char)key);
        break;
    }
    return 0;
}

static int key_down(SDL_Keycode key, SDL_Keymod mod, int pc)
{
    // Modes are checked in order: the adult-game confirmation first, then the controls editor,
    // then the folder field. The confirmation swallows every key but acts only on Enter and
    // Escape.
    if (lst.confirm_for >= 0) {
        if (is_enter(key))
            launcher_play(lst.confirm_for);
        else if (key == SDLK_ESCAPE)
            lst.confirm_for = -1;
        return 0;
    }
    if (lst.ctl_open) {
        ctl_key(key, pc);
        return 0;
    }
    if (lst.edit_focus) {
        key_while_typing(key, mod);
        return 0;
    }
    return key_main(key, mod);
}

static void click_list_row(int r)
{
    // r is a row on screen, and adding top turns it into an index into vis. Clicks below the
    // list's end do nothing.
    int index = lst.top + r;
    if (index >= (int)lst.vis.size())
        return;
    int game = lst.vis[index];
    uint64_t now = launcher_now();
    // A second click on the same game within DOUBLE_CLICK_MS plays it. Resetting last_click_game
    // makes a third click start a new pair.
    if (game == lst.last_click_game && now - lst.last_click_ms <= DOUBLE_CLICK_MS) {
        lst.last_click_game = -1;
        launcher_select_row(index);
        launcher_play(game);
        return;
    }
    lst.last_click_game = game;
    lst.last_click_ms = now;
    launcher_select_row(index);
}

static void slider_bar(int arg)
{
    // arg packs slider x 16 + cell. Cell k maps to k tenths of the maximum, rounded. With max 255
    // and cell 3, this gives (765+5)/10 = 77.
    int slider = arg / 16, k = arg % 16, max = launcher_slider_max(slider);
    launcher_slider(slider, std::min(max, (max * k + 5) / 10));
}

static int act(Action a, int arg)
{
    // Any click except on the folder field ends typing first.
    if (a != ACT_FOLDER_FIELD && lst.edit_focus)
        launcher_set_text_input(0);
    switch (a) {
    case ACT_NONE: break;
    case ACT_LINK: SDL_OpenURL(project_url); break;
    case ACT_LIST_ROW: click_list_row(arg); break;
    case ACT_SCROLL_UP: scroll_by(-1); break;
    case ACT_SCROLL_DOWN: scroll_by(1); break;
    // The track row maps proportionally onto 0..max_top(). With max_top 30, row 7 gives 7*30/21 =
    // 10.
    case ACT_SCROLL_TRACK: lst.top = arg * max_top() / (LIST_ROWS - 3); break;
    case ACT_FOLDER_FIELD:
        if (lst.sel >= 0)
            launcher_set_text_input(1);
        break;
    case ACT_PICK_FOLDER:
        // The dialog is not opened here. The button is drawn pressed for PRESS_MS, and
        // pick_waiting marks that the dialog should open after the press.
        lst.pressed_btn = a;
        lst.pressed_until = launcher_now() + PRESS_MS;
        lst.pick_waiting = 1;
        break;
    case ACT_CONTROLS: launcher_open_controls(); break;
    case ACT_SAVE: launcher_save_with("Saved."); break;
    case ACT_PLAY: launcher_play(lst.sel); break;
    case ACT_MAXIMIZED:
        lst.cfg.start_max = !lst.cfg.start_max;
        launcher_save_with("Saved: for every game.");
        break;
    case ACT_FULLSCREEN:
        lst.cfg.start_full = !lst.cfg.start_full;
        launcher_save_with("Saved: for every game.");
        break;
    case ACT_SLIDER_DOWN: launcher_slider(arg, launcher_slider_value(arg) - 1); break;
    case ACT_SLIDER_UP: launcher_slider(arg, launcher_slider_value(arg) + 1); break;
    case ACT_SLIDER_BAR: slider_bar(arg); break;
    // A clickable key acts as that key pressed with no modifiers and no input code, and its quit
    // result is passed back.
    case ACT_KEY: return key_down((SDL_Keycode)arg, SDL_KMOD_NONE, 0);
    case ACT_CONFIRM_PLAY: launcher_play(lst.confirm_for); break;
    case ACT_CONFIRM_CANCEL: lst.confirm_for = -1; break;
    // The actions left for this branch are the controls editor's ACT_CTL_ ones.
    default: ctl_action(a, arg); break;
    }
    return 0;
}

// A left click at pixel x, y of the launcher's picture: 1 to quit.
static int click(float x, float y)
{
    if (x < 0 || y < 0)
        return 0;
    int col = (int)x / CELL_W, row = (int)y / CELL_H;
    // Redrawing first makes lst.areas match the current state. Searching from the last area drawn
    // lets one drawn on top win.
    launcher_draw();
    for (auto it = lst.areas.rbegin(); it != lst.areas.rend(); ++it)
        if (col >= it->col && col < it->col + it->w && row >= it->row && row < it->row + it->h)
            return act(it->action, it->arg);
    return 0;
}

int launcher_event(const SDL_Event *e)
{
    switch (e->type) {
    case SDL_EVENT_KEY_DOWN:
        return key_down(e->key.key, e->key.mod, pc_scancode(e->key.scancode));
    case SDL_EVENT_TEXT_INPUT:
        if (lst.edit_focus && e->text.text)
            type_text(e->text.text);
        return 0;
    case SDL_EVENT_MOUSE_BUTTON_DOWN: {
        // Left, right and middle map to 0, 1 and 2 for ctl_mouse_input. Other buttons map to -1.
        int which = e->button.button == SDL_BUTTON_LEFT ? 0 : e->button.button == SDL_BUTTON_RIGHT ? 1
                    : e->button.button == SDL_BUTTON_MIDDLE ? 2 : -1;
        // The editor may take the button as an input being added. Otherwise only left clicks reach
        // click().
        if (lst.ctl_open && which >= 0 && ctl_mouse_input(which))
            return 0;
        return which == 0 ? click(e->button.x, e->button.y) : 0;
    }
    case SDL_EVENT_MOUSE_WHEEL:
        if (e->wheel.y == 0)
            return 0;
        // Wheel up is 3 and down is 4 for the editor. On the main screen, up scrolls toward the
        // top by WHEEL_ROWS rows, and nothing scrolls while a confirmation shows.
        if (lst.ctl_open && ctl_mouse_input(e->wheel.y > 0 ? 3 : 4))
            return 0;
        if (!lst.ctl_open && lst.confirm_for < 0)
            scroll_by(e->wheel.y > 0 ? -WHEEL_ROWS : WHEEL_ROWS);
        return 0;
    default:
        return 0;
    }
}
