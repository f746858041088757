// Start-up: the command line, the environment, the order in which the
// machine is built, and the end of the process.
#pragma once

#include "recomp/recomp.h" // rec_enabled

#include <cstddef>

enum {
    EXIT_OK = 0,
    EXIT_START_FAILED = 1,      // start-up failure, or the program could not be started
    EXIT_SIGNAL = 2,            // SIGINT/SIGTERM, or a translator usage error
    EXIT_FATAL = 3,             // an unrecoverable emulation state
};

enum {
    TAIL_MAX = 255,             // a DOS command tail
    COMMAND_MAX = 259,          // what dos_command builds
    RECOMP_TRACES_MAX = 64,
};

// What the command line asked for.
struct StartOptions {
    const char *program;        // "VRK.EXE" unless given
    char tail[TAIL_MAX + 1];    // the arguments after the program, one blank apart
    const char *root;           // host folder of drive C:, "." unless given
    int root_given;
    const char *start_dir;      // DOS directory to start in
    int headless;
    const char *game_id;
    const char *play_dir;
    const char *start_cmd;
    int dry;
};

extern int p3d_enabled;         // the game engine integration (VRK_P3D)
// The engine frame rate set_game found for the game (0: the engine's own).
extern double game_engine_fps;
extern char run_prog[COMMAND_MAX + 1];
extern char run_tail[COMMAND_MAX + 1];

// The whole start-up of the executable; returns the process exit code.
int start_main(int argc, char **argv);

// A whole file in a new buffer of length + 1 bytes, zero-terminated; null if
// it cannot be opened or read completely. The caller frees it.
char *read_all(const char *path, size_t *length);

// The DOS command that runs program with tail: batch files go through the
// built-in COMMAND.COM with " /c". Writes the tail (at most COMMAND_MAX
// characters) to out and returns the program to run.
const char *dos_command(const char *program, const char *tail, char *out);

// Reads the options before the program name into o (zeroed by the caller):
// -1 to go on, otherwise the exit code (help printed, or a bad option).
int start_parse(int argc, char **argv, StartOptions *o);
void start_usage(void);
// What the environment asks of the start-up: the instruction profile
// (VRK_PROFILE), the engine integration (VRK_P3D) and the VGA writer counts
// (VRK_VGAW).
void start_env(void);
// Looks for program in an installation around the folder base (the
// executable's folder): base, then its parent and the parent's parent, each
// as it is and with VRK below it. 1 with dos_root set to the folder that
// holds it, else 0.
int start_find_install(const char *base, const char *program);
// A fresh machine with drive C: on root, its devices, DOS and the engine
// integration reset, built in one fixed order so that every run registers
// its stubs and vectors at the same addresses.
void start_machine(const char *root);
// The run on the machine thread: the DOS exit code, or -1.
int run_main(void);
// Selects the game with this id of the game list (null: none): the modern
// controls load its key bindings, the window title shows its title, and
// game_engine_fps its engine frame rate, else the last "engine_fps=" line of
// the launcher's settings file, else 0.
void set_game(const char *id);
// Starts the game found in folder (start: the program to prefer, date: the
// date DOS reports, id: the game) on a freshly built machine, without
// opening the host again: the DOS exit code, or -1 when it cannot start.
int play_game(const char *folder, const char *start, const char *date, const char *id);
void on_term(int sig);
