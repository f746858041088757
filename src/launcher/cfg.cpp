// halverd.cfg: the launcher's keys into a record, every other line kept.
#include "launcher/cfg.h"

#include "dos/dos.h"
#include "launcher/gamelist.h"
#include "launcher/play_folder.h"
#include "p3d/modctl.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

// Indexed by the SORT_* modes: read_line matches a "sort" value against these ignoring case, and
// cfg_text writes the entry for the current mode.
const char *const cfg_sort_names[SORT_MODES] = {"name", "year", "author"};

// cfg_text writes this first. cfg_read skips '#' lines, so the heading never lands in other and is
// not repeated on each save.
static const char cfg_heading[] =
    "# halverd.cfg - the data folder of each game (written by the Halverd launcher)\n";
static const char game_prefix[] = "game.";
static const char bind_prefix[] = "bind.";

// With the default engine_n of 4 the rate is 70 / (8 - 4) = 17.5 frames per second.
static const double engine_base_fps = 70;     // the engine runs at 70 / n frames per second
static const int engine_divisors = 8;         // n = 8 - engine_n

enum {
    // read_volume sends percents outside these bounds straight to VOLUME_T_MIN or VOLUME_T_MAX
    // before any rounding to tens.
    VOLUME_LOWEST = -14,        // below this the volume is off
    VOLUME_HIGHEST = 104,       // above this it is full
};

// Value-initializing the record zeroes the flags and show_adult and empties selected and other.
// folder gets one empty entry per game, and none when ngames is negative.
void cfg_defaults(CfgSettings *s, int ngames)
{
    *s = CfgSettings();
    s->sort_mode = SORT_NAME;
    s->mouse_q = MOUSE_Q_DEFAULT;
    s->volume_t = VOLUME_T_DEFAULT;
    s->engine_n = ENGINE_N_DEFAULT;
    s->folder.assign(ngames > 0 ? ngames : 0, std::string());
}

double cfg_mouse_sensitivity(int mouse_q)
{
    // Each step is a quarter, so the default 4 stands for 1.0 and the range 1..10 for 0.25..2.5.
    return mouse_q * 0.25;
}

int cfg_volume_percent(int volume_t)
{
    return volume_t * 10;
}

double cfg_engine_fps(int engine_n)
{
    // engine_n stays within 1..7, so the divisor is 7..1: n = 1 gives 10 fps and n = 7 gives 70
    // fps.
    return engine_base_fps / (engine_divisors - engine_n);
}

static int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// A decimal number at the start of text: 1 with it in out.
static int read_number(const char *text, double *out)
{
    char *end;
    // errno is cleared first so that only a range error from this strtod counts. Text after the
    // number is ignored, so "1.5x" reads as 1.5.
    errno = 0;
    double v = strtod(text, &end);
    if (end == text || errno || !std::isfinite(v))
        return 0;
    *out = v;
    return 1;
}

static void read_engine_fps(CfgSettings *s, const char *value)
{
    double fps;
    if (!read_number(value, &fps) || fps <= 0)
        return;
    // The rate is inverted to the nearest divisor. "35" gives 2, so engine_n is 6. "5" gives 14
    // and falls to ENGINE_N_MIN. "200" gives 0, so 8 is clamped to 7. A rate of zero or less
    // leaves engine_n unchanged.
    double n = std::round(engine_base_fps / fps);
    s->engine_n = n >= engine_divisors ? ENGINE_N_MIN : clamp(engine_divisors - (int)n, ENGINE_N_MIN, ENGINE_N_MAX);
}

static void read_volume(CfgSettings *s, const char *value)
{
    double v;
    if (!read_number(value, &v))
        return;
    // The percent is truncated, then rounded to tens: "47.9" becomes 47, and (47 + 5) / 10 = 5,
    // which is 50%. "-3" gives 2 / 10 = 0, and "104" gives 10.
    long percent = std::lround(std::trunc(v));
    if (percent < VOLUME_LOWEST)
        s->volume_t = VOLUME_T_MIN;
    else if (percent > VOLUME_HIGHEST)
        s->volume_t = VOLUME_T_MAX;
    else
        s->volume_t = clamp((int)((percent + 5) / 10), VOLUME_T_MIN, VOLUME_T_MAX);
}

// The index of the game with this id in the game list, or -1.
static int game_index(const char *id)
{
    const GameEntry *g = gamelist_find(id);
    // The entry's pointer distance from the first entry is its index into the list, the same index
    // that folder uses.
    return g ? (int)(g - gamelist_game(0)) : -1;
}

