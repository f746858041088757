// The module template and the runtime headers, built into the program as
// text for the in-memory compiler (made by cmake/EmbedText.cmake).
#pragma once

#include <cstdint>

struct JitFile {
    const char *name;           // base name, as the sources include it
    const char *text;
    uint32_t size;
};

extern const JitFile jit_files[];   // ends with a row of nulls
