// Modern controls at run time: host keys, mouse buttons and the wheel
// translated through the binding context that holds now (playing the 3D
// view, the engine's inventory, or the game's menus) into keys of the
// emulated keyboard, and mouse motion turned into the engine's yaw and the
// OpenGL view's pitch. Everything here runs on the machine thread.
#include "p3d/modctl.h"

#include "bios/bios.h"
#include "machine/hle.h"
#include "p3d/p3d.h"
#include "p3d/p3d_state.h"

#include <cmath>

enum {
    SC_ESC = 1,
    SC_ENTER = 28,
    SC_GAME_S = 31,             // the game's S key opens the inventory
    SC_LEFT_ALT = 56,
    SC_RIGHT_ALT = MODCTL_EXTENDED | SC_LEFT_ALT,
    INVENTORY_FRAMES = 10,      // engine frames after which the game is back in play
    MOUSE_BUTTONS_TAKEN = 3,
    YAW_UNITS = 65536,          // the engine's angle: one turn
};

static const uint64_t PLAY_WINDOW_US = 250000;
static const double PI = 3.14159265358979323846;
static const float PITCH_LIMIT = 1.2f;

static struct {
    int sent[MODCTL_CODES];     // the scancode held down on behalf of an input
    int btn_sent[MOUSE_BUTTONS_TAKEN];
    int alt_held[2];            // left, right
    int alt_eaten;              // the game has been told the Alt keys are up
    int inventory;
    uint32_t inventory_at;      // engine frame count when it began
    uint32_t last_count;
    uint64_t last_play_us;      // 0: never
    double yaw_frac;
} mc;

void modctl_clear_input(void)
{
    mc = {};
    mc.last_count = p3d_world_count;
}

// The engine drew a world frame within the last 250 ms (seen as a change of
// its frame count, dated by the engine's last world start: a count that
// changed long before anyone looked is no play now).
static int playing(void)
{
    uint64_t now = host_ticks_us();
    if (p3d_world_count != mc.last_count) {
        mc.last_count = p3d_world_count;
        uint64_t at = capture_last_world_us();
        mc.last_play_us = at && at <= now ? at : now ? now : 1;
    }
    return modctl_on && p3d_running() && mc.last_play_us && now - mc.last_play_us < PLAY_WINDOW_US;
}

int modctl_active(void)
{
    return playing();
}

void modctl_toggle(void)
{
    modctl_on = !modctl_on;
    modctl_pitch = 0;
}

// An entry of the binding table for an input as a scancode; 0 for nothing.
static int resolve(int entry, int code)
{
    if (entry == BIND_NONE)
        return 0;
    if (entry == BIND_PICKUP)
        return p3d_pickup_key();
    if (entry == BIND_SELF)
        return code < MODCTL_FIRST_MOUSE ? code : 0;
    return entry;
}

// What an input sends in the context that holds now; opens and closes the
// inventory context on the way.
static int map_now(int code)
{
    if (mc.inventory && p3d_world_count - mc.inventory_at > INVENTORY_FRAMES)
        mc.inventory = 0;
    if (mc.inventory && modctl_on && p3d_running()) {
        int to = resolve(modctl_binding(CTX_INVENTORY, code), code);
        if (to == SC_ENTER || to == SC_ESC)
            mc.inventory = 0;
        return to;
    }
    if (playing()) {
        int to = resolve(modctl_binding(CTX_PLAY, code), code);
        if (to == SC_GAME_S) {
            mc.inventory = 1;
            mc.inventory_at = p3d_world_count;
        }
        return to;
    }
    // The menus are those of a game whose engine is hooked: a program
    // without one (a setup program, the prompt) gets the keys typed.
    if (modctl_on && p3d_running())
        return resolve(modctl_binding(CTX_MENU, code), code);
    return code < MODCTL_FIRST_MOUSE ? code : 0;
}