// One line of the file: 1 when the launcher took it, 0 to keep it.
static int read_line(CfgSettings *s, const std::string &line, const char *path, int number)
{
    // The key is everything before the first '=', not trimmed. value points into line's own buffer
    // and stays valid only while line does. Lines without '=' or containing a NUL byte are kept.
    size_t eq = line.find('=');
    if (eq == std::string::npos || line.find('\0') != std::string::npos)
        return 0;
    std::string key = line.substr(0, eq);
    const char *value = line.c_str() + eq + 1;
    double v;
    if (key == "selected")
        s->selected = value;
    else if (key == "start_maximized")
        s->start_max = atoi(value) != 0;
    else if (key == "start_fullscreen")
        s->start_full = atoi(value) != 0;
    else if (key == "sort") {
        // A value that matches no name leaves the current sort mode in place.
        for (int m = 0; m < SORT_MODES; m++)
            if (strcasecmp(value, cfg_sort_names[m]) == 0)
                s->sort_mode = m;
    } else if (key == "mouse_sensitivity") {
        if (read_number(value, &v))
            s->mouse_q = clamp((int)std::lround(v * 4), MOUSE_Q_MIN, MOUSE_Q_MAX);
    } else if (key == "volume")
        read_volume(s, value);
    else if (key == "engine_fps")
        read_engine_fps(s, value);
    else if (key == "show_adult") {
        s->show_adult = atoi(value) != 0;
        // show_adult is taken, yet 0 keeps the line in other. cfg_text never writes this key
        // itself, so the kept line is what carries it to the next file.
        return 0;
    } else if (key.compare(0, sizeof game_prefix - 1, game_prefix) == 0) {
        // An id unknown to the game list, or an index beyond folder, keeps the line as it stands,
        // so the entry survives a save.
        int index = game_index(key.c_str() + sizeof game_prefix - 1);
        if (index < 0 || index >= (int)s->folder.size())
            return 0;
        if (strlen(value) > CFG_FOLDER_MAX) {
            fprintf(stderr, "launcher: %s:%d: a folder of more than %d characters is kept as it is\n",
                    path, number, CFG_FOLDER_MAX);
            return 0;
        }
        // A later line for the same game replaces an earlier one.
        s->folder[index] = value;
    } else
        return 0;
    return 1;
}

int cfg_read(const char *path, CfgSettings *s)
{
    struct stat st;
    // A missing file, or a stat failure, returns 0 without a message. An existing path that is not
    // a regular file takes the -1 branch.
    if (!path || stat(path, &st) != 0)
        return 0;
    FILE *f = S_ISREG(st.st_mode) ? dos_fopen_host(path, "rb") : nullptr;
    if (!f) {
        fprintf(stderr, "launcher: cannot read %s\n", path);
        return -1;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    int failed = ferror(f);
    fclose(f);
    if (failed) {
        fprintf(stderr, "launcher: cannot read %s\n", path);
        return -1;
    }
    size_t start = 0;
    // number also counts the skipped comment and empty lines, so messages give the real line in
    // the file. A last line without '\n' is still read, and a final '\n' adds no empty line.
    for (int number = 1; start < text.size(); number++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // A CRLF line end is reduced to the text before it.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (!read_line(s, line, path, number))
            s->other.push_back(line);
    }
    return 1;
}

// Apart from selected, only values that differ from the defaults are written. Then come the game
// folders in list order, and then the kept lines in their order.
std::string cfg_text(const CfgSettings &s)
{
    char line[64];
    std::string t = cfg_heading;
    t += "selected=" + s.selected + "\n";
    if (s.start_max)
        t += "start_maximized=1\n";
    if (s.start_full)
        t += "start_fullscreen=1\n";
    if (s.sort_mode != SORT_NAME)
        t += std::string("sort=") + cfg_sort_names[s.sort_mode] + "\n";
    if (s.mouse_q != MOUSE_Q_DEFAULT) {
        // Two decimals are enough for quarters: mouse_q 6 is written as 1.50, and 1.50 * 4 reads
        // back as 6.
        snprintf(line, sizeof line, "mouse_sensitivity=%.2f\n", cfg_mouse_sensitivity(s.mouse_q));
        t += line;
    }
    if (s.volume_t != VOLUME_T_DEFAULT) {
        snprintf(line, sizeof line, "volume=%d\n", cfg_volume_percent(s.volume_t));
        t += line;
    }
    if (s.engine_n != ENGINE_N_DEFAULT) {
        // With n = 5 this writes 23.3333. Reading it back gives 70 / 23.3333, which rounds to 3,
        // so n is 5 again.
        snprintf(line, sizeof line, "engine_fps=%g\n", cfg_engine_fps(s.engine_n));
        t += line;
    }
    for (size_t i = 0; i < s.folder.size(); i++)
        if (!s.folder[i].empty())
            if (const GameEntry *g = gamelist_game((int)i))
                t += std::string(game_prefix) + g->id + "=" + s.folder[i] + "\n";
    for (const std::string &o : s.other)
        t += o + "\n";
    return t;
}

int cfg_write(const char *path, const CfgSettings &s)
{
    if (!path || !path[0])
        return 0;
    // The path is split at its last '/': "cfg/halverd.cfg" gives folder "cfg", "/halverd.cfg"
    // gives "/", a path without '/' gives ".", and a trailing '/' gives an empty name, which
    // returns 0.
    std::string folder = ".", name = path;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        folder = slash ? name.substr(0, slash) : "/";
        name = name.substr(slash + 1);
    }
    if (name.empty())
        return 0;
    std::string text = cfg_text(s);
    return play_replace_file(folder.c_str(), name.c_str(), text.data(), text.size());
}

