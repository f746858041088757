// Verification of recompiled code against the interpreter (VRK_VERIFY).
#pragma once

#include "recomp/recomp.h"

// -1 until the first recompiled call reads VRK_VERIFY, then 0 or 1.
extern int verify_on;

// Calls fn; with verification on, also runs the same code on the
// interpreter from the same state, reports differences and keeps the
// recompiled outcome. Returns fn's result.
int verify_call(RecFn fn);
