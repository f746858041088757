// The folder dialog: a message box with the prompt, then SDL's own dialog
// for choosing a folder. SDL may answer on a thread of its own; the answer
// crosses under pick_lock.
#include "host/window.h"

#include "host/gl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// PICK_POLL_MS is the pause between polls of the pick. The button ids are what SDL_ShowMessageBox
// writes into hit, and only BUTTON_CHOOSE goes on to the folder dialog.
enum { PICK_POLL_MS = 15, BUTTON_CHOOSE = 1, BUTTON_QUIT = 0 };

// Made on the first pick and kept for later ones. picked may run on SDL's own thread, so every
// read or write of the two fields below takes it.
static SDL_Mutex *pick_lock;
static char *pick_path;         // under pick_lock
static int pick_done;           // under pick_lock

// Null files means an error and an empty list means a cancel. Both leave pick_path null and set
// pick_done, so the wait loop ends. The name is copied because the loop reads it after this
// returns.
static void SDLCALL picked(void *, const char *const *files, int)
{
    SDL_LockMutex(pick_lock);
    if (!files)
        fprintf(stderr, "folder dialog: %s\n", SDL_GetError());
    else if (files[0])
        pick_path = strdup(files[0]);
    pick_done = 1;
    SDL_UnlockMutex(pick_lock);
}

static int ask(const char *prompt)
{
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, BUTTON_CHOOSE, "Choose folder..."},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, BUTTON_QUIT, "Quit"},
    };
    const SDL_MessageBoxData box = {SDL_MESSAGEBOX_INFORMATION, win, "Halverd", prompt, 2, buttons, nullptr};
    int hit = -1;
    return SDL_ShowMessageBox(&box, &hit) && hit == BUTTON_CHOOSE;
}

char *host_pick_folder(const char *prompt)
{
    if (host_headless || !win || !ask(prompt))
        return nullptr;
    if (!pick_lock && !(pick_lock = SDL_CreateMutex()))
        return nullptr;
    SDL_LockMutex(pick_lock);
    // Drops an answer that came in after an earlier pick was left on quit.
    free(pick_path);
    pick_path = nullptr;
    pick_done = 0;
    SDL_UnlockMutex(pick_lock);

    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_WINDOW_POINTER, win);
    SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, "Folder with the VRK programs");
    SDL_ShowFileDialogWithProperties(SDL_FILEDIALOG_OPENFOLDER, picked, nullptr, props);
    SDL_DestroyProperties(props);

    for (;;) {
        SDL_Event ev;
        int quit = 0;
        while (SDL_PollEvent(&ev))
            quit |= ev.type == SDL_EVENT_QUIT;
        SDL_LockMutex(pick_lock);
        int done = pick_done;
        // Clearing pick_path under the lock hands the string to this call. On quit the string is
        // freed, because quit wins over a finished pick.
        char *path = pick_path;
        if (done || quit)
            pick_path = nullptr;
        SDL_UnlockMutex(pick_lock);
        if (quit) {
            free(path);
            return nullptr;
        }
        if (done)
            return path;
        gl.Clear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(win);
        SDL_Delay(PICK_POLL_MS);
    }
}
