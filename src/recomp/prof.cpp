// VRK_PROF. The interpreter counts its instructions per paragraph; every
// 2 s the counts are gathered by owner - the program whose DOS memory block
// holds the paragraph, named from its memory control block - and split into
// code inside a loaded recompiled module and outside it.
#include "recomp/prof.h"

#include "dos/dos.h"
#include "recomp/recomp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The test below is strict, so a report comes once 2 s or more have passed.
constexpr uint64_t REPORT_US = 1999999;
// prof_long_ms comes from VRK_PROF's number. VRK_PROF=100 gives 100, while 1, an empty value or
// text gives 50.
constexpr int DEFAULT_LONG_MS = 50, LONG_MS_MIN = 2;
// Owners beyond 16 in one report lose their per-owner tally but still count in the instruction
// total. Only the top 6 are printed.
constexpr int OWNERS_MAX = 16, OWNERS_SHOWN = 6;
constexpr uint16_t BIOS_PARAGRAPH = 0xF000;
constexpr uint16_t OWNER_SYSTEM_MAX = 8;          // owners below 9 are DOS itself
constexpr int MCB_WALK_MAX = 4096;

const char *const LABELS[PROF_SUMS] = {"idle", "snapshot", "events", "vga", "capture",
                                       "interpreter", "upload", "3D view", "HUD", "swap"};

struct Owner {
    char name[12];
    uint64_t in_image, outside;
};

// Values at the previous report, so each report shows only the differences over its own window.
uint64_t last_us;
uint32_t last_frames, last_window_frames;

// The owner name of a paragraph.
void owner_of(uint16_t para, char *out)
{
    if (para >= BIOS_PARAGRAPH) {
        strcpy(out, "BIOS/HLE");
        return;
    }
    uint16_t m = dos_first_mcb;
    // A paragraph at or below the first MCB, or any paragraph when there is no chain, counts as
    // DOS.
    if (!m || para <= m) {
        strcpy(out, "DOS");
        return;
    }
    for (int i = 0; i < MCB_WALK_MAX; i++) {
        uint8_t type = rd8(m, MCB_TYPE);
        if (type != MCB_MID && type != MCB_LAST)
            break;
        uint16_t size = rd16(m, MCB_SIZE), owner = rd16(m, MCB_OWNER);
        // A block's data follows its MCB. E.g. an MCB at 0x1000 of size 0x20 covers paragraphs
        // 0x1001 to 0x1020.
        if (para > m && para <= (uint32_t)m + size) {
            if (owner > OWNER_SYSTEM_MAX) {
                // The owner is a block segment whose own MCB sits one paragraph before it. Its
                // name is read until a byte below 0x21 or MCB_NAME_LEN bytes.
                uint16_t pm = (uint16_t)(owner - 1);
                int n = 0;
                for (; n < MCB_NAME_LEN; n++) {
                    uint8_t c = rd8(pm, (uint16_t)(MCB_NAME + n));
                    if (c < 0x21)
                        break;
                    out[n] = (char)c;
                }
                out[n] = 0;
                if (n)
                    return;
            }
            strcpy(out, "?");
            return;
        }
        if (type == MCB_LAST)
            break;
        // The next MCB follows the block: its MCB paragraph plus its size.
        m = (uint16_t)(m + size + 1);
    }
    strcpy(out, "?");
}

void report(uint64_t t_us)
{
    double T = (double)t_us;
    uint64_t insns = 0;
    Owner owners[OWNERS_MAX];
    int nowners = 0;
    for (uint32_t p = 0; p < PROF_PARAGRAPHS; p++) {
        uint32_t n = prof_para[p];
        if (!n)
            continue;
        prof_para[p] = 0;
        insns += n;
        char name[12];
        owner_of((uint16_t)p, name);
        int k = 0;
        while (k < nowners && strcmp(owners[k].name, name) != 0)
            k++;
        if (k == nowners) {
            if (nowners == OWNERS_MAX)
                continue;
            owners[nowners++] = Owner{};
            strcpy(owners[k].name, name);
        }
        (rec_in_module(p * 16) ? owners[k].in_image : owners[k].outside) += n;
    }
    uint32_t frames = prof_frames - last_frames, wframes = prof_window_frames - last_window_frames;
    // T is in microseconds: frames * 1e6 / T gives frames per second, and insns * 1e3 / T gives
    // thousands of instructions per second.
    fprintf(stderr, "[prof] game: %.1f 3D frames/s, %.0f k interpreted insns/s,", frames * 1e6 / T, insns * 1e3 / T);
    for (int i = PROF_IDLE; i <= PROF_INTERP; i++)
        fprintf(stderr, " %s %.0f%%", LABELS[i], prof_us[i] * 100.0 / T);
    // The emulator's own time is everything except idle, present and capture.
    double own = T - (double)(prof_us[PROF_IDLE] + prof_us[PROF_PRESENT] + prof_us[PROF_CAPTURE]);
    fprintf(stderr, ", own code %.0f%% | window: %.1f frames/s,", own * 100.0 / T, wframes * 1e6 / T);
    for (int i = PROF_UPLOAD; i < PROF_SUMS; i++)
        fprintf(stderr, " %s %.0f%%", LABELS[i], prof_us[i] * 100.0 / T);
    fprintf(stderr, "\n");
    std::sort(owners, owners + nowners, [](const Owner &a, const Owner &b) {
        return a.in_image + a.outside > b.in_image + b.outside;
    });
    fprintf(stderr, "[prof] interpreted code (%.0f k insns/s), by owner:", insns * 1e3 / T);
    for (int k = 0; k < nowners && k < OWNERS_SHOWN; k++) {
        const Owner &o = owners[k];
        uint64_t total = o.in_image + o.outside;
        // Guarded so a window with no interpreted instructions prints 0.
        fprintf(stderr, " %s %.0f%%", o.name, insns ? total * 100.0 / (double)insns : 0.0);
        if (o.in_image && o.outside)
            fprintf(stderr, " (%.0f%% in its recompiled image)", o.in_image * 100.0 / (double)total);
        else if (o.in_image)
            fprintf(stderr, " (in its recompiled image)");
    }
    fprintf(stderr, "\n");
    // The activity sums restart for the next window.
    memset(prof_us, 0, sizeof prof_us);
    last_frames = prof_frames;
    last_window_frames = prof_window_frames;
}

} // namespace

int prof_on = -1;
uint64_t prof_us[PROF_SUMS];
uint32_t *prof_para;
int prof_long_ms;
uint32_t prof_frames, prof_window_frames;

void prof_poll(uint64_t now_us)
{
    // Decided on the first call. VRK_PROF being set turns profiling on, even with an empty value.
    if (prof_on < 0) {
        const char *v = getenv("VRK_PROF");
        prof_on = v != nullptr;
        if (prof_on) {
            prof_para = static_cast<uint32_t *>(calloc(PROF_PARAGRAPHS, sizeof *prof_para));
            // If the counter buffer cannot be had, profiling stays off.
            if (!prof_para)
                prof_on = 0;
            int ms = atoi(v);
            prof_long_ms = ms >= LONG_MS_MIN ? ms : DEFAULT_LONG_MS;
            last_us = now_us;
        }
    }
    // Off, or less than the report interval since the last report.
    if (prof_on <= 0 || now_us - last_us <= REPORT_US)
        return;
    report(now_us - last_us);
    last_us = now_us;
}
