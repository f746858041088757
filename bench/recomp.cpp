// The recompiler's speed: the interpreter benchmark's workload, a C program
// (SIEVE.COM, built with bcc) and code as the era's compilers left it
// (ERA.EXE: far calls, 32-bit arithmetic in register pairs, REP MOVSW, the
// floating-point emulator's interrupts) run on the interpreter and as
// recompiled code (the workload also as the system C compiler compiles its
// translation); the time to translate and compile a 64 KB program; the
// instructions each leaves to the interpreter's single step (the fallback
// count), in the translation and while it runs.
//   bench_recomp [SIEVE_ROUNDS [ERA_ROUNDS]]
#include "machine/cpu.h"
#include "machine/hle.h"
#include "recomp/jit.h"
#include "recomp/rcgen.h"
#include "recomp/recomp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

// The workload (bench/workload.asm: the workload of bench/interp.cpp, 40000
// outer rounds of 64 inner ones of ALU on registers and memory, branches,
// CALL/RET and REP MOVSW, ending in a RET instead of a jump to itself so that
// compiled code can leave it), translated by the player and compiled by the
// system C compiler. Its image is the workload's bytes for every run.
extern "C" const RecModule workload_native_module;

namespace {

constexpr uint16_t CODE_SEG = 0x1000, DATA_SEG = 0x2000, STACK_SEG = 0x3000, STACK_TOP = 0xFFFE;
constexpr uint16_t COM_BASE = 0x100;
constexpr uint16_t PSEUDO_PSP = CODE_SEG - COM_BASE / 16;  // the COM image's segment
constexpr uint16_t EXIT_IP = 0xFFF0;    // where the workload's final return goes
constexpr uint16_t PIC_MASK_PORT = 0x21;
constexpr uint8_t ALL_MASKED = 0xFF;
constexpr int RUNS = 3;

double now_s(void)
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// One run from a reset machine, with or without the compiled module.
double run_workload(const RecModule *m, uint64_t *insns)
{
    machine_init();
    const RecModule &w = workload_native_module;
    memcpy(memptr(LIN(CODE_SEG, 0)), w.image, w.image_size);
    if (m)
        rec_register_module(m, PSEUDO_PSP);
    CS = PSEUDO_PSP;
    IP = COM_BASE;
    DS = ES = DATA_SEG;
    SS = STACK_SEG;
    SP = STACK_TOP;
    push16(EXIT_IP);
    flags_set(F_ALWAYS1);
    port_out8(PIC_MASK_PORT, ALL_MASKED);
    double t0 = now_s();
    cpu_run_until(PSEUDO_PSP, EXIT_IP, STACK_TOP);
    double t = now_s() - t0;
    *insns = cpu.icount;
    return t;
}

double best_of(const RecModule *m, uint64_t *insns)
{
    double best = 1e30;
    for (int i = 0; i < RUNS; i++) {
        double t = run_workload(m, insns);
        if (t < best)
            best = t;
    }
    return best;
}

struct Compiled {
    const RecModule *mod;
    int fallbacks;
    double translate_ms, compile_ms;
    std::string summary;
};

Compiled compile_image(const char *name, const std::vector<uint8_t> &image, const char *ident)
{
    Compiled c{};
    char summary[RCGEN_SUMMARY_MAX], fail[300];
    RcgenInput in{name, ident, "(jit)", image.data(), (uint32_t)image.size(), nullptr, 0, 1, &c.fallbacks};
    double t0 = now_s();
    size_t len = 0;
    char *text = rcgen(&in, &len, summary, sizeof summary);
    double t1 = now_s();
    if (!text) {
        fprintf(stderr, "bench_recomp: %s does not translate\n", name);
        exit(1);
    }
    c.mod = jit_compile(text, ident, fail, sizeof fail);
    double t2 = now_s();
    free(text);
    if (!c.mod) {
        fprintf(stderr, "bench_recomp: %s does not compile: %s\n", name, fail);
        exit(1);
    }
    c.translate_ms = (t1 - t0) * 1e3;
    c.compile_ms = (t2 - t1) * 1e3;
    c.summary = summary;
    return c;
}

// A 64 KB COM program of many small functions, each ALU work on registers
// and memory with a loop, called one after the other from the start.
std::vector<uint8_t> big_program(void)
{
    const size_t target = 0xFF00 - COM_BASE;
    std::vector<uint8_t> body;
    // One function: mov cx,8 / l: mov ax,[bx+si] / add ax,dx / xor ax,1234h /
    // mov [bx+si+2],ax / add si,2 / and si,7Eh / cmp ax,8000h / jb s / sub dx,3 /
    // s: adc byte [bx+di],al / shl ax,1 / dec cx / jnz l / ret
    const uint8_t fn[] = {0xb9, 0x08, 0x00, 0x8b, 0x00, 0x01, 0xd0, 0x35, 0x34, 0x12, 0x89, 0x40, 0x02, 0x83,
                          0xc6, 0x02, 0x83, 0xe6, 0x7e, 0x3d, 0x00, 0x80, 0x72, 0x03, 0x83, 0xea, 0x03, 0x10,
                          0x01, 0xd1, 0xe0, 0x49, 0x75, 0xe5, 0xc3};
    size_t nfuncs = target / (sizeof fn + 3);
    size_t calls_end = COM_BASE + nfuncs * 3 + 1;
    std::vector<uint8_t> img;
    for (size_t i = 0; i < nfuncs; i++) {
        size_t at = COM_BASE + img.size() + 3;
        size_t target_off = calls_end + i * sizeof fn;
        int16_t rel = (int16_t)(target_off - at);
        img.push_back(0xe8);
        img.push_back((uint8_t)rel);
        img.push_back((uint8_t)(rel >> 8));
    }
    img.push_back(0xc3);
    for (size_t i = 0; i < nfuncs; i++)
        img.insert(img.end(), fn, fn + sizeof fn);
    return img;
}


std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> b;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            b.insert(b.end(), buf, buf + n);
        fclose(f);
    }
    return b;
}

