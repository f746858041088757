// The engine integration's cost: the fixture engine (standard TORQUE build)
// runs 60 frames on a whole machine; prints the host time the capture took
// per engine frame (world start, items, clear, flip with the write stamps and
// the mask); then the best time of one such frame captured again and again,
// and the time to copy a captured frame into a snapshot, best of many copies.
#include "p3d/p3d.h"
#include "p3d/p3d_state.h"

#include "devices/vga.h"
#include "dos/dos.h"
#include "host/host.h"
#include "host/start.h"
#include "launcher/gamelist.h"
#include "machine/cpu.h"
#include "machine/hle.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int FRAMES = 60;
constexpr int COPIES = 2000;
constexpr int FIXTURE_ITEMS = 24;


} // namespace

int main()
{
    char tmpl[] = "/tmp/halverd_bench_p3dXXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string root = tmpl;
    std::string cmd = std::string("cp ") + HALVERD_DOS_DIR + "/TORQUE.EXE " + root;
    if (system(cmd.c_str()) != 0)
        return 1;
    gamelist_load_dirs((root + "/").c_str(), nullptr);
    host_headless = 1;
    p3d_enabled = 1;
    p3d_set_engine_fps(0);

    // Capture: the fixture's own frames.
    start_machine(root.c_str());
    p3d_capture_us = 0;
    uint32_t worlds = p3d_world_count;
    if (dos_run_program("TORQUE.EXE", std::to_string(FRAMES).c_str()) != 0)
        return 1;
    uint32_t frames = p3d_world_count - worlds;
    if (!frames)
        return 1;
    fprintf(stderr, "capture: %.3f ms per engine frame in the fixture's run (%u frames, the host's load included)\n",
            p3d_capture_us / 1000.0 / frames, frames);

    // Packing: a frame with the fixture's 23 items copied into a snapshot.
    start_machine(root.c_str());
    DosStart st = {};
    if (dos_exec("TORQUE.EXE", "", 0, 1, &st) != 0)
        return 1;
    const struct {
        int slot;
        uint16_t v;
    } view[] = {{DS_VP_X0, 0}, {DS_VP_X1, 320}, {DS_VP_Y0, 0}, {DS_VP_Y1, 126}, {DS_VP_CX, 160},
                {DS_VP_CY, 63}, {DS_FOCAL, 160}, {DS_FOCAL_V, 133}, {DS_VP_PAGE, 0}};
    for (const auto &v : view)
        p3d_set_var(v.slot, v.v);
    // A record of a 64 x 64 texture at 8000:0000 for the items.
    const uint16_t rec[16] = {64, 64, 256, 256, 300, 0, 0, 0, 0x100, 0x8000, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; i++)
        wr16(0x8000, (uint16_t)(2 * i), rec[i]);
    for (int i = 0; i < 64 * 64; i++)
        wr8(0x8000, (uint16_t)(0x100 + i), (uint8_t)(i * 13));
    SS = 0x7000;
    SP = 0x100;
    wr16(SS, 0x104, 0);
    wr16(SS, 0x106, 0x8000);
    // One frame of the fixture's size, captured again and again: the best
    // time is the capture's own, whatever else the host does.
    double best_frame = 1e9;
    for (int round = 0; round < 200; round++) {
        auto t0 = std::chrono::steady_clock::now();
        hook_world();
        for (int i = 0; i < FIXTURE_ITEMS; i++)
            hook_dead();
        hook_clear();
        p3d_on_flip(0x4000);
        p3d_on_flip(0);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        best_frame = ms < best_frame ? ms : best_frame;
    }
    fprintf(stderr, "capture: %.3f ms per engine frame of %d textured items (best of 200)\n", best_frame,
            FIXTURE_ITEMS);
    static Scene snap;
    static std::vector<float> rects(P3D_MAX_RECTS * 4);
    double best = 1e9;
    size_t bytes = 0;
    for (int i = 0; i < COPIES; i++) {
        auto t0 = std::chrono::steady_clock::now();
        bytes = p3d_scene_copy(&snap, rects.data());
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        best = ms < best ? ms : best;
    }
    if (!bytes)
        return 1;
    fprintf(stderr, "snapshot packing: %.3f ms (%zu bytes, %d items)\n", best, bytes, snap.item_count);
    cmd = "rm -rf '" + root + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
