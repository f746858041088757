// The game list: games.ini beside the executable and in the user's data
// folder. It names the games (title, credits, data folder, start command,
// engine pace, key bindings), the SHA-256 digests of the executables that
// may be compiled, and the data layouts of the engine builds the engine
// integration recognises by checksum. Loaded once, on first use; never
// freed.
#pragma once

#include "launcher/sha256.h"

#include <cstdint>

enum {
    ENGINE_LAYOUT_SLOTS = 21,   // data-segment offsets of one engine build
    GAMELIST_LINE_MAX = 1023,   // longer lines are read in pieces
    GAMELIST_PATH_MAX = 1200,
    GAMELIST_ROOM = 64,         // first room of the game, layout and digest arrays
};

struct GameEntry {
    char *id;
    char *title;                // the id itself unless a title is given
    char *author;
    char *year;
    char *folder;               // the data folder, relative to the executable's folder
    char *start;                // a program and its arguments to start the game with
    char *note;
    char *date;                 // the date DOS reports while it runs (test versions)
    int adult;                  // 1: adult content
    double engine_fps;          // the engine's pace; 0 when not set
    int nbinds;
    char **bind_names;          // the input names as written after "bind."
    char **bind_values;
};

// The number of games, loading the list on the first call.
int gamelist_load(void);
// The game at index (0 to the count - 1) in file order, or null.
const GameEntry *gamelist_game(int index);
// The game whose id equals id exactly, or null (also for a null id).
const GameEntry *gamelist_find(const char *id);
// The value of the game's binding for input (ignoring case), or null.
const char *gamelist_bind(const GameEntry *game, const char *input);
// 1 when the executable with this digest may be compiled, else 0.
int gamelist_exe_known(const uint8_t digest[SHA256_BYTES]);
// The slots of the first engine layout with this checksum into out: 1, or 0
// when there is none.
int gamelist_engine_layout(uint32_t crc, uint16_t out[ENGINE_LAYOUT_SLOTS]);

// Loads from these folders instead of the executable's and the data folder
// (each ending in a separator; exe_dir null reads "games.ini" of the current
// folder, data_dir null reads no user file). For tests, after gamelist_reset.
int gamelist_load_dirs(const char *exe_dir, const char *data_dir);
// Forgets everything loaded, so that the next use loads again. For tests.
void gamelist_reset(void);