// Runs the player on a program of the test build; the seconds it took.
// With fallbacks, the player tells (at debug level 1) how many instructions
// its compiled code left to the interpreter one at a time.
double run_player(const std::string &env, const std::string &args, long long *fallbacks = nullptr)
{
    std::string err = "/tmp/bench_recomp_err.txt";
    std::string cmd = "cd '" HALVERD_DOS_DIR "' && " + env + " '" HALVERD_BINARY_DIR "/halverd' --headless " +
                      (fallbacks ? "--debug 1 " : "") + args + " >/dev/null 2>'" + err + "'";
    double t0 = now_s();
    int st = system(cmd.c_str());
    double t = now_s() - t0;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        fprintf(stderr, "bench_recomp: '%s' failed\n", cmd.c_str());
        exit(1);
    }
    if (fallbacks) {
        std::vector<uint8_t> e = read_file(err);
        std::string text(e.begin(), e.end());
        const char *tell = "jit: ";
        const char *what = " instructions of recompiled code were left to the interpreter";
        size_t at = text.find(what);
        size_t from = at == std::string::npos ? at : text.rfind(tell, at);
        *fallbacks = from == std::string::npos ? -1 : atoll(text.c_str() + from + strlen(tell));
    }
    remove(err.c_str());
    return t;
}

