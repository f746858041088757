// halverd.cfg, the launcher's settings file: one "key=value" a line. The
// launcher reads the keys it knows into a record and keeps every other line
// (key bindings among them) in order, to write them back unchanged. Comment
// lines and empty lines are not kept. Saving writes the new file beside the
// old one and renames it into place.
#pragma once

#include <string>
#include <vector>

enum {
    CFG_FOLDER_MAX = 1023,      // characters of a game's data folder
    SORT_NAME = 0,
    SORT_YEAR = 1,
    SORT_AUTHOR = 2,
    SORT_MODES = 3,
    MOUSE_Q_MIN = 1, MOUSE_Q_MAX = 10, MOUSE_Q_DEFAULT = 4,        // x 0.25
    VOLUME_T_MIN = 0, VOLUME_T_MAX = 10, VOLUME_T_DEFAULT = 10,     // x 10 %
    ENGINE_N_MIN = 1, ENGINE_N_MAX = 7, ENGINE_N_DEFAULT = 4,       // 70 / (8 - n) fps
};

extern const char *const cfg_sort_names[SORT_MODES];    // "name", "year", "author"

struct CfgSettings {
    std::string selected;               // id of the selected game
    int start_max, start_full;
    int sort_mode;
    int mouse_q, volume_t, engine_n;
    int show_adult;
    std::vector<std::string> folder;    // per game of the game list; "" none
    std::vector<std::string> other;     // lines kept as they were, in order
};

// Defaults for a game list of ngames games.
void cfg_defaults(CfgSettings *s, int ngames);
// Reads path into s (after cfg_defaults). "game." lines name games of the
// game list. 1 when read; 0 when there is no such file (s unchanged); -1
// when it exists but is no file that can be read (a message printed).
int cfg_read(const char *path, CfgSettings *s);
// The file's text for s.
std::string cfg_text(const CfgSettings &s);
// Writes s to path through a file beside it. 1 when written, else 0 (the
// old file is left as it was).
int cfg_write(const char *path, const CfgSettings &s);

// The values the settings stand for.
double cfg_mouse_sensitivity(int mouse_q);
int cfg_volume_percent(int volume_t);
double cfg_engine_fps(int engine_n);

// Binding lines "bind.SCOPE.INPUT=VALUE" among the kept lines, scope and
// input compared ignoring case.
// The value of the line for scope and input (blanks around it dropped), or
// null when there is none.
const char *cfg_bind_get(const CfgSettings &s, const char *scope, const char *input,
                         std::string *value);
// Replaces that line, or appends one.
void cfg_bind_set(CfgSettings *s, const char *scope, const char *input, const char *value);
// Removes that line (all of them, if the file had it more than once).
void cfg_bind_remove(CfgSettings *s, const char *scope, const char *input);
// Removes every line of the scope whose input is a key name of the context
// (CTX_PLAY, CTX_INVENTORY or CTX_MENU of the modern controls).
void cfg_bind_reset(CfgSettings *s, const char *scope, int context);
// The inputs of the scope's lines that are key names of the context, in
// file order, each once.
std::vector<std::string> cfg_bind_inputs(const CfgSettings &s, const char *scope, int context);
