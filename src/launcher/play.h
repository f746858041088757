// Starting a game from its folder: the folder and up to three levels below
// it are searched for a runner with its command file, a starter program or
// a batch file; the best folder becomes drive C:. Before the game runs, its
// settings files are brought in line with the sound and music that are
// really there.
#pragma once

#include <cstddef>

enum {
    PLAY_ROOT_MAX = 1024,       // the chosen folder, with its NUL
    PLAY_PROGRAM_MAX = 64,      // the program's DOS file name, with its NUL
    PLAY_TAIL_MAX = 256,        // its arguments, with their NUL
    PLAY_COMMAND_MAX = 256,     // the runner's command line in VRK.CMD
    PLAY_CD_MAX = 80,           // the DOS directory to start in
    PLAY_DEPTH_MAX = 3,         // folders searched below the given one
};

// How play_with_sound treats the words of a command line.
enum {
    OPTIONS_RUNNER = 0,         // arguments of the runner itself: "x" is dropped
    OPTIONS_BATCH = 1,          // arguments of a batch file: also "f", "qbank", "c"
    OPTIONS_COMMAND = 2,        // the whole runner command of VRK.CMD
};

// Finds what to start in folder (or below it); start, when not empty, is a
// program and its arguments to prefer where that program is. 1 with the
// host folder for drive C:, the program and its arguments filled in (each
// cut to its size), or 0 when nothing can be started.
int play_resolve(const char *folder, const char *start, char *root_out, size_t root_size,
                 char *program_out, size_t program_size, char *tail_out, size_t tail_size);
// The DOS directory the chosen program starts in: "\NAME", or "" for the root.
const char *play_cd(void);
// Deletes the chosen folder's OPSEQS.BIN and, for games of the runner with
// its event manager, brings VRK.CFG's sound and music switches and VRK.CMD's
// command line in line with what the folder holds. Nothing when no folder
// was chosen; files that cannot be read, parsed or written stay as they are.
void play_apply(void);

// The words of a command line (up to its first line end) with the sound
// options kept only when sound files are there, "t" only when music files
// are, "j" always dropped and the words mode drops; "s1" and "t" added when
// they are there but were not asked for. At most 255 characters.
void play_with_sound(const char *text, char out[PLAY_TAIL_MAX], int mode, int has_sound, int has_music);
// A command line up to its first line end, blanks made single spaces, no
// spaces at either end; at most 511 characters.
void play_words(const char *text, char out[512]);
