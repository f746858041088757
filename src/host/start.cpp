// Start-up of the player. main() picks the mode (translator, launcher, game
// folder or DOS program), reads the options that come before the program
// name, builds the machine in its fixed order and hands the run to the host.
#include "host/start.h"

#include "bios/bios.h"
#include "devices/ems.h"
#include "devices/mouse.h"
#include "devices/opl.h"
#include "devices/sb.h"
#include "devices/vga.h"
#include "devices/xms.h"
#include "dos/dos.h"
#include "host/host.h"
#include "launcher/gamelist.h"
#include "launcher/launcher.h"
#include "launcher/play.h"
#include "machine/cpu.h"
#include "machine/hle.h"
#include "p3d/modctl.h"
#include "p3d/p3d.h"

#include "recomp/rcgen.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// Set from the VRK_P3D environment variable by start_env through atoi, so a value that is not a
// number gives 0.
int p3d_enabled;
// Set by set_game from the game list entry or the settings file; 0 when neither gives a positive
// rate.
double game_engine_fps;
// run_prog and run_tail carry the command from start_main to run_main, because host_run takes a
// function with no arguments.
char run_prog[COMMAND_MAX + 1];
char run_tail[COMMAND_MAX + 1];

// Sizes of the two counter arrays that start_env allocates when the matching environment variables
// are set.
enum {
    PROFILE_PARAGRAPHS = MEM_SIZE / 16,     // 69,632 counters
    VGAW_ADDRESSES = 0x100000,              // one counter per linear address
};

static const char *const usage_lines[] = {
    "usage: halverd [options] [PROGRAM [args...]]",
    "  --root DIR     host directory used as drive C: (default: the current directory if PROGRAM",
    "                 is there, else the folder chosen last time)",
    "  --cd DIR       DOS directory to start in (e.g. \\RUNNER\\DEMO)",
    "  --headless     no window/audio",
    "  --debug N      log level",
    "  --interp       interpreter only (disable recompiled code)",
    "  --play DIR     start the game in DIR (or a folder below it): its VRK.CMD, GO.BAT, ...",
    "  --start CMD    with --play: the program (and arguments) to start it with, if it is there",
    "  --game ID      the game's id in the game list (for its key bindings in halverd.cfg)",
    "  --dry          with --play: only say what would be started",
    "  --date Y-M-D   the date DOS reports (test versions that stop past a date)",
    "Without arguments, halverd shows the list of games (set VRK_NO_LAUNCHER=1 to start VRK.EXE instead).",
    "PROGRAM defaults to VRK.EXE (the VRK front end); a .BAT file runs through COMMAND.COM.",
};

// Printed when --name, --ident or --out is missing, or when no readable executable was given.
static const char recomp_usage[] = "usage: --recomp EXE --name N --ident ID --out F [--trace T]\n";

void start_usage(void)
{
    for (const char *line : usage_lines)
        fprintf(stderr, "%s\n", line);
}

// Returns a malloc'd copy of the file with a zero byte after its n bytes, so text callers can use
// it as a string; the caller frees it. Returns null when the file cannot be opened, is not a
// regular file, cannot be allocated for, or reads short. length may be null.
char *read_all(const char *path, size_t *length)
{
    FILE *f = dos_fopen_host(path, "rb");
    if (!f)
        return nullptr;
    // Only regular files have a length; a folder opens but reads nothing.
    struct stat st;
    char *buf = nullptr;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
        buf = static_cast<char *>(malloc((size_t)st.st_size + 1));
    size_t n = buf ? fread(buf, 1, (size_t)st.st_size, f) : 0;
    fclose(f);
    if (!buf || n != (size_t)st.st_size) {
        free(buf);
        return nullptr;
    }
    buf[n] = 0;
    if (length)
        *length = n;
    return buf;
}

static int is_batch(const char *program)
{
    size_t n = strlen(program);
    // Needs more than four characters and compares case-insensitively, so "go.bat" counts but
    // ".BAT" alone does not.
    return n > 4 && strcasecmp(program + n - 4, ".BAT") == 0;
}

