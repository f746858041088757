// The JIT: executables the game list knows are translated to C (rcgen) and
// compiled in memory by TinyCC, against the runtime table. While a program
// runs, the trace recorder hands over what the interpreter still had to run;
// a background thread rebuilds the module with those addresses, jit_poll
// swaps it in on the machine thread and saves what was learned, so that the
// next start begins with it.
#include "recomp/jit.h"

#include "dos/dos.h"
#include "host/host.h"
#include "launcher/gamelist.h"
#include "launcher/sha256.h"
#include "recomp/jit_files.h"
#include "recomp/rcapi.h"
#include "recomp/rcgen.h"

#include <libtcc.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int PROGS_MAX = 64;
constexpr int RELEARN_MAX = 12;
// Names are cut to 15 characters by snprintf. The ident buffer leaves 16 bytes past the
// 40-character base for "_", the eight hex digits of the crc and the terminator.
constexpr int NAME_MAX_CHARS = 15, IDENT_NAME_MAX = 40;
// Limits how deeply expand follows quoted includes. An include at that depth is dropped without a
// message.
constexpr int INCLUDE_DEPTH_MAX = 8;
// Size of every failure buffer here; on_tcc_message also caps its copy to it, whatever size it is
// given.
constexpr size_t FAIL_MAX = 300;
constexpr size_t TRACE_FILE_MAX = 16u << 20;    // far more lines than a program has entries
// Stack of the detached rebuild thread, on which build runs both rcgen and TinyCC.
constexpr size_t JOB_STACK = 8u << 20;
// packed reads up to byte 36 (offset 30 plus six), so a shorter image is never checked and counts
// as not packed.
constexpr uint32_t PACKED_MIN_SIZE = 36;

// In place of the C library headers.
const char prelude[] =
    "#define RC_PRELUDE 1\n"
    "typedef signed char int8_t; typedef unsigned char uint8_t;\n"
    "typedef short int16_t; typedef unsigned short uint16_t;\n"
    "typedef int int32_t; typedef unsigned int uint32_t;\n"
    "typedef long long int64_t; typedef unsigned long long uint64_t;\n"
    "typedef __SIZE_TYPE__ size_t; typedef __PTRDIFF_TYPE__ ptrdiff_t; typedef __SIZE_TYPE__ uintptr_t;\n"
    "#define NULL ((void *)0)\n"
    "void *memcpy(void *d, const void *s, size_t n); void *memset(void *d, int c, size_t n);\n"
    "void *memmove(void *d, const void *s, size_t n); int memcmp(const void *a, const void *b, size_t n);\n"
    "typedef struct FILE FILE;\n";

// One record per executable crc. mod is the current module, image the program's own copy of its
// bytes (the module's image points into it), shipped the trace files found beside the executable,
// learned the merged entry lines with has_learned telling whether any were read or recorded, and
// relearns the rebuilds started so far.
struct Prog {
    uint32_t crc;
    const RecModule *mod;
    char name[NAME_MAX_CHARS + 1];
    char ident[IDENT_NAME_MAX + 16];
    std::vector<uint8_t> image;
    std::vector<std::string> shipped;
    std::string learned;
    bool has_learned;
    int relearns;
};

// The single rebuild slot: jit_relearn refuses while state is not 0, so only one rebuild runs at a
// time. text is owned by the slot and freed by jit_poll, or at once if the thread cannot start.
struct Job {
    std::atomic<int> state;         // 0 idle, 1 compiling, 2 finished (set under jit_lock_)
    Prog *prog;
    uint16_t seg;
    char *text;
    const RecModule *mod;
    char summary[RCGEN_SUMMARY_MAX];
    char fail[FAIL_MAX];
    double translate_ms, compile_ms;
};

// Records are added by jit_find even when it refuses a program, so a later load with the same crc
// finds a record without a module and returns null without hashing again.
Prog *progs[PROGS_MAX];
int nprogs;
// Kept for the life of the process (never destroyed, not even at exit, as
// modules may run until the very end): records of earlier runs, and the
// compiler states that hold the modules' code (under jit_lock_).
std::vector<Prog *> &forgotten = *new std::vector<Prog *>;
// Each TinyCC state of a successful compile; deleting one would free its module's code.
std::vector<TCCState *> &states = *new std::vector<TCCState *>;
Job job;
std::mutex &jit_lock_ = *new std::mutex;   // never destroyed: a rebuild may still run at exit
// -1 until learning_on reads the environment; jit_forget_all sets it back so the variable is read
// again.
int learn_setting = -1;

