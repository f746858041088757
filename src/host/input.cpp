// Input from the desktop to the emulated PC. The main thread turns SDL
// events into entries of a ring (read_events), handling the host's own
// hotkeys on the way; the machine thread drains the ring into the keyboard
// controller and the mouse driver from its periodic poll (host_poll_events),
// through the modern controls, which translate keys, buttons and the wheel
// and take the motion for mouse look while the 3D view is played.
// Each side holds in_lock for one event at a time.
#include "host/window.h"

#include "bios/bios.h"
#include "devices/mouse.h"
#include "machine/cpu.h"
#include "p3d/modctl.h"
#include "p3d/p3d.h"

#include <cmath>
#include <cstdio>

SDL_Mutex *in_lock;
static InEvent in_queue[IN_QUEUE_SIZE];
static int in_head, in_tail;     // taken at in_head, appended at in_tail

enum : uint16_t { SC_E0 = 0x100 };
enum { ALT_LEFT = 1, ALT_RIGHT = 2, BUTTON_OTHER = -1, SCANCODE_TABLE = 231 };

// PC set-1 scancodes of the SDL scancodes that have a PC key.
static const struct {
    SDL_Scancode sdl;
    uint16_t pc;
} scancode_pairs[] = {
    {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_C, 0x2E}, {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_E, 0x12}, {SDL_SCANCODE_F, 0x21}, {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25}, {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_M, 0x32}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_O, 0x18}, {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_S, 0x1F}, {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_V, 0x2F}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_Y, 0x15}, {SDL_SCANCODE_Z, 0x2C}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04}, {SDL_SCANCODE_4, 0x05}, {SDL_SCANCODE_5, 0x06}, {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09}, {SDL_SCANCODE_9, 0x0A}, {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F}, {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D}, {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_BACKSLASH, 0x2B}, {SDL_SCANCODE_SEMICOLON, 0x27}, {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_COMMA, 0x33}, {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35}, {SDL_SCANCODE_CAPSLOCK, 0x3A}, {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D}, {SDL_SCANCODE_F4, 0x3E}, {SDL_SCANCODE_F5, 0x3F}, {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41}, {SDL_SCANCODE_F8, 0x42}, {SDL_SCANCODE_F9, 0x43}, {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58}, {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_INSERT, SC_E0 | 0x52}, {SDL_SCANCODE_HOME, SC_E0 | 0x47}, {SDL_SCANCODE_PAGEUP, SC_E0 | 0x49},
    {SDL_SCANCODE_DELETE, SC_E0 | 0x53}, {SDL_SCANCODE_END, SC_E0 | 0x4F}, {SDL_SCANCODE_PAGEDOWN, SC_E0 | 0x51},
    {SDL_SCANCODE_RIGHT, SC_E0 | 0x4D}, {SDL_SCANCODE_LEFT, SC_E0 | 0x4B}, {SDL_SCANCODE_DOWN, SC_E0 | 0x50},
    {SDL_SCANCODE_UP, SC_E0 | 0x48}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x45}, {SDL_SCANCODE_KP_DIVIDE, SC_E0 | 0x35},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_ENTER, SC_E0 | 0x1C}, {SDL_SCANCODE_KP_1, 0x4F}, {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_4, 0x4B}, {SDL_SCANCODE_KP_5, 0x4C}, {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_7, 0x47}, {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_KP_9, 0x49}, {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_LCTRL, 0x1D}, {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_LALT, 0x38}, {SDL_SCANCODE_RCTRL, SC_E0 | 0x1D}, {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_RALT, SC_E0 | 0x38},
};

// The pairs as a table indexed by SDL scancode; 0 where the PC has no key.
struct ScancodeTable {
    uint16_t pc[SCANCODE_TABLE] = {};
    ScancodeTable()
    {
        for (const auto &p : scancode_pairs)
            pc[p.sdl] = p.pc;
    }
};
static const ScancodeTable scancode_table;

int pc_scancode(int sdl_scancode)
{
    return sdl_scancode >= 0 && sdl_scancode < SCANCODE_TABLE ? scancode_table.pc[sdl_scancode] : 0;
}

// ---- the ring ---------------------------------------------------------------------