const char *dos_command(const char *program, const char *tail, char *out)
{
    const char *sep = tail[0] ? " " : "";
    if (is_batch(program)) {
        snprintf(out, COMMAND_MAX + 1, " /c %s%s%s", program, sep, tail);
        return "COMMAND.COM";
    }
    snprintf(out, COMMAND_MAX + 1, "%s%s", sep, tail);
    return program;
}

// Handler for SIGTERM and SIGINT: it dumps the CPU state and leaves with EXIT_SIGNAL through
// _exit, so atexit handlers do not run.
void on_term(int sig)
{
    (void)sig;
    fflush(stdout);
    cpu_dump("signal");
    _exit(EXIT_SIGNAL);
}

// Translates exe into the C file out: the summary on standard output and 0;
// 1 when exe is no executable or out cannot be written. A file that cannot be
// written whole is removed, so no half-written output remains.
static int recomp_write(const char *exe, const char *name, const char *ident, const char *out, const uint8_t *data,
                        size_t size, char **traces, int ntraces)
{
    const char *slash = strrchr(out, '/'), *bslash = strrchr(out, '\\');
    // The later of the two separators decides the base name, so "gen/a\b.c" gives "b.c"; with no
    // separator the whole path is used. Only this base name goes to the translator.
    const char *base = slash > bslash ? slash + 1 : bslash ? bslash + 1 : out;
    RcgenInput in{name, ident, base, data, (uint32_t)size, traces, ntraces, 0, nullptr};
    char summary[RCGEN_SUMMARY_MAX];
    size_t len = 0;
    // The text is allocated and freed below; a null result is reported as "not an executable".
    char *text = rcgen(&in, &len, summary, sizeof summary);
    if (!text) {
        fprintf(stderr, "%s: not an executable\n", exe);
        return EXIT_START_FAILED;
    }
    FILE *f = fopen(out, "wb");
    // Success needs the open, a complete write and a clean fclose, because buffered data can still
    // fail to reach the file at close.
    int ok = f && fwrite(text, 1, len, f) == len;
    if (f && fclose(f) != 0)
        ok = 0;
    free(text);
    if (!ok) {
        if (f)
            remove(out);
        return EXIT_START_FAILED;
    }
    printf("%s\n", summary);
    return 0;
}

// Translator mode: collects its arguments for the translator.
static int start_recomp(int argc, char **argv)
{
    const char *exe = nullptr, *name = nullptr, *ident = nullptr, *out = nullptr;
    char *traces[RECOMP_TRACES_MAX];
    int ntraces = 0;
    // Starts at 2 because argv[1] is "--recomp". Any other argument, including an option that is
    // last and so has no value, is taken as the executable; the last one wins.
    for (int i = 2; i < argc; i++) {
        const char *a = argv[i];
        int has_value = i + 1 < argc;
        if (strcmp(a, "--name") == 0 && has_value)
            name = argv[++i];
        else if (strcmp(a, "--ident") == 0 && has_value)
            ident = argv[++i];
        else if (strcmp(a, "--out") == 0 && has_value)
            out = argv[++i];
        else if (strcmp(a, "--trace") == 0 && has_value) {
            char *text = read_all(argv[++i], nullptr);
            // Unreadable trace files, and trace files past RECOMP_TRACES_MAX, are dropped without
            // a message.
            if (text && ntraces < RECOMP_TRACES_MAX)
                traces[ntraces++] = text;
            else
                free(text);
        } else
            exe = a;
    }
    size_t exe_len = 0;
    char *image = exe ? read_all(exe, &exe_len) : nullptr;
    // EXIT_SIGNAL is what incomplete arguments return.
    int rc = EXIT_SIGNAL;
    if (!name || !ident || !out || !image)
        fputs(recomp_usage, stderr);
    else
        rc = recomp_write(exe, name, ident, out, reinterpret_cast<const uint8_t *>(image), exe_len, traces, ntraces);
    free(image);
    for (int i = 0; i < ntraces; i++)
        free(traces[i]);
    return rc;
}