double now_ms(void)
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int env_int(const char *name, int dflt)
{
    const char *v = getenv(name);
    // A value that is not a number reads as 0.
    return v ? atoi(v) : dflt;
}

bool learning_on(void)
{
    // VRK_JIT_LEARN defaults to 1, so learning is on unless it is set to 0 or to text that is not
    // a number.
    if (learn_setting < 0)
        learn_setting = env_int("VRK_JIT_LEARN", 1) != 0;
    return learn_setting;
}

const JitFile *embedded(const char *name)
{
    // Only the base name is compared, so "x/rcrt.h" and "rcrt.h" find the same row; the scan stops
    // at the row of nulls.
    const char *slash = strrchr(name, '/');
    const char *base = slash ? slash + 1 : name;
    for (const JitFile *f = jit_files; f->name; f++)
        if (strcmp(f->name, base) == 0)
            return f;
    return nullptr;
}

// Copies a text line by line, replacing quoted #include lines by the
// embedded file (expanded the same way); angle-bracket includes vanish, and
// "#include RCMOD_SRC" becomes rcrt.h followed by the program.
void expand(std::string &out, const char *text, size_t size, const char *program, int depth)
{
    const char *p = text, *end = text + size;
    while (p < end) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', (size_t)(end - p)));
        const char *stop = eol ? eol : end;
        const char *q = p;
        // Leading blanks are skipped, so indented directives are recognized too.
        while (q < stop && (*q == ' ' || *q == '\t'))
            q++;
        if (stop - q >= 8 && strncmp(q, "#include", 8) == 0) {
            const char *r = q + 8;
            while (r < stop && (*r == ' ' || *r == '\t'))
                r++;
            if (r < stop && *r == '"') {
                const char *close = static_cast<const char *>(memchr(r + 1, '"', (size_t)(stop - r - 1)));
                // A quoted include with no closing quote, too deep, or naming no embedded file
                // produces no text at all.
                if (close && depth < INCLUDE_DEPTH_MAX) {
                    std::string name(r + 1, close);
                    if (const JitFile *f = embedded(name.c_str()))
                        expand(out, f->text, f->size, program, depth + 1);
                }
            } else if (r < stop && *r == '<') {
                // the prelude stands in for the C library
            } else if (stop - r >= 9 && strncmp(r, "RCMOD_SRC", 9) == 0) {
                // The program lands right after the runtime header; compile_locked also defines
                // RCMOD_SRC as 1.
                if (const JitFile *f = embedded("rcrt.h"))
                    expand(out, f->text, f->size, program, depth + 1);
                out += program;
                out += "\n";
            }
        } else {
            // Every copied line ends in a newline, including a last line that had none.
            out.append(p, (size_t)(stop - p));
            out += "\n";
        }
        p = eol ? eol + 1 : end;
    }
}

// Carries the failure buffer and its size through TinyCC's opaque pointer to on_tcc_message.
struct CompileErr {
    char *fail;
    size_t size;
};

void on_tcc_message(void *opaque, const char *msg)
{
    dbg("jit: %s\n", msg);
    CompileErr *e = static_cast<CompileErr *>(opaque);
    // Every message is logged, but only the first one that is not a warning is kept as the reason.
    if (e->fail[0] == 0 && !strstr(msg, "warning"))
        snprintf(e->fail, e->size < FAIL_MAX ? e->size : FAIL_MAX, "%s", msg);
}

// At exit (debug level 1): how many instructions the compiled modules left
// to the interpreter one at a time.
void tell_fallbacks(void)
{
    dbg("jit: %llu instructions of recompiled code were left to the interpreter\n",
        (unsigned long long)rc_fallback_steps);
}

