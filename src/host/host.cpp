#include "host/host.h"
#include "dos/dos.h"


#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

int host_headless = 1;
std::atomic<int> host_quit_requested;

static const char halverd_version[] = "0.2";
static const char data_org[] = "BrindleOak";
static const char data_app[] = "VRK";
static const char config_name[] = "halverd.cfg";
static const char saved_root_name[] = "root.txt";
enum { CONFIG_PATH_MAX = 1100 };

// The title's fields: written by the machine thread, read by the window's;
// title_spin covers only the copy of the text.
static char title_game[HOST_TITLE_GAME_MAX];
static std::atomic<int> title_level;
static SDL_SpinLock title_spin;
std::atomic<int> host_title_dirty;

void host_error(const char *msg)
{
    fprintf(stderr, "%s\n", msg);
    // Only the main thread touches the window; a message from the machine
    // thread stays on standard error.
    if (!host_headless && host_window() && host_on_main_thread())
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Halverd", msg, host_window());
}

// The executable's folder as SDL reports it, ending in a separator; null when
// it cannot be told.
const char *host_base_path(void)
{
    return SDL_GetBasePath();
}

const char *host_data_dir(void)
{
    static int asked;
    static char *dir;
    if (!asked) {
        asked = 1;
        dir = SDL_GetPrefPath(data_org, data_app);
    }
    return dir;
}

// A regular file that can be read.
static int can_open(const char *path)
{
    FILE *f = dos_fopen_host(path, "rb");
    if (f)
        fclose(f);
    return f != nullptr;
}

const char *host_config_file(void)
{
    static char path[CONFIG_PATH_MAX];
    const char *dirs[] = {host_base_path(), host_data_dir()};
    for (const char *dir : dirs) {
        if (!dir)
            continue;
        snprintf(path, sizeof path, "%s%s", dir, config_name);
        if (can_open(path))
            return path;
    }
    return nullptr;
}

// The path of root.txt in the data folder; 0 when there is no data folder.
static int saved_root_path(char *path, size_t size)
{
    const char *dir = host_data_dir();
    if (!dir)
        return 0;
    snprintf(path, size, "%s%s", dir, saved_root_name);
    return 1;
}

int host_saved_root(char *buf, size_t size)
{
    char path[CONFIG_PATH_MAX];
    if (!size || !saved_root_path(path, sizeof path))
        return 0;
    FILE *f = dos_fopen_host(path, "rb");
    if (!f)
        return 0;
    int ok = fgets(buf, (int)size, f) != nullptr;
    fclose(f);
    if (!ok)
        return 0;
    buf[strcspn(buf, "\r\n")] = 0;
    return buf[0] != 0;
}

void host_save_root(const char *dir)
{
    char path[CONFIG_PATH_MAX];
    if (!saved_root_path(path, sizeof path))
        return;
    FILE *f = fopen(path, "wb");
    if (!f)
        return;
    fprintf(f, "%s\n", dir);
    fclose(f);
}

void host_title_game(const char *title)
{
    SDL_LockSpinlock(&title_spin);
    snprintf(title_game, sizeof title_game, "%s", title ? title : "");
    SDL_UnlockSpinlock(&title_spin);
    host_title_dirty = 1;
}

void host_title_level(int level)
{
    if (level == title_level)
        return;
    title_level = level;
    host_title_dirty = 1;
}

void host_make_title(char out[HOST_TITLE_MAX])
{
    char game[HOST_TITLE_GAME_MAX];
    SDL_LockSpinlock(&title_spin);
    memcpy(game, title_game, sizeof game);
    SDL_UnlockSpinlock(&title_spin);
    int level = title_level;
    int n = snprintf(out, HOST_TITLE_MAX, "Halverd %s", halverd_version);
    if (game[0] && n < HOST_TITLE_MAX)
        n += snprintf(out + n, HOST_TITLE_MAX - n, " - %s", game);
    if (level > 0 && n < HOST_TITLE_MAX)
        snprintf(out + n, HOST_TITLE_MAX - n, " - Level %d", level);
}