// Joins arguments with one space, the space only after a non-empty tail: "" + "a" gives "a", then
// + "b" gives "a b". Writing stops at TAIL_MAX characters, so tail must hold TAIL_MAX + 1 bytes.
static void tail_append(char *tail, const char *arg)
{
    size_t n = strlen(tail);
    if (n && n < TAIL_MAX)
        tail[n++] = ' ';
    while (*arg && n < TAIL_MAX)
        tail[n++] = *arg++;
    tail[n] = 0;
}

enum OptKind { OPT_ROOT, OPT_CD, OPT_PLAY, OPT_START, OPT_GAME, OPT_DEBUG, OPT_DATE,
               OPT_HEADLESS, OPT_INTERP, OPT_DRY };

struct OptRow {
    const char *name;
    OptKind kind;
    int takes_value;
};

// --help is not in the table. It is recognised only where the program name would stand, after the
// options.
static const OptRow option_table[] = {
    {"--root", OPT_ROOT, 1},     {"--cd", OPT_CD, 1},         {"--play", OPT_PLAY, 1},
    {"--start", OPT_START, 1},   {"--game", OPT_GAME, 1},     {"--debug", OPT_DEBUG, 1},
    {"--date", OPT_DATE, 1},     {"--headless", OPT_HEADLESS, 0},
    {"--interp", OPT_INTERP, 0}, {"--dry", OPT_DRY, 0},
};

// Exact match only; a null result ends the option scan in start_parse.
static const OptRow *find_option(const char *arg)
{
    for (const OptRow &row : option_table)
        if (strcmp(arg, row.name) == 0)
            return &row;
    return nullptr;
}

// v is null for the flag options. --debug and --interp change globals (debug_level, rec_enabled)
// rather than the options. An empty --date removes VRK_DATE instead of setting it.
static void apply_option(OptKind kind, const char *v, StartOptions *o)
{
    switch (kind) {
    case OPT_ROOT: o->root = v; o->root_given = 1; break;
    case OPT_CD: o->start_dir = v; break;
    case OPT_PLAY: o->play_dir = v; break;
    case OPT_START: o->start_cmd = v; break;
    case OPT_GAME: o->game_id = v; break;
    case OPT_DEBUG: debug_level = atoi(v); break;
    case OPT_DATE:
        if (v[0])
            setenv("VRK_DATE", v, 1);
        else
            unsetenv("VRK_DATE");
        break;
    case OPT_HEADLESS: o->headless = 1; break;
    case OPT_INTERP: rec_enabled = 0; break;
    case OPT_DRY: o->dry = 1; break;
    }
}

// Options come before the program name; an option with a value takes the
// next argument whatever it is. Returns -1 to go on, else an exit code.
int start_parse(int argc, char **argv, StartOptions *o)
{
    // Defaults; root_given stays 0, so settle_drive still searches for drive C: when --root is not
    // given.
    o->program = "VRK.EXE";
    o->root = ".";
    int i = 1;
    for (; i < argc; i++) {
        const OptRow *row = find_option(argv[i]);
        if (!row)
            break;
        const char *value = nullptr;
        if (row->takes_value) {
            if (i + 1 >= argc) {
                fprintf(stderr, "halverd: %s needs a value\n", row->name);
                return EXIT_START_FAILED;
            }
            // The value is taken even if it looks like an option: "--root --cd" sets root to
            // "--cd".
            value = argv[++i];
        }
        apply_option(row->kind, value, o);
    }
    // Only options were given: the program stays VRK.EXE with an empty tail.
    if (i >= argc)
        return -1;
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
        start_usage();
        return EXIT_OK;
    }
    // DOS names never start with two dashes: this is a mistyped option.
    if (strncmp(argv[i], "--", 2) == 0) {
        fprintf(stderr, "halverd: unknown option %s\n", argv[i]);
        start_usage();
        return EXIT_START_FAILED;
    }
    o->program = argv[i];
    // Everything after the program name, options included, becomes its DOS command tail.
    for (i++; i < argc; i++)
        tail_append(o->tail, argv[i]);
    return -1;
}