void in_push(const InEvent &e)
{
    SDL_LockMutex(in_lock);
    int next = (in_tail + 1) % IN_QUEUE_SIZE;
    if (next != in_head) {      // full: the event is dropped
        in_queue[in_tail] = e;
        in_tail = next;
    }
    SDL_UnlockMutex(in_lock);
}

void in_clear(void)
{
    SDL_LockMutex(in_lock);
    in_head = in_tail = 0;
    SDL_UnlockMutex(in_lock);
}

int in_count(void)
{
    SDL_LockMutex(in_lock);
    int n = (in_tail - in_head + IN_QUEUE_SIZE) % IN_QUEUE_SIZE;
    SDL_UnlockMutex(in_lock);
    return n;
}

// The next event without taking it: 1, or 0 when the ring is empty.
static int in_peek(InEvent *e)
{
    SDL_LockMutex(in_lock);
    int any = in_head != in_tail;
    if (any)
        *e = in_queue[in_head];
    SDL_UnlockMutex(in_lock);
    return any;
}

static void in_pop(void)
{
    SDL_LockMutex(in_lock);
    if (in_head != in_tail)
        in_head = (in_head + 1) % IN_QUEUE_SIZE;
    SDL_UnlockMutex(in_lock);
}

// ---- machine thread -----------------------------------------------------------------

// Window pixels of relative motion not yet handed on as whole mickeys.
static float rest_dx, rest_dy;

static void motion(const InEvent &e)
{
    // Mouse look takes the motion while the 3D view is played.
    if (modctl_mouse(e.dx, e.dy))
        return;
    if (e.relative) {
        rest_dx += e.dx;
        rest_dy += e.dy;
        int dx = (int)std::trunc(rest_dx), dy = (int)std::trunc(rest_dy);
        rest_dx -= (float)dx;
        rest_dy -= (float)dy;
        if (dx || dy)
            mouse_host_motion(dx, dy);
    } else if (e.inside) {
        mouse_host_abs(e.x, e.y);
    }
}

void host_poll_events(void)
{
    if (host_headless || !in_lock)
        return;
    if (host_quit_requested)
        host_exit(0);
    unsigned pressed = 0;       // buttons pressed during this call
    InEvent e;
    while (in_peek(&e)) {
        // A release right after its press waits for the next poll, so the
        // program sees the button down at least once.
        if (e.kind == IN_BUTTON && !e.down && e.code >= 0 && (pressed >> e.code & 1))
            break;
        in_pop();
        switch (e.kind) {
        case IN_KEY:
            modctl_alt(e.alt);
            modctl_key(e.code, e.down);
            break;
        case IN_MOTION:
            motion(e);
            break;
        case IN_BUTTON:
            if (e.code >= 0 && e.code < MOUSE_BUTTONS && modctl_button(e.code, e.down)) {
                if (e.down)
                    pressed |= 1u << e.code;
                break;
            }
            if (e.inside && !e.relative)
                mouse_host_abs(e.x, e.y);
            if (e.code >= 0 && e.code < MOUSE_BUTTONS) {
                mouse_host_button(e.code, e.down);
                if (e.down)
                    pressed |= 1u << e.code;
            }
            break;
        case IN_TOGGLE_3D:
            p3d_toggle();
            break;
        case IN_TOGGLE_MODERN:
            modctl_toggle();
            break;
        case IN_WHEEL:
            // The mouse driver has no wheel: only modern controls use it.
            modctl_wheel(e.down);
            break;
        }
    }
    mouse_sync();
}

// ---- main thread ----------------------------------------------------------------------

static int alt_state(SDL_Keymod mod)
{
    return (mod & SDL_KMOD_LALT ? ALT_LEFT : 0) | (mod & SDL_KMOD_RALT ? ALT_RIGHT : 0);
}

static void say_switch(const char *what, int on)
{
    if (debug_level > 0)
        fprintf(stderr, "window: %s %s\n", what, on ? "on" : "off");
}

static int flip(std::atomic<int> &v, const char *what)
{
    int on = !v.load();
    v.store(on);
    say_switch(what, on);
    return on;
}

