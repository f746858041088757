// Modern controls: key names, binding contexts and where the bindings come
// from. A binding table has one entry per input code in each context; it is
// rebuilt for every game from the built-in rows below, then the game list's
// entries for the game, then the settings file's lines for all games and
// for the game, each later one replacing what an earlier one set.
#include "p3d/modctl.h"

#include "dos/dos.h"
#include "launcher/gamelist.h"
#include "p3d/p3d.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

static const double sens_default = 0.15;     // degrees per mouse unit at sensitivity 1

int modctl_on = 1;
double modctl_sens = sens_default;
int modctl_invert;
float modctl_pitch;

static int binds[CTX_COUNT][MODCTL_CODES];

struct KeyName {
    const char *name;
    int code;
};

static const KeyName key_names[MODCTL_KEY_NAMES] = {
    {"esc", 1}, {"1", 2}, {"2", 3}, {"3", 4}, {"4", 5}, {"5", 6}, {"6", 7}, {"7", 8},
    {"8", 9}, {"9", 10}, {"0", 11}, {"minus", 12}, {"equals", 13}, {"backspace", 14},
    {"tab", 15},
    {"q", 16}, {"w", 17}, {"e", 18}, {"r", 19}, {"t", 20}, {"y", 21}, {"u", 22}, {"i", 23},
    {"o", 24}, {"p", 25}, {"leftbracket", 26}, {"rightbracket", 27}, {"enter", 28},
    {"ctrl", 29},
    {"a", 30}, {"s", 31}, {"d", 32}, {"f", 33}, {"g", 34}, {"h", 35}, {"j", 36}, {"k", 37},
    {"l", 38}, {"semicolon", 39}, {"apostrophe", 40}, {"grave", 41}, {"shift", 42},
    {"backslash", 43},
    {"z", 44}, {"x", 45}, {"c", 46}, {"v", 47}, {"b", 48}, {"n", 49}, {"m", 50},
    {"comma", 51}, {"period", 52}, {"slash", 53}, {"rshift", 54}, {"kpmultiply", 55},
    {"alt", 56}, {"space", 57}, {"capslock", 58},
    {"f1", 59}, {"f2", 60}, {"f3", 61}, {"f4", 62}, {"f5", 63}, {"f6", 64}, {"f7", 65},
    {"f8", 66}, {"f9", 67}, {"f10", 68}, {"numlock", 69}, {"scrolllock", 70},
    {"kp7", 71}, {"kp8", 72}, {"kp9", 73}, {"kpminus", 74}, {"kp4", 75}, {"kp5", 76},
    {"kp6", 77}, {"kpplus", 78}, {"kp1", 79}, {"kp2", 80}, {"kp3", 81}, {"kp0", 82},
    {"kpperiod", 83},
    {"f11", 87}, {"f12", 88},
    {"kpenter", 0x11C}, {"rctrl", 0x11D}, {"kpdivide", 0x135}, {"ralt", 0x138},
    {"home", 0x147}, {"up", 0x148}, {"pageup", 0x149}, {"left", 0x14B}, {"right", 0x14D},
    {"end", 0x14F}, {"down", 0x150}, {"pagedown", 0x151}, {"insert", 0x152},
    {"delete", 0x153},
    {"mouse1", MODCTL_MOUSE1}, {"mouse2", MODCTL_MOUSE2}, {"mouse3", MODCTL_MOUSE3},
    {"wheelup", MODCTL_WHEEL_UP}, {"wheeldown", MODCTL_WHEEL_DOWN},
};

struct DefaultBind {
    const char *input;          // with its context's prefix
    const char *value;
};

// The built-in bindings; every other input sends itself.
static const DefaultBind default_binds[] = {
    // playing: walk and strafe on the keypad, jump, pick up, the inventory
    {"w", "kp8"}, {"s", "kp2"}, {"a", "kp1"}, {"d", "kp3"},
    {"space", "kp0"}, {"e", "pickup"}, {"q", "s"},
    {"mouse1", "ctrl"}, {"mouse2", "pickup"},
    // the inventory: move, drop, cancel
    {"inv.a", "left"}, {"inv.d", "right"}, {"inv.e", "enter"}, {"inv.q", "esc"},
    // menus: the arrows and Return
    {"menu.w", "up"}, {"menu.s", "down"}, {"menu.a", "left"}, {"menu.d", "right"},
    {"menu.e", "enter"},
};

static const char *const context_prefix[CTX_COUNT] = {"", "inv.", "menu."};

static const char games_ini_source[] = "games.ini";
static const char cfg_source[] = "halverd.cfg";

const char *modctl_key_name(int code)
{
    for (const KeyName &k : key_names)
        if (k.code == code)
            return k.name;
    return nullptr;
}

int modctl_key_code(const char *name)
{
    if (!name)
        return -1;
    for (const KeyName &k : key_names)
        if (strcasecmp(k.name, name) == 0)
            return k.code;
    return -1;
}

int modctl_input_context(const char *input, const char **key)
{
    for (int c = CTX_COUNT - 1; c > CTX_PLAY; c--) {
        size_t n = strlen(context_prefix[c]);
        if (strncasecmp(input, context_prefix[c], n) == 0) {
            *key = input + n;
            return c;
        }
    }
    *key = input;
    return CTX_PLAY;
}