static uint32_t *alloc_counters(size_t n)
{
    // Zeroed counters; running out of memory ends the process here instead of returning null.
    uint32_t *p = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
    if (!p) {
        fprintf(stderr, "halverd: out of memory\n");
        exit(EXIT_START_FAILED);
    }
    return p;
}

void start_env(void)
{
    // The null checks keep repeated calls (from the launcher's play_game and from start_main) from
    // allocating the arrays again.
    if (getenv("VRK_PROFILE") && !interp_profile)
        interp_profile = alloc_counters(PROFILE_PARAGRAPHS);
    if (const char *p3d = getenv("VRK_P3D"))
        p3d_enabled = atoi(p3d);
    if (getenv("VRK_VGAW") && !vga_writer_hist)
        vga_writer_hist = alloc_counters(VGAW_ADDRESSES);
}

void start_machine(const char *root)
{
    // Devices come up after the machine and BIOS, and DOS gets the root near the end; p3d_reset
    // runs last.
    machine_init();
    bios_init();
    vga_init();
    mouse_init();
    ems_init();
    xms_init();
    sb_init();
    opl_init();
    dos_init(root);
    p3d_reset();
}

int run_main(void)
{
    return dos_run_program(run_prog, run_tail);
}

enum { CONFIG_LINE_MAX = 199 };

// The last "engine_fps=" line of the launcher's settings file; 0 without.
static double config_engine_fps(const char *path)
{
    FILE *f = path ? dos_fopen_host(path, "rb") : nullptr;
    if (!f)
        return 0;
    double fps = 0;
    char line[CONFIG_LINE_MAX + 1];
    int line_start = 1;
    // Each match overwrites fps, so the last engine_fps line wins. A line longer than the buffer
    // arrives in several pieces, and line_start stays 0 for the pieces after the first, so text
    // deep in a long line cannot match.
    while (fgets(line, sizeof line, f)) {
        // Only the beginning of a line longer than the buffer counts.
        if (line_start && strncmp(line, "engine_fps=", 11) == 0)
            fps = atof(line + 11);
        line_start = strchr(line, '\n') != nullptr;
    }
    fclose(f);
    return fps;
}

void set_game(const char *id)
{
    // Bindings and the title are reset for every call, so nothing from a previous game stays when
    // id finds no entry.
    modctl_init();
    modctl_load_bindings(host_config_file(), id);
    host_title_game(nullptr);
    host_title_level(0);
    const GameEntry *game = gamelist_find(id);
    double fps = 0;
    if (game) {
        host_title_game(game->title);
        fps = game->engine_fps;
    }
    // A game entry without a positive rate, or no entry at all, falls back to the settings file.
    if (fps <= 0)
        fps = config_engine_fps(host_config_file());
    game_engine_fps = fps;
    p3d_set_engine_fps(game_engine_fps);
}

static const char cannot_find[] =
    "Cannot find %s in %s.\n\nStart halverd with --root set to a folder that holds it "
    "(a copy of Reference/VRK), for example:\n  halverd --root ~/vrk";

// Shows the message and closes the host; callers then return failure.
static void missing_program(const char *program, const char *where)
{
    char msg[DOS_ROOT_MAX + 512];
    snprintf(msg, sizeof msg, cannot_find, program, where);
    host_error(msg);
    host_shutdown();
}

// Sets the global dos_root even when the program is not there, so after a failed try dos_root
// holds the last folder tried.
static int try_root(const char *folder, const char *program)
{
    snprintf(dos_root, sizeof dos_root, "%s", folder);
    return dos_program_home(program);
}

static int is_separator(char c)
{
    return c == '/' || c == '\\';
}

enum { INSTALL_LEVELS = 3 };    // the folder itself and two above it