// The summary and the static fallback count of a program's translation
// with the entries learned in a data folder (none when there is no file).
std::string translation(const char *name, const char *ident, const std::string &data, int *fb)
{
    std::vector<uint8_t> img = read_file(std::string(HALVERD_DOS_DIR "/") + name);
    char crc[16];
    snprintf(crc, sizeof crc, "%08X", crc32_ieee(img.data(), (uint32_t)img.size()));
    std::vector<uint8_t> ltext = read_file(data + "/BrindleOak/VRK/learned/" + name + "-" + crc + ".trace");
    std::string lt(ltext.begin(), ltext.end());
    const char *traces[1] = {lt.c_str()};
    char summary[RCGEN_SUMMARY_MAX];
    *fb = 0;
    RcgenInput in{name, ident, "(jit)", img.data(), (uint32_t)img.size(), traces, ltext.empty() ? 0 : 1, 1, fb};
    size_t len;
    free(rcgen(&in, &len, summary, sizeof summary));
    return summary;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 1500;
    int era_rounds = argc > 2 ? atoi(argv[2]) : 20000;
    if (rounds < 1 || era_rounds < 1 || era_rounds > 65535) {
        fprintf(stderr, "usage: bench_recomp [SIEVE_ROUNDS [ERA_ROUNDS (at most 65535)]]\n");
        return 2;
    }

    // The workload, in process.
    const RecModule *native = &workload_native_module;
    std::vector<uint8_t> image(native->image, native->image + native->image_size);
    Compiled w = compile_image("WORKLOAD.COM", image, "workload");
    uint64_t n_int = 0, n_rec = 0;
    double t_int = best_of(nullptr, &n_int);
    uint64_t steps0 = rc_fallback_steps;
    double t_rec = best_of(w.mod, &n_rec);
    printf("workload: interpreter %.3f s (%.0f M insns/s), recompiled %.3f s: %.1fx faster\n", t_int,
           (double)n_int / t_int / 1e6, t_rec, t_int / t_rec);
    printf("  %s; fallbacks: %d in the translation, %llu run\n", w.summary.c_str(), w.fallbacks,
           (unsigned long long)((rc_fallback_steps - steps0) / RUNS));
    uint64_t n_nat = 0;
    double t_nat = best_of(native, &n_nat);
    printf("  the same translation compiled by the system C compiler: %.3f s, %.1fx faster than the interpreter\n",
           t_nat, t_int / t_nat);

    // The programs, through the player: a first recompiled run learns what
    // start-up code reaches only through a table of functions, the others
    // start with it (the best of three runs each way, as the machine may be
    // busy with other work).
    struct Program {
        const char *label, *name, *ident;
        int rounds;
    } programs[] = {{"sieve", "SIEVE.COM", "sieve", rounds}, {"era code", "ERA.EXE", "era", era_rounds}};
    for (const Program &p : programs) {
        char tmpl[] = "/tmp/bench_recompXXXXXX";
        if (!mkdtemp(tmpl))
            return 1;
        std::string data = std::string("XDG_DATA_HOME=") + tmpl;
        std::string arg = std::string(p.name) + " " + std::to_string(p.rounds);
        long long run_fb = -1;
        double s_learn = run_player(data + " VRK_JIT_ANY=1", arg);
        double s_int = 1e30, s_rec = 1e30;
        for (int i = 0; i < RUNS; i++) {
            s_int = std::min(s_int, run_player(data, "--interp " + arg));
            s_rec = std::min(s_rec, run_player(data + " VRK_JIT_ANY=1", arg, &run_fb));
        }
        printf("%s (%s %d rounds): interpreter %.2f s, recompiled while learning %.2f s, recompiled %.2f s: "
               "%.1fx faster\n",
               p.label, p.name, p.rounds, s_int, s_learn, s_rec, s_int / s_rec);
        int fb = 0;
        std::string summary = translation(p.name, p.ident, tmpl, &fb);
        printf("  %s; fallbacks: %d in the translation, %lld run\n", summary.c_str(), fb, run_fb);
        std::string rm = std::string("rm -rf '") + tmpl + "'";
        if (system(rm.c_str()) != 0)
            fprintf(stderr, "bench_recomp: could not remove %s\n", tmpl);
    }

    // Translation and compilation of 64 KB of code: the best of three (the
    // machine may be busy with other work).
    std::vector<uint8_t> big = big_program();
    Compiled b = compile_image("BIG.COM", big, "big");
    for (int i = 1; i < RUNS; i++) {
        Compiled again = compile_image("BIG.COM", big, "big");
        if (again.translate_ms + again.compile_ms < b.translate_ms + b.compile_ms)
            b = again;
    }
    printf("64 KB program (%zu bytes): translated in %.0f ms, compiled in %.0f ms, %.0f ms in all\n", big.size(),
           b.translate_ms, b.compile_ms, b.translate_ms + b.compile_ms);
    printf("  %s; fallbacks: %d in the translation\n", b.summary.c_str(), b.fallbacks);
    return 0;
}