int modctl_set_bind(const char *input, const char *value, const char *source)
{
    const char *key;
    int context = modctl_input_context(input, &key);
    int code = modctl_key_code(key);
    int sends = modctl_key_code(value);
    if (code < 0 || sends >= MODCTL_FIRST_MOUSE) {
        fprintf(stderr, "%s: %s=%s: unknown key\n", source, input, value);
        return 0;
    }
    if (strcasecmp(value, "self") == 0)
        sends = BIND_SELF;
    else if (strcasecmp(value, "none") == 0)
        sends = BIND_NONE;
    else if (strcasecmp(value, "pickup") == 0)
        sends = BIND_PICKUP;
    else if (sends < 0)
        sends = BIND_NONE;
    binds[context][code] = sends;
    return 1;
}

int modctl_binding(int context, int code)
{
    if (context < 0 || context >= CTX_COUNT || code < 0 || code >= MODCTL_CODES)
        return BIND_SELF;
    return binds[context][code];
}

static void load_defaults(void)
{
    memset(binds, 0, sizeof binds);
    for (const DefaultBind &d : default_binds)
        modctl_set_bind(d.input, d.value, "built-in");
}

void modctl_init(void)
{
    modctl_on = 1;
    modctl_sens = sens_default;
    modctl_invert = 0;
    modctl_pitch = 0;
    if (const char *v = getenv("VRK_MODERN"))
        modctl_on = atoi(v);
    if (const char *v = getenv("VRK_MOUSE_SENS")) {
        double sens = atof(v);
        if (sens > 0)
            modctl_sens = sens;
    }
    if (const char *v = getenv("VRK_MOUSE_INVERT"))
        modctl_invert = atoi(v);
    p3d_input = modctl_on;
    modctl_clear_input();
    load_defaults();
}

static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// A settings file line "bind.NAME.INPUT=VALUE" for the wanted name: the
// input and the value (blanks around both dropped, "#" starts a comment)
// cut out of line in place; 0 for any other line.
static int bind_line(char *line, const char *name, char **input, char **value)
{
    static const char bind_prefix[] = "bind.";
    size_t n = strlen(name);
    if (strncmp(line, bind_prefix, sizeof bind_prefix - 1) != 0)
        return 0;
    char *p = line + sizeof bind_prefix - 1;
    if (strncasecmp(p, name, n) != 0 || p[n] != '.')
        return 0;
    p += n + 1;
    char *eq = strchr(p, '=');
    if (!eq || eq == p)
        return 0;
    char *v = eq + 1;
    char *hash = strchr(v, '#');
    if (hash)
        *hash = 0;
    while (is_blank(*v))
        v++;
    size_t len = strlen(v);
    while (len && is_blank(v[len - 1]))
        v[--len] = 0;
    char *end = eq;
    while (end > p && is_blank(end[-1]))
        end--;
    *end = 0;
    while (is_blank(*p))
        p++;
    if (!*p)
        return 0;
    *input = p;
    *value = v;
    return 1;
}

// Calls fn for every whole line of the file of at most MODCTL_LINE_MAX
// characters (its line end removed); longer lines are skipped whole.
template <typename Fn>
static void each_line(const char *path, Fn fn)
{
    FILE *f = path ? dos_fopen_host(path, "rb") : nullptr;
    if (!f)
        return;
    char line[MODCTL_LINE_MAX + 2];
    int in_long_line = 0;
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        int ended = n && line[n - 1] == '\n';
        int was_long = in_long_line;
        in_long_line = !ended && n == sizeof line - 1;
        if (was_long || in_long_line)
            continue;
        line[strcspn(line, "\r\n")] = 0;
        fn(line);
    }
    fclose(f);
}

static void load_binds(const char *path, const char *name)
{
    each_line(path, [name](char *line) {
        char *input, *value;
        if (bind_line(line, name, &input, &value))
            modctl_set_bind(input, value, cfg_source);
    });
}

static void load_sensitivity(const char *path)
{
    static const char key[] = "mouse_sensitivity=";
    if (getenv("VRK_MOUSE_SENS"))
        return;
    each_line(path, [](char *line) {
        if (strncmp(line, key, sizeof key - 1) != 0)
            return;
        double v = atof(line + sizeof key - 1);
        if (v > 0)
            modctl_sens = v * sens_default;
    });
}

void modctl_load_bindings(const char *cfg_path, const char *game_id)
{
    load_sensitivity(cfg_path);
    load_defaults();
    int has_id = game_id && game_id[0];
    if (has_id)
        if (const GameEntry *game = gamelist_find(game_id))
            for (int i = 0; i < game->nbinds; i++)
                modctl_set_bind(game->bind_names[i], game->bind_values[i], games_ini_source);
    load_binds(cfg_path, "all");
    if (has_id)
        load_binds(cfg_path, game_id);
}

const char *modctl_default_binding(const char *game_id, const char *input)
{
    if (const char *v = gamelist_bind(gamelist_find(game_id), input))
        return v;
    for (const DefaultBind &d : default_binds)
        if (strcasecmp(d.input, input) == 0)
            return d.value;
    return nullptr;
}