// Looks for the program in base and base/VRK, then one and two folders up. For
// "/opt/games/halverd/" it tries "/opt/games/halverd/", "/opt/games/halverd/VRK", "/opt/games/",
// "/opt/games/VRK", "/opt/" and "/opt/VRK". dir is 8 bytes shorter than DOS_ROOT_MAX so that
// appending "/VRK" fits.
int start_find_install(const char *base, const char *program)
{
    if (!base)
        return 0;
    char dir[DOS_ROOT_MAX - 8];
    snprintf(dir, sizeof dir, "%s", base);
    // A relative base such as "games" becomes empty after one step up, and the search stops there.
    for (int level = 0; level < INSTALL_LEVELS && dir[0]; level++) {
        if (try_root(dir, program))
            return 1;
        size_t n = strlen(dir);
        char vrk[DOS_ROOT_MAX];
        snprintf(vrk, sizeof vrk, "%s%sVRK", dir, is_separator(dir[n - 1]) ? "" : "/");
        if (try_root(vrk, program))
            return 1;
        // Up one: the trailing separators, then the last name; the
        // separator before that name stays.
        while (n && is_separator(dir[n - 1]))
            dir[--n] = 0;
        while (n && !is_separator(dir[n - 1]))
            dir[--n] = 0;
    }
    return 0;
}

static const char no_game[] =
    "no game found in %s (no VRK.CMD with DRAVOLT.EXE, GO.BAT, START.BAT or DRAVOLT.EXE)\n";

// --play: the game folder gives the program, its arguments, the root and
// the start directory. -1 to go on, else the exit code.
static int start_play(StartOptions *o)
{
    // Static because o->program and o->root point into these buffers after the return.
    static char root[PLAY_ROOT_MAX], program[PLAY_PROGRAM_MAX];
    char tail[PLAY_TAIL_MAX];
    if (!play_resolve(o->play_dir, o->start_cmd, root, sizeof root, program, sizeof program, tail, sizeof tail)) {
        fprintf(stderr, no_game, o->play_dir);
        return EXIT_START_FAILED;
    }
    if (play_cd()[0])
        o->start_dir = play_cd();
    fprintf(stderr, "play: %s in %s %s\n", program, root, tail);
    // A dry run reports and exits before play_apply or any other change is made.
    if (o->dry)
        return EXIT_OK;
    play_apply();
    o->program = program;
    snprintf(o->tail, sizeof o->tail, "%s", tail);
    o->root = root;
    o->root_given = 1;
    return -1;
}

// The built-in shell needs no file on drive C:.
static int is_shell(const char *program)
{
    char norm[DOS_PATH_MAX];
    dos_normalize(program, norm);
    size_t n = strlen(norm);
    // Matches any normalized name that ends in "COMMAND.COM", with or without a path in front.
    return n >= 11 && strcmp(norm + n - 11, "COMMAND.COM") == 0;
}

// The launcher's way to run a game: -1 on any failure before the run, else the program's result.
// It neither starts the host nor shuts it down.
int play_game(const char *folder, const char *start, const char *date, const char *id)
{
    char root[PLAY_ROOT_MAX], program[PLAY_PROGRAM_MAX], tail[PLAY_TAIL_MAX];
    if (!play_resolve(folder, start, root, sizeof root, program, sizeof program, tail, sizeof tail))
        return -1;
    fprintf(stderr, "play: %s in %s %s\n", program, root, tail);
    // An empty or missing date removes VRK_DATE, so one game's date does not carry over to the
    // next.
    if (date && date[0])
        setenv("VRK_DATE", date, 1);
    else
        unsetenv("VRK_DATE");
    play_apply();
    start_env();
    set_game(id);
    start_machine(root);
    // A non-zero result from dos_chdir means the directory was not found.
    if (play_cd()[0] && dos_chdir(play_cd())) {
        fprintf(stderr, "no such directory %s\n", play_cd());
        return -1;
    }
    if (!is_shell(program) && !dos_file_exists(program)) {
        char msg[DOS_ROOT_MAX + 512];
        snprintf(msg, sizeof msg, cannot_find, program, root);
        host_error(msg);
        return -1;
    }
    char command_tail[COMMAND_MAX + 1];
    const char *prog = dos_command(program, tail, command_tail);
    return dos_run_program(prog, command_tail);
}

static int enter_start_dir(const char *start_dir)
{
    // A null start directory is accepted; a failed change reports and closes the host.
    if (start_dir && dos_chdir(start_dir)) {
        fprintf(stderr, "no such directory %s\n", start_dir);
        host_shutdown();
        return 0;
    }
    return 1;
}

