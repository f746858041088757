// What the translator (rcgen.cpp) and the code generator (emit.cpp) share:
// the decoded instruction, the function record, the translation context.
#pragma once

#include "recomp/rcgen.h"

#include <capstone/capstone.h>

#include <cstdarg>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// Control-flow classes of an instruction.
enum {
    CF_NONE, CF_JCC, CF_JMP, CF_JMP_IND, CF_LJMP_REL, CF_LJMP_MEM, CF_LJMP_ABS, CF_CALL, CF_CALL_IND,
    CF_LCALL_REL, CF_LCALL_MEM, CF_LCALL_ABS, CF_RET, CF_INT, CF_HLT, CF_FPEMU,
};

enum { OPK_NONE, OPK_REG, OPK_IMM, OPK_MEM };

struct Operand {
    int kind;
    int reg;                    // capstone register
    int seg, base, index;       // memory parts (capstone registers, 0 = none)
    int32_t disp;
    int size;                   // bytes
    int64_t imm;
};

struct Insn {
    uint16_t seg, off;
    uint32_t lin;               // relative to the load base
    uint8_t len;
    bool ok;
    char mnem[32];
    char ops[160];
    int nops;
    Operand op[4];
    uint8_t prefix[4];          // capstone's: rep/lock, segment, operand size, address size
    uint8_t bytes[16];
    uint8_t imm_off;            // the immediate's offset inside the encoding (0: none)
    int cls;
    uint16_t tseg, toff;        // target
};

struct JumpTable {
    uint16_t at;                // the jump's offset
    std::vector<uint16_t> targets;
};

struct Func {
    uint16_t seg, start;
    std::vector<uint16_t> offs;         // sorted instruction offsets
    std::set<uint16_t> insns, labels, entries;
    std::vector<JumpTable> tables;
    bool smc = false;                   // some instruction is self-modified
    bool single = false;                // one instruction, no label at the start
    std::string name;                   // override of sub_SSSS_OOOO
};

struct Buf {
    std::string s;
    void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void vprintf(const char *fmt, va_list ap);
};

struct Ctx {
    csh cs = 0;
    std::vector<uint8_t> img;           // load image, linear offset 0 = load base
    uint32_t img_lo = 0;                // the image's first byte (100h for a COM file)
    std::vector<uint8_t> reloc;         // bit per image byte: a relocated word starts here
    std::vector<uint8_t> data;          // bit per image byte: data in a code segment
    std::unordered_map<uint32_t, Insn> cache;   // by seg << 16 | off
    std::set<uint32_t> starts;          // function starts, seg << 16 | off
    std::set<uint32_t> smc;             // self-modified instructions, seg << 16 | off
    int warnings = 0;
    int fallbacks = 0;                  // instructions left to the interpreter
    const std::vector<Func> *funcs = nullptr;       // the program's functions, in number order
    std::unordered_map<uint32_t, int> func_at;      // their numbers by seg << 16 | start
    long inline_left = 0;               // instructions that may still be written inline
    // Flag groups a function reads before setting them, and sets on every
    // path to its RETs, by seg << 16 | start.
    std::unordered_map<uint32_t, char> flags_in, flags_out;

    bool bit(const std::vector<uint8_t> &m, uint32_t i) const
    {
        return (i >> 3) < m.size() && (m[i >> 3] >> (i & 7)) & 1;
    }
    const Insn &decode(uint16_t seg, uint16_t off);
    bool overlaps_data(const Insn &in) const;
    std::string fname(uint16_t seg, uint16_t off) const;
};

// The code generator: appends the function's text; returns its entry
// offsets (ascending) through entries.
void emit_function(Ctx &c, const Func &f, Buf &out, int number, std::vector<uint16_t> &entries);
// Fills c.flags_in and c.flags_out for every function of c.funcs.
void find_call_flags(Ctx &c);
