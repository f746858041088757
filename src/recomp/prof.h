// VRK_PROF: a report every 2 s of where the machine's time goes and whose
// code the interpreter still runs (inside a recompiled image or not).
#pragma once

#include <cstdint>

enum {
    PROF_IDLE, PROF_PRESENT, PROF_EVENTS, PROF_VGA, PROF_CAPTURE, PROF_INTERP,   // machine thread
    PROF_UPLOAD, PROF_GL, PROF_BLIT, PROF_SWAP,                                 // window thread
    PROF_SUMS,
};
enum : uint32_t { PROF_PARAGRAPHS = 0x11000 };

extern int prof_on;                     // -1 undecided, 0 off, 1 on
extern uint64_t prof_us[PROF_SUMS];     // microseconds spent, by activity
extern uint32_t *prof_para;             // interpreted instructions per paragraph
extern int prof_long_ms;                // the threshold of a long game frame
extern uint32_t prof_frames;            // 3D frames the engine completed
extern uint32_t prof_window_frames;     // frames the window drew

// The periodic work: decides on the first call, reports every 2 s.
void prof_poll(uint64_t now_us);