static int alt_index(int code)
{
    return code == SC_LEFT_ALT ? 0 : code == SC_RIGHT_ALT ? 1 : -1;
}

static int alt_code(int index)
{
    return index ? SC_RIGHT_ALT : SC_LEFT_ALT;
}

static void release_alt(int index)
{
    int code = alt_code(index);
    mc.alt_held[index] = 0;
    if (mc.sent[code]) {
        kbd_host_key((uint16_t)mc.sent[code], 0);
        mc.sent[code] = 0;
    } else if (!mc.alt_eaten) {
        kbd_host_key((uint16_t)code, 0);
    }
}

void modctl_alt(int alt_bits)
{
    for (int i = 0; i < 2; i++)
        if (mc.alt_held[i] && !(alt_bits >> i & 1))
            release_alt(i);
    if (!alt_bits)
        mc.alt_eaten = 0;
}

// Sends to for the input code, releasing what it held for another code.
static void press(int *held, int to)
{
    if (*held && *held != to)
        kbd_host_key((uint16_t)*held, 0);
    kbd_host_key((uint16_t)to, 1);
    *held = to;
}

void modctl_key(int code, int down)
{
    if (code <= 0 || code >= MODCTL_FIRST_MOUSE)
        return;
    int alt = alt_index(code);
    if (!down) {
        if (alt >= 0) {
            if (mc.alt_held[alt])
                release_alt(alt);
            return;
        }
        kbd_host_key((uint16_t)(mc.sent[code] ? mc.sent[code] : code), 0);
        mc.sent[code] = 0;
        return;
    }
    if (alt >= 0) {
        mc.alt_held[alt] = 1;
        if (mc.alt_eaten)
            return;
    }
    int inventory = mc.inventory;
    uint32_t inventory_at = mc.inventory_at;
    int to = map_now(code);
    if (alt < 0 && (mc.alt_held[0] || mc.alt_held[1]) && to != code) {
        // Alt+key sends the key itself (to type names); the game must not
        // see the Alt, nor the inventory change the translation made.
        mc.inventory = inventory;
        mc.inventory_at = inventory_at;
        if (!mc.alt_eaten) {
            for (int i = 0; i < 2; i++) {
                int a = alt_code(i);
                if (mc.alt_held[i] && mc.sent[a]) {
                    kbd_host_key((uint16_t)mc.sent[a], 0);
                    mc.sent[a] = 0;
                }
            }
            mc.alt_eaten = 1;
        }
        to = code;
    }
    if (to)
        press(&mc.sent[code], to);
}

int modctl_button(int index, int down)
{
    if (index < 0 || index >= MOUSE_BUTTONS_TAKEN)
        return 0;
    int &held = mc.btn_sent[index];
    if (!down) {
        if (!held)
            return 0;
        kbd_host_key((uint16_t)held, 0);
        held = 0;
        return 1;
    }
    int to = map_now(MODCTL_MOUSE1 + index);
    if (!to)
        return 0;
    press(&held, to);
    return 1;
}

void modctl_wheel(int up)
{
    int to = map_now(up ? MODCTL_WHEEL_UP : MODCTL_WHEEL_DOWN);
    if (!to)
        return;
    kbd_host_key((uint16_t)to, 1);
    kbd_host_key((uint16_t)to, 0);
}

int modctl_mouse(double dx, double dy)
{
    if (!playing())
        return 0;
    double t = -dx * modctl_sens * (double)YAW_UNITS / 360.0 + mc.yaw_frac;
    double n = std::floor(t);
    p3d_yaw_pending += (int)n;
    mc.yaw_frac = t - n;
    double pitch = modctl_pitch + (modctl_invert ? dy : -dy) * modctl_sens * PI / 180.0;
    modctl_pitch = (float)(pitch < -PITCH_LIMIT ? -PITCH_LIMIT : pitch > PITCH_LIMIT ? PITCH_LIMIT : pitch);
    return 1;
}
