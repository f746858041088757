// Loading a large game list: 5,000 games with titles, credits, folders and
// four key bindings each, and 10,000 executable digests, from a games.ini
// written to a temporary folder (about 1.6 MB). Prints the file's size, and
// the fastest and the median of 20 loads in milliseconds, in wall-clock time
// and in the processor time of this thread (which other programs running at
// the same time disturb less).
#include "launcher/gamelist.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

static double now_ms(void)
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

static double cpu_ms(void)
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(void)
{
    const int games = 5000, digests = 10000, loads = 20;
    char tmpl[] = "/tmp/halverd_bench_gamelistXXXXXX";
    if (!mkdtemp(tmpl))
        return perror("mkdtemp"), 1;
    std::string dir = std::string(tmpl) + "/";
    std::string path = dir + "games.ini";

    std::string text = "# a large game list\n";
    char line[160];
    for (int i = 0; i < games; i++) {
        snprintf(line, sizeof line,
                 "[game game%05d]\ntitle=The Game Number %d\nauthor=Author %d\nyear=%d\nfolder=games/game%05d\n"
                 "start=GO.BAT\nengine_fps=%d\n",
                 i, i, i % 300, 1993 + i % 8, i, 10 + i % 20);
        text += line;
        snprintf(line, sizeof line, "bind.forward=W\nbind.back=S\nbind.fire=Mouse1\nbind.jump=Space\n");
        text += line;
        for (int d = i * digests / games; d < (i + 1) * digests / games; d++) {
            unsigned x = (unsigned)d * 2654435761u;
            snprintf(line, sizeof line, "sha256=%08x%08x%08x%08x%08x%08x%08x%08x\n", x, x ^ 1, x ^ 2, x ^ 3,
                     x ^ 4, x ^ 5, x ^ 6, (unsigned)d);
            text += line;
        }
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size())
        return perror(path.c_str()), 1;
    fclose(f);

    std::vector<double> times, cpu;
    for (int i = 0; i < loads; i++) {
        gamelist_reset();
        double t0 = now_ms(), c0 = cpu_ms();
        int n = gamelist_load_dirs(dir.c_str(), nullptr);
        cpu.push_back(cpu_ms() - c0);
        times.push_back(now_ms() - t0);
        if (n != games)
            return fprintf(stderr, "loaded %d games, not %d\n", n, games), 1;
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    printf("games.ini: %d games, %d digests, %zu bytes\n", games, digests, text.size());
    printf("gamelist load: fastest %.3f ms, median %.3f ms\n", times[0], times[loads / 2]);
    printf("gamelist load, processor time: fastest %.3f ms, median %.3f ms\n", cpu[0], cpu[loads / 2]);
    remove(path.c_str());
    remove(tmpl);
    return 0;
}