// The caller must hold jit_lock_, since a success appends to states. On any failure it returns
// null with a reason in fail, and the state is deleted.
const RecModule *compile_locked(const std::string &source, const char *ident, char *fail, size_t fail_size)
{
    TCCState *s = tcc_new();
    if (!s) {
        snprintf(fail, fail_size, "TinyCC could not start");
        return nullptr;
    }
    CompileErr err{fail, fail_size};
    fail[0] = 0;
    tcc_set_error_func(s, &err, on_tcc_message);
    // No system headers or libraries: the prelude declares the types, and the four memory
    // functions are bound to the host's own below.
    tcc_set_options(s, "-nostdlib -nostdinc");
    tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
    std::string sym = std::string(ident) + "_module";
    // For example, ident "game_1234abcd" makes the module symbol game_1234abcd_module.
    tcc_define_symbol(s, "RCMOD_SYM", sym.c_str());
    tcc_define_symbol(s, "RCMOD_SRC", "1");
    tcc_add_symbol(s, "memcpy", reinterpret_cast<const void *>(&memcpy));
    tcc_add_symbol(s, "memset", reinterpret_cast<const void *>(&memset));
    tcc_add_symbol(s, "memmove", reinterpret_cast<const void *>(&memmove));
    tcc_add_symbol(s, "memcmp", reinterpret_cast<const void *>(&memcmp));
    const RecModule *m = nullptr;
    if (tcc_compile_string(s, source.c_str()) < 0) {
        // TinyCC's own error, if one was captured, is kept over this generic one.
        if (!fail[0])
            snprintf(fail, fail_size, "TinyCC could not compile it");
    } else if (tcc_relocate(s, TCC_RELOCATE_AUTO) < 0) {
        snprintf(fail, fail_size, "TinyCC could not link it in memory");
    } else {
        typedef const RecModule *(*InitFn)(const RcApi *);
        // The compiled code's entry point receives the runtime table and returns its module, or
        // null to refuse the table.
        InitFn init = reinterpret_cast<InitFn>(tcc_get_symbol(s, "vrk_module_init"));
        if (!init)
            snprintf(fail, fail_size, "no vrk_module_init in the compiled code");
        else if (!(m = init(rc_api_table())))
            snprintf(fail, fail_size, "the compiled code refused the runtime's table (rcapi.h)");
    }
    if (!m) {
        tcc_delete(s);
        return nullptr;
    }
    // Kept for good, unlike a failed state, which is deleted above.
    states.push_back(s);        // the state holds the module's code for good
    // The fallback count is reported at exit once, registered on the first successful compile.
    static bool told;
    if (!told) {
        told = true;
        atexit(tell_fallbacks);
    }
    return m;
}

std::string full_source(const char *program)
{
    // Prelude first, then rcmod.c expanded. Without an embedded rcmod.c the source is the prelude
    // alone.
    std::string src = prelude;
    if (const JitFile *f = embedded("rcmod.c"))
        expand(src, f->text, f->size, program, 0);
    return src;
}

// Translates and compiles one program with the given extra trace text.
void build(Prog *p, const char *extra, const RecModule **out, char *summary, char *fail, double *tr_ms,
           double *cc_ms)
{
    double t0 = now_ms();
    // Traces are given in this order: shipped files, then learned lines, then the recorder's extra
    // text.
    std::vector<const char *> traces;
    for (const std::string &s : p->shipped)
        traces.push_back(s.c_str());
    if (p->has_learned)
        traces.push_back(p->learned.c_str());
    if (extra)
        traces.push_back(extra);
    RcgenInput in{p->name, p->ident, "(jit)", p->image.data(), (uint32_t)p->image.size(), traces.data(),
                  (int)traces.size(), 1, nullptr};
    size_t len = 0;
    summary[0] = 0;
    char *text = rcgen(&in, &len, summary, RCGEN_SUMMARY_MAX);
    // t1 splits translation time from the rest, which includes expansion, the dump and waiting for
    // the lock.
    double t1 = now_ms();
    *out = nullptr;
    if (!text) {
        snprintf(fail, FAIL_MAX, "the recompiler could not read it");
    } else {
        std::string src = full_source(text);
        free(text);
        // VRK_JIT_DUMP names a folder. It gets <ident>.c holding the source without the prelude,
        // the same text jit_source returns.
        if (const char *dump = getenv("VRK_JIT_DUMP")) {
            char path[1024];
            snprintf(path, sizeof path, "%s/%s.c", dump, p->ident);
            if (FILE *f = fopen(path, "wb")) {
                fwrite(src.data() + strlen(prelude), 1, src.size() - strlen(prelude), f);
                fclose(f);
            }
        }
        // Only compiling is serialized; translation above runs without the lock.
        std::lock_guard<std::mutex> g(jit_lock_);
        const RecModule *m = compile_locked(src, p->ident, fail, FAIL_MAX);
        if (m) {
            // The module's own record: its image is this program's copy.
            RecModule *mm = const_cast<RecModule *>(m);
            // The module's image points at this record's vector, which is why records are kept for
            // the life of the process (jit_forget_all only moves them to forgotten).
            mm->image = p->image.data();
            *out = m;
        }
    }
    *tr_ms = t1 - t0;
    *cc_ms = now_ms() - t1;
}