static const char ask_first[] =
    "%s was not found in the current folder.\n\nChoose the folder that holds the VRK programs "
    "(a copy of Reference/VRK). It is remembered for next time.";
static const char ask_again[] = "%s is not in\n%s\n\nChoose the folder that holds the VRK programs.";

// The folder dialog, until the user picks a folder that holds the program
// (1, remembered for next time) or gives up (0; always without a window).
static int ask_root(const char *program)
{
    char prompt[DOS_ROOT_MAX + 512];
    snprintf(prompt, sizeof prompt, ask_first, program);
    // Ends when host_pick_folder returns null. After each wrong pick the prompt is rewritten to
    // name the folder that lacked the program.
    while (char *folder = host_pick_folder(prompt)) {
        int ok = try_root(folder, program);
        fprintf(stderr, "chosen folder: %s (%s)\n", folder, ok ? "ok" : "no program there");
        if (ok)
            host_save_root(folder);
        else
            snprintf(prompt, sizeof prompt, ask_again, program, folder);
        free(folder);
        if (ok)
            return 1;
    }
    return 0;
}

// Finds drive C: for the program; 0 when the run cannot go on (the message
// is out and the host closed).
static int settle_drive(const StartOptions &o)
{
    char norm[DOS_PATH_MAX];
    dos_normalize(o.program, norm);
    size_t n = strlen(norm);
    int shell = n >= 11 && strcmp(norm + n - 11, "COMMAND.COM") == 0;
    if (o.root_given) {
        if (!enter_start_dir(o.start_dir))
            return 0;
        if (!shell && !dos_file_exists(o.program)) {
            missing_program(o.program, o.root);
            return 0;
        }
        return 1;
    }
    char saved[DOS_ROOT_MAX];
    // Short-circuit evaluation stops at the first try that finds the program, and that try leaves
    // dos_root set to its folder.
    if (!shell && !try_root(".", o.program) &&
        !(host_saved_root(saved, sizeof saved) && try_root(saved, o.program)) &&
        !start_find_install(host_base_path(), o.program) && !ask_root(o.program)) {
        // Resets dos_root, which the failed tries left at the last folder tried.
        snprintf(dos_root, sizeof dos_root, ".");
        missing_program(o.program, "the current folder");
        return 0;
    }
    // The built-in shell needs no search and runs with the current folder as drive C:.
    if (shell)
        snprintf(dos_root, sizeof dos_root, ".");
    return enter_start_dir(o.start_dir);
}

int start_main(int argc, char **argv)
{
    // Translator mode must be the first argument, and it runs before the game list is loaded.
    if (argc > 1 && strcmp(argv[1], "--recomp") == 0)
        return start_recomp(argc, argv);

    gamelist_load();
    // No arguments: the launcher, unless there is no display to show it on.
    if (argc <= 1 && !getenv("VRK_NO_LAUNCHER")) {
        // A negative result means no launcher could be shown; the run goes on with the default
        // program.
        int rc = host_launcher(argv[0]);
        if (rc >= 0)
            return rc;
    }
    StartOptions o = {};
    int rc = start_parse(argc, argv, &o);
    if (rc >= 0)
        return rc;
    // --play replaces the program, tail and root, and sets root_given.
    if (o.play_dir && (rc = start_play(&o)) >= 0)
        return rc;

    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    start_env();
    set_game(o.game_id);
    start_machine(o.root);
    // Without a window (no display, no OpenGL) the run goes on headless;
    // host_init has said why.
    host_init(o.headless);
    // Runs after host_init so the folder dialog and error messages can use the window. It may
    // replace the dos_root that dos_init was given.
    if (!settle_drive(o))
        return EXIT_START_FAILED;

    // The tail goes straight into run_tail. The program name is copied, because it points either
    // at o.program or at a literal.
    const char *prog = dos_command(o.program, o.tail, run_tail);
    snprintf(run_prog, sizeof run_prog, "%s", prog);
    rc = host_run(run_main);
    host_shutdown();
    // A negative result from host_run becomes the start-failure exit code.
    return rc < 0 ? EXIT_START_FAILED : rc;
}
