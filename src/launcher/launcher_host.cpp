// The launcher in the player's window: the settings file's place, the
// window's size and icon, the text entry and the folder dialog through SDL,
// and the window loop that runs one game after another.
#include "launcher/launcher_state.h"

#include "host/host.h"
#include "launcher/gamelist.h"

#include <cstdio>
#include <cstdlib>
#include <string>

static const char cfg_name[] = "halverd.cfg";

enum {
    ICON_SIZE = 32,
    DEFAULT_SCALE_W = 1696,     // the window when the display's size is unknown
    DEFAULT_SCALE_H = 960,
};

static const double screen_share = 0.9;        // of the display's usable area
static const double largest_scale = 2;

// The window icon: a blue tile with a white H over a yellow floor line.
static const char *const icon_art[ICON_SIZE] = {
    "................................",
    "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
    ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
    ".bbccccccccccccccccccccccccccbb.",
    ".bbcbbbbbbbbbbbbbbbbbbbbbbbbcbb.",
    ".bbcbbbbbbbbbbbbbbbbbbbbbbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbwwwwwwwwwwwwwwwwwwbbbcbb.",
    ".bbcbbbwwwwwwwwwwwwwwwwwwbbbcbb.",
    ".bbcbbbwwwwwwwwwwwwwwwwwwbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbwwwwbbbbbbbbbbwwwwbbbcbb.",
    ".bbcbbbbbbbbbbbbbbbbbbbbbbbbcbb.",
    ".bbcbyyyyyyyyyyyyyyyyyyyyyybcbb.",
    ".bbcbyyyyyyyyyyyyyyyyyyyyyybcbb.",
    ".bbcbbbbbbbbbbbbbbbbbbbbbbbbcbb.",
    ".bbcbbbbbbbbbbbbbbbbbbbbbbbbcbb.",
    ".bbccccccccccccccccccccccccccbb.",
    ".bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.",
    "..bbbbbbbbbbbbbbbbbbbbbbbbbbbb..",
    "................................",
};

static uint32_t icon_colour(char c)
{
    switch (c) {
    case 'b': return 0xFFAA0000u;       // A B G R in memory order R G B A
    case 'c': return 0xFFAAAA00u;
    case 'w': return 0xFFFFFFFFu;
    case 'y': return 0xFF55FFFFu;
    default: return 0;
    }
}

void host_set_icon(SDL_Window *window)
{
    static uint8_t pixels[ICON_SIZE * ICON_SIZE * 4];
    for (int y = 0; y < ICON_SIZE; y++)
        for (int x = 0; x < ICON_SIZE; x++) {
            uint32_t c = icon_colour(icon_art[y][x]);
            uint8_t *p = pixels + (y * ICON_SIZE + x) * 4;
            p[0] = (uint8_t)c;
            p[1] = (uint8_t)(c >> 8);
            p[2] = (uint8_t)(c >> 16);
            p[3] = (uint8_t)(c >> 24);
        }
    SDL_Surface *s = SDL_CreateSurfaceFrom(ICON_SIZE, ICON_SIZE, SDL_PIXELFORMAT_RGBA32, pixels, ICON_SIZE * 4);
    if (!s)
        return;
    SDL_SetWindowIcon(window, s);
    SDL_DestroySurface(s);
}


static void text_input(int on)
{
    SDL_Window *w = host_window();
    if (!w)
        return;
    if (on)
        SDL_StartTextInput(w);
    else
        SDL_StopTextInput(w);
}

static int folder_dialog(int game, const char *start_folder)
{
    SDL_ShowOpenFolderDialog(launcher_folder_picked, (void *)(intptr_t)game, host_window(), start_folder, false);
    return 1;
}

static void frame(uint32_t *pixels, int w, int h)
{
    if (w != LAUNCHER_W || h != LAUNCHER_H)
        return;
    launcher_frame(reinterpret_cast<uint8_t *>(pixels), &w, &h);
}

// 848k x 480k: k is the smaller of 90 % of the usable area over the picture
// and 2, at least 1.
static void window_size(int *w, int *h)
{
    *w = DEFAULT_SCALE_W;
    *h = DEFAULT_SCALE_H;
    SDL_Rect area;
    if (!SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &area) || area.w <= 0 || area.h <= 0)
        return;
    const double pw = LAUNCHER_W, ph = LAUNCHER_H;
    double k = SDL_min(screen_share * area.w / pw, screen_share * area.h / ph);
    k = SDL_max(1.0, SDL_min(k, largest_scale));
    *w = (int)(pw * k);
    *h = (int)(ph * k);
}

int host_launcher(const char *argv0)
{
    (void)argv0;
    gamelist_load();
    const char *base = host_base_path(), *data = host_data_dir();
    std::string beside = base ? std::string(base) + cfg_name : "";
    std::string pref = data ? std::string(data) + cfg_name : "";
    launcher_setup(base, launcher_choose_cfg(beside, pref).c_str(), pref.c_str());
    launcher_set_hooks(host_app_play, text_input, folder_dialog);

    if (!SDL_Init(SDL_INIT_VIDEO)) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return -1;
    }
    static const AppScreen screen = {launcher_event, frame, launcher_game_ended};
    host_app_screen(&screen);
    if (host_app_open(LAUNCHER_W, LAUNCHER_H) != 0 || !host_window())
        return -1;
    SDL_Window *win = host_window();
    if (!getenv("VRK_WINDOW")) {
        int w, h;
        window_size(&w, &h);
        SDL_SetWindowSize(win, w, h);
        SDL_SetWindowPosition(win, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    int rc = host_app_run(run_game);
    host_shutdown();
    return rc < 0 ? 1 : 0;
}