static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// A binding line's scope and input: 1 with the input (blanks around it
// dropped) and where its value starts, when the line is "bind.SCOPE.INPUT=".
static int bind_parts(const std::string &line, const char *scope, std::string *input, size_t *value_at)
{
    size_t n = strlen(scope);
    const size_t p = sizeof bind_prefix - 1;
    // "bind." must match exactly, the scope only ignoring case, and the scope must be followed by
    // '.'. With scope "play", "bind.Play. Jump =x" gives input "Jump", while "bind.playx.a" does
    // not match.
    if (line.compare(0, p, bind_prefix) != 0 || line.size() < p + n + 1 ||
        strncasecmp(line.c_str() + p, scope, n) != 0 || line[p + n] != '.')
        return 0;
    size_t eq = line.find('=', p + n + 1);
    if (eq == std::string::npos)
        return 0;
    size_t a = p + n + 1, b = eq;
    while (a < b && is_blank(line[a]))
        a++;
    while (b > a && is_blank(line[b - 1]))
        b--;
    if (a == b)
        return 0;
    *input = line.substr(a, b - a);
    *value_at = eq + 1;
    return 1;
}

static int is_line_for(const std::string &line, const char *scope, const char *input)
{
    std::string in;
    size_t at;
    return bind_parts(line, scope, &in, &at) && strcasecmp(in.c_str(), input) == 0;
}

// The input is a key name of the context.
static int in_context(const std::string &input, int context)
{
    const char *key;
    // Both must hold: the input belongs to this context, and its key name gives a code of 0 or
    // more.
    return modctl_input_context(input.c_str(), &key) == context && modctl_key_code(key) >= 0;
}

const char *cfg_bind_get(const CfgSettings &s, const char *scope, const char *input, std::string *value)
{
    const char *found = nullptr;
    // The loop goes through every line, so the last matching line wins, as a later line does in
    // the file. The returned pointer points into *value.
    for (const std::string &line : s.other) {
        std::string in;
        size_t at;
        if (!bind_parts(line, scope, &in, &at) || strcasecmp(in.c_str(), input) != 0)
            continue;
        std::string v = line.substr(at);
        // Text from '#' onward is dropped before the blanks are trimmed.
        size_t hash = v.find('#');
        if (hash != std::string::npos)
            v.resize(hash);
        size_t a = 0, b = v.size();
        while (a < b && is_blank(v[a]))
            a++;
        while (b > a && is_blank(v[b - 1]))
            b--;
        *value = v.substr(a, b - a);
        found = value->c_str();
    }
    return found;
}

void cfg_bind_set(CfgSettings *s, const char *scope, const char *input, const char *value)
{
    std::string line = std::string(bind_prefix) + scope + "." + input + "=" + value;
    int replaced = 0;
    // The first match is rewritten in place, which keeps its position in the file. The index does
    // not advance after an erase.
    for (size_t i = 0; i < s->other.size();) {
        if (!is_line_for(s->other[i], scope, input)) {
            i++;
            continue;
        }
        // A later line would override the one replaced: only one stays.
        if (replaced) {
            s->other.erase(s->other.begin() + (long)i);
            continue;
        }
        s->other[i++] = line;
        replaced = 1;
    }
    if (!replaced)
        s->other.push_back(line);
}

void cfg_bind_remove(CfgSettings *s, const char *scope, const char *input)
{
    std::erase_if(s->other, [&](const std::string &line) { return is_line_for(line, scope, input); });
}

void cfg_bind_reset(CfgSettings *s, const char *scope, int context)
{
    std::erase_if(s->other, [&](const std::string &line) {
        std::string in;
        size_t at;
        return bind_parts(line, scope, &in, &at) && in_context(in, context);
    });
}

std::vector<std::string> cfg_bind_inputs(const CfgSettings &s, const char *scope, int context)
{
    std::vector<std::string> inputs;
    for (const std::string &line : s.other) {
        std::string in;
        size_t at;
        if (!bind_parts(line, scope, &in, &at) || !in_context(in, context))
            continue;
        // Inputs are compared ignoring case, and the first spelling met is the one returned.
        int seen = 0;
        for (const std::string &x : inputs)
            seen |= strcasecmp(x.c_str(), in.c_str()) == 0;
        if (!seen)
            inputs.push_back(in);
    }
    return inputs;
}
