// Presentation costs. First the machine thread's side of one frame
// (host_present: the VGA picture rendered into a snapshot, the cursor, the
// hand-over) for mode 13h and for 80 x 25 text. Then, when a display is
// there, the interpreter's speed on a CPU-bound workload headless and in a
// window presenting at 70 Hz, the window drawing on the main thread.
#include "bios/bios.h"
#include "devices/mouse.h"
#include "devices/vga.h"
#include "host/window.h"
#include "machine/cpu.h"
#include "machine/hle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int FRAMES = 2000;
constexpr uint16_t CODE_SEG = 0x1000, DATA_SEG = 0x2000, STACK_SEG = 0x3000, STACK_TOP = 0xFFFE;
constexpr uint16_t DONE_IP = 0x0043;
constexpr uint16_t PIC_MASK_PORT = 0x21;
constexpr int RUNS = 3;

// The workload of bench_interp: ALU operations, branches, CALL/RET and a
// REP MOVSW in a loop of 40000 x 64 iterations, then "jmp $".
const uint8_t WORKLOAD[] = {
    0xbd, 0x40, 0x9c, 0xb9, 0x40, 0x00, 0x31, 0xf6, 0xbb, 0x00, 0x01, 0x8b,
    0x00, 0x01, 0xd0, 0x35, 0x55, 0x55, 0x89, 0x40, 0x02, 0x83, 0xc6, 0x02,
    0x83, 0xe6, 0x7e, 0x3d, 0x00, 0x80, 0x72, 0x05, 0x83, 0xea, 0x03, 0xeb,
    0x03, 0x83, 0xc2, 0x07, 0xe8, 0x1a, 0x00, 0x10, 0x01, 0x49, 0x75, 0xdb,
    0x56, 0x51, 0xbe, 0x00, 0x01, 0xbf, 0x00, 0x04, 0xb9, 0x10, 0x00, 0xfc,
    0xf3, 0xa5, 0x59, 0x5e, 0x4d, 0x75, 0xc0, 0xeb, 0xfe, 0x01, 0xc7, 0xd1,
    0xef, 0x81, 0xe7, 0xff, 0x00, 0xf7, 0xc7, 0x01, 0x00, 0x74, 0x01, 0x47,
    0xc3,
};

double now_s(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

void machine(void)
{
    machine_init();
    bios_init();
    vga_init();
    mouse_init();
}

double present_us(const char *what)
{
    double t0 = now_s();
    for (int i = 0; i < FRAMES; i++) {
        host_present();
        // The window never takes them here: the ready one is dropped.
        snap_drop_pending();
    }
    double us = (now_s() - t0) * 1e6 / FRAMES;
    printf("host_present, %s: %.1f us per frame\n", what, us);
    return us;
}

void present_costs(void)
{
    machine();
    int saved = host_headless;
    host_headless = 0;
    if (!alloc_snaps()) {
        printf("no snapshots\n");
        return;
    }
    vga_set_mode(0x13);
    for (uint32_t i = 0; i < 64000; i++)
        wr8l(VGA_WINDOW + i, (uint8_t)(i * 7));
    present_us("mode 13h");
    vga_set_mode(0x03);
    for (uint32_t i = 0; i < 80 * 25; i++)
        wr16l(VGA_TEXT_BASE + 2 * i, (uint16_t)(0x1F00 | ('A' + i % 26)));
    present_us("80 x 25 text");
    host_headless = saved;
}

// The workload from a reset machine in mode 13h; the seconds it takes.
double run_once(void)
{
    machine();
    vga_set_mode(0x13);
    memcpy(memptr(LIN(CODE_SEG, 0)), WORKLOAD, sizeof WORKLOAD);
    CS = CODE_SEG;
    IP = 0;
    DS = ES = DATA_SEG;
    SS = STACK_SEG;
    SP = STACK_TOP;
    flags_set(F_ALWAYS1);
    port_out8(PIC_MASK_PORT, 0xFF);
    double t0 = now_s();
    cpu_run_until(CODE_SEG, DONE_IP, STACK_TOP);
    return now_s() - t0;
}

double best_run;

int best_of_runs(void)
{
    best_run = 1e30;
    for (int i = 0; i < RUNS; i++) {
        double t = run_once();
        if (t < best_run)
            best_run = t;
    }
    return 0;
}

}  // namespace

int main(void)
{
    setenv("VRK_VGA_HZ", "70", 1);
    setenv("VRK_VSYNC", "0", 1);
    present_costs();
    best_of_runs();
    double headless = best_run;
    uint64_t n = cpu.icount;
    printf("interpreter headless: %.0f million instructions/s\n", (double)n / headless / 1e6);
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) {
        printf("no display: the windowed run is left out\n");
        return 0;
    }
    if (host_init(0) != 0)
        return 1;
    uint32_t drawn0 = host_frames_drawn();
    double t0 = now_s();
    host_run(best_of_runs);
    double elapsed = now_s() - t0;
    double windowed = best_run;
    printf("interpreter in a window: %.0f million instructions/s (%.0f frames drawn a second)\n",
           (double)n / windowed / 1e6, (host_frames_drawn() - drawn0) / elapsed);
    printf("  the window costs the machine thread %.1f %% of its speed (best of %d runs each)\n",
           (windowed / headless - 1) * 100, RUNS);
    host_shutdown();
    return 0;
}
