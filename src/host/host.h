// The host side of the player: window, input, audio and the services the
// emulated machine asks of the desktop.
#pragma once

#include <cstddef>
#include <cstdint>

extern int host_headless;
extern volatile int host_quit_requested;

[[noreturn]] void host_exit(int code);
void host_shutdown(void);
void host_error(const char *msg);
const char *host_base_path(void);
// Runs the machine: fn on the calling thread; its result.
int host_run(int (*fn)(void));

// The launcher's settings file: halverd.cfg beside the executable when it can
// be opened, else the one in the per-user data folder when that can; null
// when neither exists.
const char *host_config_file(void);
// The per-user data folder (ending in a separator, created on first use);
// null when the desktop offers none.
const char *host_data_dir(void);
// The drive-C: folder remembered in the data folder's "root.txt": 1 with its
// first line in buf, 0 when there is none.
int host_saved_root(char *buf, size_t size);
void host_save_root(const char *dir);

// Window title: "Halverd 0.2", the game's title, the level. The fields are
// set from the machine thread and applied by the window.
void host_title_game(const char *title);
void host_title_level(int level);
// The title the fields give now (at most HOST_TITLE_MAX - 1 characters).
enum { HOST_TITLE_MAX = 256, HOST_TITLE_GAME_MAX = 160 };
void host_make_title(char out[HOST_TITLE_MAX]);
extern volatile int host_title_dirty;
