// Modern controls: WASD, mouse buttons and the wheel translated into the keys
// a game was made for. This half holds the key names, the three binding
// contexts with their built-in defaults, and the loading of bindings from
// the game list and the launcher's settings file. The translation of host
// input at run time reads the same tables through modctl_binding.
#pragma once

#include <cstdint>

enum {
    MODCTL_CODES = 512,         // input codes: set-1 scancodes, 100h + E0 keys, mouse
    MODCTL_EXTENDED = 0x100,    // added to the scancode of an E0-prefixed key
    MODCTL_MOUSE1 = 480,        // left button; right 481, middle 482
    MODCTL_MOUSE2 = 481,
    MODCTL_MOUSE3 = 482,
    MODCTL_WHEEL_UP = 496,
    MODCTL_WHEEL_DOWN = 497,
    MODCTL_FIRST_MOUSE = MODCTL_MOUSE1,     // codes from here on are no keys
    MODCTL_KEY_NAMES = 104,
    MODCTL_LINE_MAX = 299,      // a settings file line that can hold a binding
};

// What an entry of the binding table sends.
enum {
    BIND_SELF = 0,              // the input sends itself
    BIND_NONE = -1,             // the input does nothing
    BIND_PICKUP = 4096,         // the engine's pickup key
};

// The binding contexts, each with its prefix of input names.
enum ModctlContext {
    CTX_PLAY = 0,               // the 3D view is being played
    CTX_INVENTORY = 1,          // "inv.": the engine's discard selection
    CTX_MENU = 2,               // "menu.": menus, title and story screens, map
    CTX_COUNT = 3,
};

extern int modctl_on;           // modern controls are switched on
extern double modctl_sens;      // degrees of turn per mouse unit
extern int modctl_invert;       // vertical mouse look inverted
extern float modctl_pitch;      // radians, for the presentation

// Settings from the environment (VRK_MODERN, VRK_MOUSE_SENS,
// VRK_MOUSE_INVERT) and the built-in bindings.
void modctl_init(void);
// The bindings of a game: the built-in ones, the game's "bind." keys of the
// game list, the settings file's "bind.all." lines, then its lines for the
// game; and the mouse sensitivity of the settings file. cfg_path and
// game_id may be null.
void modctl_load_bindings(const char *cfg_path, const char *game_id);
// One binding: input is a key name with an optional "inv." or "menu."
// prefix, value "self", "none", "pickup" or the name of a key. 1 when set;
// 0 with "SOURCE: INPUT=VALUE: unknown key" on standard error when the input
// is no key name or the value names a mouse button or the wheel.
int modctl_set_bind(const char *input, const char *value, const char *source);
// The entry for an input code in a context: BIND_SELF, BIND_NONE,
// BIND_PICKUP or the scancode to send.
int modctl_binding(int context, int code);

// ---- at run time (machine thread) ----------------------------------------------------

// Forgets held keys and buttons, the Alt state, the inventory context and
// the turn not yet handed on (modctl_init does it at each game start).
void modctl_clear_input(void);
// 1 when modern controls are on and the engine is being played: hooked,
// with a world frame begun within the last 250 ms.
int modctl_active(void);
// Alt+F7: modern controls on or off; the pitch goes back to level.
void modctl_toggle(void);
// The host's Alt keys before every key event: bit 0 left, bit 1 right.
void modctl_alt(int alt_bits);
// A host key (set-1 scancode, E0 keys + 100h) pressed or released; what it
// stands for in the current context goes to the emulated keyboard.
void modctl_key(int code, int down);
// A host mouse button (0 left, 1 right, 2 middle): 1 when it was taken as a
// key, 0 when it belongs to the emulated mouse.
int modctl_button(int index, int down);
// One step of the wheel: a press and release of what it is bound to.
void modctl_wheel(int up);
// Host mouse motion: 1 when it turned the camera (mouse look while the 3D
// view is played), 0 when it belongs to the emulated mouse.
int modctl_mouse(double dx, double dy);

// The name of an input code ("esc", "kp8", "mouse1"), or null.
const char *modctl_key_name(int code);
// The input code of a key name (ignoring case), or -1.
int modctl_key_code(const char *name);
// The context an input name belongs to, and the name without its prefix.
int modctl_input_context(const char *input, const char **key);
// The binding that applies to an input when the user has set none: the
// game's "bind." entry of the game list, else the built-in binding of the
// input's context as text, else null.
const char *modctl_default_binding(const char *game_id, const char *input);
