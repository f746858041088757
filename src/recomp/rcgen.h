// The translator: one DOS executable (MZ or COM) to C source, one C function
// per discovered x86 function, with the module's entry table, code ranges,
// code bitmap and RecModule. Reentrant: the JIT runs it on its own thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct RcgenInput {
    const char *name;           // the executable's name, written into the module
    const char *ident;          // C identifier prefix of the module's tables
    const char *out_base;       // output file name for the header comment
    const uint8_t *data;        // the file
    uint32_t size;
    const char *const *traces;  // trace texts
    int ntraces;
    int jit;                    // 1: for the in-memory compiler
    int *fallbacks;             // if not null: receives the number of instructions left to the interpreter
};

enum { RCGEN_SUMMARY_MAX = 256, RCGEN_TRACES_MAX = 64 };

// The generated text (free it with free) and its length, or null when the
// file is not an executable or the decoder cannot start. The summary line
// goes into summary.
char *rcgen(const RcgenInput *in, size_t *length, char *summary, size_t summary_size);

// A C function that runs exactly one instruction: bytes placed at seg:off
// (seg being relative to the module's base_seg, for CSV), named fname,
// using fdisabled[number]. Calls, jumps and interrupts leave through the
// runtime as for any function; a jump back to the instruction itself leaves
// too instead of looping. Appends to *out; 0, or -1 when the bytes do not
// decode. For the conformance tool.
#include <string>
int rcgen_single(const uint8_t *bytes, int n, uint16_t off, const char *fname, int number, std::string *out);
