// The launcher's start on a large game list: 5,000 games, a halverd.cfg
// with a data folder for each and 10,000 binding lines, the default folders
// looked up for the games without one, the list sorted, the first screen
// drawn and rendered. Prints the fastest and the median of 20 starts in
// milliseconds, and the same for one frame (drawing and rendering).
#include "launcher/gamelist.h"
#include "launcher/launcher_state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

static double now_ms(void)
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

static int write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size())
        return perror(path.c_str()), 0;
    fclose(f);
    return 1;
}

int main(void)
{
    const int games = 5000, binds = 10000, starts = 20;
    char tmpl[] = "/tmp/halverd_bench_launcherXXXXXX";
    if (!mkdtemp(tmpl))
        return perror("mkdtemp"), 1;
    std::string dir = std::string(tmpl) + "/";

    std::string ini, cfg = "selected=game02500\nsort=year\n";
    char line[200];
    for (int i = 0; i < games; i++) {
        snprintf(line, sizeof line, "[game game%05d]\ntitle=The Game Number %d\nauthor=Author %d\nyear=%d\nfolder=games/game%05d\n",
                 i, i, i % 300, 1993 + i % 8, i);
        ini += line;
        if (i % 2) {
            snprintf(line, sizeof line, "game.game%05d=/srv/games/game%05d\n", i, i);
            cfg += line;
        }
    }
    for (int b = 0; b < binds; b++) {
        snprintf(line, sizeof line, "bind.game%05d.w=up\n", b % games);
        cfg += line;
    }
    if (!write_file(dir + "games.ini", ini) || !write_file(dir + "halverd.cfg", cfg))
        return 1;

    gamelist_reset();
    if (gamelist_load_dirs(dir.c_str(), nullptr) != games)
        return fprintf(stderr, "the game list did not load\n"), 1;
    std::vector<uint8_t> pixels(LAUNCHER_W * LAUNCHER_H * 4);
    std::vector<double> setup, frame;
    for (int i = 0; i < starts; i++) {
        double t0 = now_ms();
        launcher_setup(dir.c_str(), (dir + "halverd.cfg").c_str(), nullptr);
        double t1 = now_ms();
        int w, h;
        launcher_frame(pixels.data(), &w, &h);
        frame.push_back(now_ms() - t1);
        setup.push_back(t1 - t0);
        if (lst.vis.size() != (size_t)games || launcher_sel_row() < 0)
            return fprintf(stderr, "the launcher lost games\n"), 1;
    }
    std::sort(setup.begin(), setup.end());
    std::sort(frame.begin(), frame.end());
    printf("launcher: %d games, %d folders and %d bindings in halverd.cfg (%zu bytes)\n", games, games / 2,
           binds, cfg.size());
    printf("launcher start: fastest %.3f ms, median %.3f ms\n", setup[0], setup[starts / 2]);
    printf("launcher frame: fastest %.3f ms, median %.3f ms\n", frame[0], frame[starts / 2]);
    return system(("rm -rf '" + dir + "'").c_str()) == 0 ? 0 : 1;
}