// A trace or learned-entry file: only a regular file (a pipe is not waited
// on), and of a larger one only its first TRACE_FILE_MAX bytes, up to the
// last whole line.
std::string read_file(const char *path, bool *ok)
{
    std::string s;
    *ok = false;
    FILE *f = dos_fopen_host(path, "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    // Reads in 64 KiB chunks until at least TRACE_FILE_MAX bytes are held, so it may overshoot by
    // part of one chunk.
    while (s.size() < TRACE_FILE_MAX && (n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    // The text is cut only if more data follows, so a file of exactly 16 MiB is kept whole.
    // Otherwise it is cut after the last newline within the first 16 MiB, or emptied if there is
    // none.
    if (s.size() >= TRACE_FILE_MAX && fread(buf, 1, 1, f) == 1) {
        size_t last = s.rfind('\n', TRACE_FILE_MAX - 1);
        s.resize(last == std::string::npos ? 0 : last + 1);
        dbg("jit: %s: only its first %u MB are read\n", path, (unsigned)(TRACE_FILE_MAX >> 20));
    }
    fclose(f);
    *ok = true;
    return s;
}

void read_shipped(Prog *p)
{
    // The subfolder names are appended directly to this path.
    const char *dir = rc_exe_dir();
    if (!dir)
        return;
    char prefix[64];
    // E.g. "GAME.EXE-1234ABCD", matched without regard to case. A name qualifies if it continues
    // with '-' and anything, or is exactly the prefix plus ".trace".
    snprintf(prefix, sizeof prefix, "%s-%08X", p->name, p->crc);
    size_t plen = strlen(prefix);
    for (const char *sub : {"traces", "traces/modules"}) {
        std::string folder = std::string(dir) + sub;
        DIR *d = opendir(folder.c_str());
        if (!d)
            continue;
        std::vector<std::string> names;
        while (struct dirent *e = readdir(d)) {
            const char *n = e->d_name;
            if (strncasecmp(n, prefix, plen) != 0)
                continue;
            if (n[plen] == '-' || strcmp(n + plen, ".trace") == 0)
                names.push_back(n);
        }
        closedir(d);
        // Sorted, so traces are read in a stable order; "traces" comes before "traces/modules",
        // and at most RCGEN_TRACES_MAX files are read in all.
        std::sort(names.begin(), names.end());
        for (const std::string &n : names) {
            if (p->shipped.size() >= RCGEN_TRACES_MAX)
                break;
            bool ok;
            std::string text = read_file((folder + "/" + n).c_str(), &ok);
            if (ok)
                p->shipped.push_back(text);
        }
    }
}

std::string learned_path(const Prog *p)
{
    const char *data = host_data_dir();
    // With no data directory the path is empty, and callers then neither read nor write learned
    // entries.
    if (!data)
        return "";
    char buf[1200];
    snprintf(buf, sizeof buf, "%slearned/%s-%08X.trace", data, p->name, p->crc);
    return buf;
}

// The sorted set of non-empty lines of two texts.
std::string merge_lines(const std::string &a, const char *b)
{
    // The set drops duplicates and sorts. E.g. "b\na\n" and "a\nc" give "a\nb\nc\n". A null b is
    // skipped by the loop test.
    std::set<std::string> lines;
    for (const char *t : {a.c_str(), b}) {
        const char *p = t;
        while (p && *p) {
            const char *eol = strchr(p, '\n');
            size_t n = eol ? (size_t)(eol - p) : strlen(p);
            if (n)
                lines.emplace(p, n);
            p += n + (eol ? 1 : 0);
        }
    }
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

void make_ident(Prog *p, const char *name)
{
    std::string id;
    // E.g. "GAME-1.EXE" with crc 0x1234ABCD: the name stops at the dot and is lowercased with '-'
    // turned to '_', giving "game_1_1234abcd".
    for (const char *s = name; *s && *s != '.' && id.size() < IDENT_NAME_MAX; s++) {
        unsigned char ch = (unsigned char)*s;
        id += isalpha(ch) ? (char)tolower(ch) : isdigit(ch) ? (char)ch : '_';
    }
    snprintf(p->ident, sizeof p->ident, "%s_%08x", id.c_str(), p->crc);
}

bool packed(const uint8_t *d, uint32_t size)
{
    if (size < PACKED_MIN_SIZE)
        return false;
    // Looks for the signature strings at fixed header offsets 30 and 28.
    return memcmp(d + 30, "PKLITE", 6) == 0 || memcmp(d + 28, "LZ09", 4) == 0 || memcmp(d + 28, "LZ91", 4) == 0;
}

// Runs detached. It publishes its results under the lock and sets state to 2 last, which jit_poll
// watches.
void *job_main(void *)
{
    const RecModule *m = nullptr;
    double tr, cc;
    build(job.prog, job.text, &m, job.summary, job.fail, &tr, &cc);
    std::lock_guard<std::mutex> g(jit_lock_);
    job.mod = m;
    job.translate_ms = tr;
    job.compile_ms = cc;
    job.state = 2;
    return nullptr;
}

Prog *find_prog(uint32_t crc)
{
    for (int i = 0; i < nprogs; i++)
        if (progs[i]->crc == crc)
            return progs[i];
    return nullptr;
}

} // namespace

// Same compile path as build, but the caller supplies finished program text, and the module's
// image pointer is left as compiled.
const RecModule *jit_compile(const char *program, const char *ident, char *fail, size_t fail_size)
{
    std::string src = full_source(program);
    std::lock_guard<std::mutex> g(jit_lock_);
    return compile_locked(src, ident, fail, fail_size);
}

std::string jit_source(const char *program)
{
    // The prelude is always the first strlen(prelude) bytes of full_source.
    return full_source(program).substr(strlen(prelude));
}

void jit_forget_all(void)
{
    // Programs keep their records alive for their modules; only the table
    // forgets them, so that the next load starts afresh.
    forgotten.insert(forgotten.end(), progs, progs + nprogs);
    // The records stay reachable in forgotten, since their modules point into them.
    nprogs = 0;
    learn_setting = -1;
}

extern "C" {

const RecModule *jit_find(const char *name, const uint8_t *data, uint32_t size, uint32_t crc)
{
    // A known crc gives its module only if the bytes are identical. A record without a module, or
    // with other bytes under the same crc, gives null.
    if (Prog *p = find_prog(crc)) {
        if (p->mod && p->image.size() == size && memcmp(p->image.data(), data, size) == 0)
            return p->mod;
        return nullptr;
    }
    const char *off = getenv("VRK_JIT");
    // VRK_JIT=0 turns the JIT off.
    if ((off && atoi(off) == 0) || !rec_enabled || nprogs >= PROGS_MAX)
        return nullptr;
    if (packed(data, size)) {
        dbg("jit: %s is compressed: it runs on the interpreter\n", name);
        return nullptr;
    }
    Prog *p = new Prog();
    // Recorded before the game-list check, so a refusal below is remembered for this crc.
    progs[nprogs++] = p;
    p->crc = crc;
    uint8_t digest[SHA256_BYTES];
    sha256(data, size, digest);
    // Nonzero VRK_JIT_ANY lets executables outside the game list compile too.
    if (!gamelist_exe_known(digest) && env_int("VRK_JIT_ANY", 0) == 0) {
        fprintf(stderr, "jit: %s is not a known game executable: it runs on the interpreter\n", name);
        return nullptr;
    }
    snprintf(p->name, sizeof p->name, "%s", name);
    make_ident(p, name);
    p->image.assign(data, data + size);
    // VRK_JIT_NO_TRACES skips both shipped and learned traces.
    bool no_traces = getenv("VRK_JIT_NO_TRACES") != nullptr;
    if (!no_traces)
        read_shipped(p);
    if (learning_on() && !no_traces) {
        std::string path = learned_path(p);
        if (!path.empty()) {
            bool ok;
            p->learned = read_file(path.c_str(), &ok);
            p->has_learned = ok;
        }
    }
    char summary[RCGEN_SUMMARY_MAX], fail[FAIL_MAX];
    double tr, cc;
    const RecModule *m;
    build(p, nullptr, &m, summary, fail, &tr, &cc);
    if (!m) {
        fprintf(stderr, "jit: %s: not compiled (it runs on the interpreter): %s\n", name, fail);
        return nullptr;
    }
    p->mod = m;
    dbg("jit: %s%s - translated in %.0f ms, compiled in %.0f ms\n", summary,
        p->has_learned ? " (with entries learned before)" : "", tr, cc);
    return m;
}

int jit_learning(uint32_t crc)
{
    Prog *p = find_prog(crc);
    // Nonzero only when the program has a module, learning is on, and it has rebuilds left.
    return p && p->mod && learning_on() && p->relearns < RELEARN_MAX;
}

// Takes ownership of text, which must come from malloc: every refused call frees it.
void jit_relearn(uint32_t crc, uint16_t load_seg, char *text)
{
    Prog *p = find_prog(crc);
    if (!p || !p->mod || job.state != 0 || p->relearns >= RELEARN_MAX) {
        free(text);
        return;
    }
    // Set before the thread starts, so a second call is refused while this one runs.
    job.state = 1;
    job.prog = p;
    job.seg = load_seg;
    job.text = text;
    job.mod = nullptr;
    job.fail[0] = 0;
    // Counted when a rebuild is started, whatever its outcome.
    p->relearns++;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, JOB_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    // If the thread cannot start, the slot goes back to idle and the text is freed.
    if (pthread_create(&th, &attr, job_main, nullptr) != 0) {
        job.state = 0;
        free(job.text);
        job.text = nullptr;
    }
    pthread_attr_destroy(&attr);
}

// Called on the machine thread; nothing is done until the rebuild thread has set state to 2.
void jit_poll(void)
{
    if (job.state != 2)
        return;
    {
        // Taking and releasing the lock waits until job_main has left its critical section, so
        // every field it wrote is complete before it is read below.
        std::lock_guard<std::mutex> g(jit_lock_);
    }
    Prog *p = job.prog;
    // Whether the program is still loaded at job.seg decides if the running code is switched. The
    // record's module is replaced either way.
    int loaded = trace_loaded(p->crc, job.seg);
    if (!job.mod) {
        dbg("jit: %s: not recompiled: %s\n", p->name, job.fail);
    } else if (job.mod->file_crc == p->crc) {
        // The recorder's lines join the learned ones as a sorted set without duplicates.
        p->learned = merge_lines(p->learned, job.text);
        p->has_learned = true;
        if (loaded)
            rec_swap_module(p->mod, job.mod, job.seg);
        p->mod = job.mod;
        dbg("jit: %s recompiled with what it ran (%d): %s - translated in %.0f ms, compiled in %.0f ms\n",
            p->name, p->relearns, job.summary, job.translate_ms, job.compile_ms);
        std::string path = learned_path(p);
        if (!path.empty()) {
            // The folder is the path up to its last slash. mkdir on an existing folder leaves it
            // as it is.
            std::string folder = path.substr(0, path.rfind('/'));
            mkdir(folder.c_str(), 0755);
            if (FILE *f = fopen(path.c_str(), "wb")) {
                // The whole learned text is rewritten each time, so the next start reads
                // everything learned so far.
                fwrite(p->learned.data(), 1, p->learned.size(), f);
                fclose(f);
            }
        }
    }
    // Reached in every outcome, so the slot is idle and the text freed for the next jit_relearn.
    free(job.text);
    job.text = nullptr;
    job.state = 0;
}

} // extern "C"