static void push_toggle(InKind kind)
{
    InEvent e = {};
    e.kind = kind;
    in_push(e);
}

// Alt plus a hotkey: 1 when the key was the host's.
static int alt_hotkey(SDL_Scancode sc)
{
    switch (sc) {
    case SDL_SCANCODE_RETURN: window_toggle_fullscreen(); return 1;
    case SDL_SCANCODE_F7: push_toggle(IN_TOGGLE_MODERN); return 1;
    case SDL_SCANCODE_F8: flip(widescreen, "widescreen"); return 1;
    case SDL_SCANCODE_F9: push_toggle(IN_TOGGLE_3D); return 1;
    case SDL_SCANCODE_F10: flip(fps_on, "frame rate"); return 1;
    case SDL_SCANCODE_F11: flip(relative_mouse, "mouse capture"); window_update_capture(); return 1;
    case SDL_SCANCODE_F12: flip(smooth, "smoothing"); return 1;
    default: return 0;
    }
}

static int is_alt_hotkey(SDL_Scancode sc)
{
    return sc == SDL_SCANCODE_RETURN || (sc >= SDL_SCANCODE_F7 && sc <= SDL_SCANCODE_F12);
}

static void key_event(const SDL_KeyboardEvent &k)
{
    int alt = alt_state(k.mod);
    if (alt && is_alt_hotkey(k.scancode)) {
        if (k.down && !k.repeat)
            alt_hotkey(k.scancode);
        return;
    }
    // During 3D play = and - step the HUD; the game never sees them.
    if ((k.scancode == SDL_SCANCODE_EQUALS || k.scancode == SDL_SCANCODE_MINUS) && game_active.load() &&
        !(k.mod & (SDL_KMOD_CTRL | SDL_KMOD_ALT))) {
        if (k.down && !k.repeat) {
            int m = hud_mode.load() + (k.scancode == SDL_SCANCODE_EQUALS ? 1 : -1);
            hud_mode.store(m < 0 ? 0 : m > 2 ? 2 : m);
        }
        return;
    }
    int code = pc_scancode(k.scancode);
    if (!code)
        return;
    InEvent e = {};
    e.kind = IN_KEY;
    e.down = k.down;
    e.alt = (uint8_t)alt;
    e.code = code;
    in_push(e);
}

// The pointer position as fractions of the emulated screen, and whether it
// lies over it.
static void place(InEvent *e, float x, float y)
{
    double fx = 0, fy = 0;
    if (!window_to_vga(x, y, &fx, &fy))
        return;
    e->x = fx;
    e->y = fy;
    e->inside = window_over_view(x, y);
}

static int button_code(uint8_t sdl_button)
{
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return MOUSE_LEFT;
    case SDL_BUTTON_RIGHT: return MOUSE_RIGHT;
    case SDL_BUTTON_MIDDLE: return MOUSE_MIDDLE;
    default: return BUTTON_OTHER;
    }
}

void read_events(void)
{
    window_update_capture();
    if (host_title_dirty)
        window_apply_title();
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        InEvent e = {};
        e.relative = (uint8_t)mouse_captured.load();
        switch (ev.type) {
        case SDL_EVENT_QUIT:
        case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
            host_quit_requested = 1;
            break;
        case SDL_EVENT_KEY_DOWN:
        case SDL_EVENT_KEY_UP:
            key_event(ev.key);
            break;
        case SDL_EVENT_MOUSE_MOTION:
            e.kind = IN_MOTION;
            e.dx = ev.motion.xrel;
            e.dy = ev.motion.yrel;
            place(&e, ev.motion.x, ev.motion.y);
            in_push(e);
            break;
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
        case SDL_EVENT_MOUSE_BUTTON_UP:
            e.kind = IN_BUTTON;
            e.down = ev.button.down;
            e.code = button_code(ev.button.button);
            place(&e, ev.button.x, ev.button.y);
            in_push(e);
            break;
        case SDL_EVENT_MOUSE_WHEEL:
            if (ev.wheel.y != 0) {
                e.kind = IN_WHEEL;
                e.down = ev.wheel.y > 0;
                in_push(e);
            }
            break;
        default:
            break;
        }
    }
}
