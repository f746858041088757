// The built-in command shell behind COMMAND.COM: one command line with
// redirection, the internal commands, programs found on drive C:, and batch
// files with parameters, IF, GOTO, SHIFT, CALL and chaining. Everything it
// prints goes through DOS handle 1, so redirection and the screen see it.
#include "dos/dos.h"

#include "machine/cpu.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// Limits in characters or entries; most buffers sized from them add one byte for the terminating
// zero, so a buffer for PARAM_MAX holds 127 characters in 128 bytes.
enum {
    LINE_MAX_USED = 511,
    WORD_MAX = 63,
    MESSAGE_MAX = 1022,
    BATCH_LINES = 1024,
    BATCH_LINE_MAX = 599,
    PARAM_MAX = 127,
    PARAMS = 10,
    EXPAND_MAX = 512,
    EXPAND_PATH = 128,
    COPY_BLOCK = 8192,
    TYPE_BLOCK = 4096,
    SELF_CHAIN_LIMIT = 100,
    NEST_MAX = 32,              // command lines run inside one another (CALL, COMMAND /C)
    CH_EOF = 0x1A,
    INT_VIDEO = 0x10,
    VIDEO_MODE_TEXT = 0x0003,
};

// One batch file held whole in memory: up to BATCH_LINES lines of up to BATCH_LINE_MAX characters,
// with param[0] the file's normalized path (%0) and param[1..9] its arguments; at about 1024 × 600
// bytes it is allocated with calloc in shell_batch, and chaining reloads the same instance.
struct Batch {
    char line[BATCH_LINES][BATCH_LINE_MAX + 1];
    int count;
    char param[PARAMS][PARAM_MAX + 1];
};

static int run_simple(char *line);
int shell_batch(const char *dospath, const char *args);

// Shell state shared by every function here: load_batch turns echo on for each batch file, only a
// finished program sets errorlevel, and run_simple alone changes depth and stopping.
static struct {
    int echo_on;
    int errorlevel;
    int depth;                  // command lines being run, one inside another
    int stopping;               // nesting ran too deep: every batch file ends
} sh = {1, 0, 0, 0};

// Each '\n' is written as CR LF, so out is twice MESSAGE_MAX; at most MESSAGE_MAX characters of
// text are taken, so "A\nB" becomes the four bytes 'A', CR, LF, 'B' and longer text is cut.
static void sh_print(const char *text)
{
    uint8_t out[MESSAGE_MAX * 2];
    int n = 0;
    for (; *text && n < MESSAGE_MAX; text++) {
        if (*text == '\n')
            out[n++] = '\r';
        out[n++] = (uint8_t)*text;
    }
    dos_write_host(1, out, n);
}

// The program a command word names: 1 for COM or EXE, 2 for BAT, 0 none.
static int find_program(const char *name, char *out)
{
    // Only the last path component is searched for a dot, and a name with a backslash or a colon
    // is never looked for in the root of C:.
    const char *last = strrchr(name, '\\');
    int has_path = last || strchr(name, ':');
    // With an extension given, the name is tried as written and then at C:\; the kind comes from
    // the last four characters of the normalized name, ".BAT" giving 2 and anything else 1.
    if (strchr(last ? last : name, '.')) {
        char try_[DOS_PATH_MAX + 8];
        snprintf(try_, sizeof try_, "%s", name);
        if (!dos_file_exists(try_)) {
            if (has_path)
                return 0;
            snprintf(try_, sizeof try_, "C:\\%s", name);
            if (!dos_file_exists(try_))
                return 0;
        }
        dos_normalize(try_, out);
        size_t n = strlen(out);
        return n > 4 && strcmp(out + n - 4, ".BAT") == 0 ? 2 : 1;
    }
    static const char *const exts[] = {".COM", ".EXE", ".BAT"};
    // Rounds 0 and 1 ask dos_file_on_disk, rounds 2 and 3 dos_file_exists; even rounds try the
    // name as given, odd ones under C:\, and each round tries COM, EXE, BAT in that order.
    // Example: "FOO" with FOO.BAT here and FOO.COM only at the root gives FOO.BAT in round 0, kind
    // 2.
    for (int round = 0; round < 4; round++) {
        int root = round & 1;
        if (root && has_path)
            continue;
        for (int e = 0; e < 3; e++) {
            char try_[DOS_PATH_MAX + 8];
            snprintf(try_, sizeof try_, "%s%s%s", root ? "C:\\" : "", name, exts[e]);
            if (round < 2 ? dos_file_on_disk(try_) : dos_file_exists(try_)) {
                dos_normalize(try_, out);
                return e == 2 ? 2 : 1;
            }
        }
    }
    return 0;
}

// Cuts every "<name", ">name" and ">>name" out of the line.
static void take_redirections(char *line, char *in, char *out, int *append)
{
    // Each operator and its name shrink to one space and the scan resumes there; a later
    // redirection of the same kind replaces an earlier one. Example: "TYPE A >>LOG" leaves out
    // "LOG", append 1 and the line "TYPE A  ". A name stops at a blank or another < or >, is cut
    // to DOS_ARG_MAX characters, and an empty one leaves that kind unset.
    for (char *p = line; *p; p++) {
        if (*p != '<' && *p != '>')
            continue;
        char kind = *p;
        char *start = p;
        int app = kind == '>' && p[1] == '>';
        p += app ? 2 : 1;
        while (*p == ' ')
            p++;
        char *name = p;
        while (*p && *p != ' ' && *p != '<' && *p != '>')
            p++;
        size_t n = (size_t)(p - name);
        char *dst = kind == '<' ? in : out;
        if (n > DOS_ARG_MAX)
            n = DOS_ARG_MAX;
        memcpy(dst, name, n);
        dst[n] = 0;
        if (kind == '>')
            *append = app;
        memmove(start + 1, p, strlen(p) + 1);
        *start = ' ';
        // p points at the new space; the loop's increment steps past it.
        p = start;
    }
}

// Points handle target at the named file: append opens an existing file for writing at its end,
// other output (append to a missing file too) creates it, input opens it for reading. Returns a
// duplicate of the old target handle for restore, or -1 when any step fails, leaving target as it
// was.
static int redirect(int target, const char *name, int output, int append)
{
    int h = -1, saved = -1;
    int err;
    if (output && append && dos_file_exists(name)) {
        err = dos_open(name, ACCESS_WRITE, &h);
        if (!err)
            dos_seek_end(h);
    } else if (output)
        err = dos_create(name, &h, 0);
    else
        err = dos_open(name, ACCESS_READ, &h);
    if (err)
        return -1;
    // Without a saved copy the old handle could not be brought back, so the redirection is
    // abandoned.
    if (dos_dup(target, &saved)) {
        dos_close(h);
        return -1;
    }
    // After dup2 the target refers to the file by itself, so the extra handle is closed.
    dos_dup2(h, target);
    dos_close(h);
    return saved;
}

// Undoes redirect; a saved value below zero means nothing was redirected.
static void restore(int target, int saved)
{
    if (saved < 0)
        return;
    dos_dup2(saved, target);
    dos_close(saved);
}

static int has_wildcard(const char *s)
{
    return strchr(s, '*') || strchr(s, '?');
}

// The files a pattern names, as full DOS paths.
static int expand(const char *pattern, char (*out)[EXPAND_PATH], int max)
{
    // Without a wildcard the result is the one normalized name, if it exists. With one, the name
    // splits at its last backslash into a directory, listed on the host, and a pattern; a
    // normalized "C:\*.TXT" leaves "C:", looked up as "C:\", while the results still read
    // "C:\A.TXT". At most the smaller of max and EXPAND_MAX names are returned.
    char norm[DOS_PATH_MAX];
    dos_normalize(pattern, norm);
    if (!has_wildcard(norm)) {
        if (!dos_file_exists(norm) || max < 1)
            return 0;
        snprintf(out[0], EXPAND_PATH, "%.127s", norm);
        return 1;
    }
    char *slash = strrchr(norm, '\\');
    *slash = 0;
    char dir[DOS_PATH_MAX], host[HOST_PATH_MAX];
    snprintf(dir, sizeof dir, "%s", strcmp(norm, "C:") == 0 ? "C:\\" : norm);
    if (dos_resolve_host(dir, host, sizeof host, 1))
        return 0;
    // Static, so every call shares this table.
    static char names[EXPAND_MAX][DOS_NAME83_MAX];
    int n = shell_list_dir(host, slash + 1, names, max < EXPAND_MAX ? max : EXPAND_MAX);
    for (int i = 0; i < n; i++)
        snprintf(out[i], EXPAND_PATH, "%.110s\\%.12s", norm, names[i]);
    return n;
}

// The next blank-separated word of s (advanced past it) into w.
static int next_word(const char *&s, char *w, size_t wsz)
{
    // s is a reference and is moved past the whole word even when w, which keeps at most wsz - 1
    // characters, cuts it; returns 0 with w empty when only blanks remain.
    while (*s == ' ' || *s == '\t')
        s++;
    size_t n = 0;
    while (*s && *s != ' ' && *s != '\t') {
        if (n + 1 < wsz)
            w[n++] = *s;
        s++;
    }
    w[n] = 0;
    return n > 0;
}

static int is_console(const char *path)
{
    char norm[DOS_PATH_MAX];
    dos_normalize(path, norm);
    return is_device(norm) == SFT_CON;
}

static int is_dir(const char *dospath)
{
    char host[HOST_PATH_MAX];
    struct stat st;
    return dos_host_path(dospath, 0, host, sizeof host) && stat(host, &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies until a read gives zero or a negative count.
static void copy_handle_to(int from, int to)
{
    uint8_t buf[COPY_BLOCK];
    int n;
    while ((n = dos_read_host(from, buf, sizeof buf)) > 0)
        dos_write_host(to, buf, n);
}

// Returns 1 when counted as copied, 0 on failure. A console target goes through DOS handle 1 so
// redirection sees it; a source with a host file that is not a directory is copied with stdio;
// anything else goes through DOS handles.
static int copy_one(const char *src, const char *target)
{
    if (is_console(target)) {
        int h;
        if (dos_open(src, ACCESS_READ, &h))
            return 0;
        copy_handle_to(h, 1);
        dos_close(h);
        return 1;
    }
    char sh_[HOST_PATH_MAX], th[HOST_PATH_MAX];
    struct stat st;
    if (dos_host_path(src, 0, sh_, sizeof sh_) && stat(sh_, &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (!dos_host_path(target, 1, th, sizeof th) || !dos_host_writable(th))
            return 0;
        char rs[HOST_PATH_MAX], rt[HOST_PATH_MAX];
        // Opening the target with "wb" would empty the source before it is read when both are one
        // file; realpath fails for a target that does not exist yet, and the copy then goes ahead.
        if (realpath(sh_, rs) && realpath(th, rt) && strcmp(rs, rt) == 0)
            return 1;
        FILE *in = dos_fopen_host(sh_, "rb"), *out = in ? dos_fopen_host(th, "wb") : nullptr;
        if (!out) {
            if (in)
                fclose(in);
            return 0;
        }
        static uint8_t buf[COPY_BLOCK];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0)
            fwrite(buf, 1, n, out);
        fclose(in);
        fclose(out);
        return 1;
    }
    // A device or a file without a host copy goes through DOS handles.
    int hin, hout;
    if (dos_open(src, ACCESS_READ, &hin))
        return 0;
    if (dos_create(target, &hout, 0)) {
        dos_close(hin);
        return 0;
    }
    copy_handle_to(hin, hout);
    dos_close(hin);
    dos_close(hout);
    return 1;
}

// The first word is the source pattern and the first later word not starting with '/' the target,
// so "COPY A.TXT /V OUT" copies A.TXT to OUT. No target puts each file under its own name in the
// current directory; an existing directory receives dir\name; else the target is used as given.
// Always returns 0.
static int cmd_copy(const char *args)
{
    char src[PARAM_MAX + 1] = "", target[PARAM_MAX + 1] = "", w[PARAM_MAX + 1];
    next_word(args, src, sizeof src);
    while (next_word(args, w, sizeof w))
        if (w[0] != '/') {
            snprintf(target, sizeof target, "%s", w);
            break;
        }
    static char names[EXPAND_MAX][EXPAND_PATH];
    int n = expand(src, names, EXPAND_MAX), copied = 0;
    for (int i = 0; i < n; i++) {
        // expand gives full paths, so a backslash is always there.
        const char *base = strrchr(names[i], '\\') + 1;
        char to[DOS_PATH_MAX + DOS_NAME83_MAX + 2];
        if (!target[0])
            snprintf(to, sizeof to, "%s", base);
        else if (!is_console(target) && is_dir(target))
            snprintf(to, sizeof to, "%s\\%s", target, base);
        else
            snprintf(to, sizeof to, "%s", target);
        copied += copy_one(names[i], to);
    }
    char msg[64];
    snprintf(msg, sizeof msg, "%9d file(s) copied\n", copied);
    sh_print(msg);
    return 0;
}

// Output stops at the first Ctrl-Z byte, and a LF not preceded by CR gets one; a name that cannot
// be opened on the host returns 1.
static int cmd_type(const char *args)
{
    char name[PARAM_MAX + 1], host[HOST_PATH_MAX];
    next_word(args, name, sizeof name);
    FILE *f = dos_host_path(name, 0, host, sizeof host) ? dos_fopen_host(host, "rb") : nullptr;
    if (!f) {
        sh_print("File not found\n");
        return 1;
    }
    uint8_t buf[TYPE_BLOCK];
    uint8_t prev = 0;
    size_t n;
    int done = 0;
    while (!done && (n = fread(buf, 1, sizeof buf, f)) > 0)
        for (size_t i = 0; i < n; i++) {
            if (buf[i] == CH_EOF) {
                done = 1;
                break;
            }
            // The previous byte is remembered across blocks, so a CR LF
            // split by a block boundary is not doubled.
            if (buf[i] == '\n' && prev != '\r') {
                uint8_t cr = '\r';
                dos_write_host(1, &cr, 1);
            }
            dos_write_host(1, &buf[i], 1);
            prev = buf[i];
        }
    fclose(f);
    return 0;
}

// make picks mkdir or rmdir; returns 0 when the name has no writable host path, else the host
// call's 0 or -1.
static int cmd_dir_op(const char *args, int make)
{
    char name[PARAM_MAX + 1], host[HOST_PATH_MAX];
    next_word(args, name, sizeof name);
    if (!dos_host_path(name, make, host, sizeof host) || !dos_host_writable(host))
        return 0;
    return make ? mkdir(host, 0777) : rmdir(host);
}

// A new name without a backslash stays in the source's directory: "REN C:\D\A.TXT B.TXT" cuts
// "C:\D\A.TXT" to "C:\D", builds "C:\D\B.TXT", then normalizes the source again because the cut
// changed it. Any failure is silent and 0 is returned.
static int cmd_rename(const char *args)
{
    char from[PARAM_MAX + 1], to[PARAM_MAX + 1];
    if (!next_word(args, from, sizeof from) || !next_word(args, to, sizeof to))
        return 0;
    char norm[DOS_PATH_MAX], target[(int)DOS_PATH_MAX + (int)PARAM_MAX + 2];
    dos_normalize(from, norm);
    if (!strchr(to, '\\')) {
        *strrchr(norm, '\\') = 0;
        snprintf(target, sizeof target, "%s\\%s", norm, to);
        dos_normalize(from, norm);
    } else
        snprintf(target, sizeof target, "%s", to);
    char oh[HOST_PATH_MAX], nh[HOST_PATH_MAX];
    if (dos_host_path(norm, 0, oh, sizeof oh) && dos_host_path(target, 1, nh, sizeof nh) &&
        dos_host_writable(oh) && dos_host_writable(nh))
        rename(oh, nh);
    return 0;
}

static void set_text_mode(void)
{
    // The real-mode vector for INT 10h sits at 4 × 0x10 as offset then segment; when both are zero
    // no handler is installed and the call is skipped.
    if (!rd16l(INT_VIDEO * 4) && !rd16l(INT_VIDEO * 4 + 2))
        return;
    // AX is restored so the interrupted program sees its own value.
    uint16_t ax = AX;
    AX = VIDEO_MODE_TEXT;
    cpu_int(INT_VIDEO);
    AX = ax;
}

// word arrives uppercased from run_line; the result is the line's return code, and only an
// external program changes errorlevel.
static int run_command(const char *word, const char *args)
{
    if (strcmp(word, "ECHO") == 0) {
        if (!args[0])
            sh_print(sh.echo_on ? "ECHO is on\n" : "ECHO is off\n");
        else if (strcasecmp(args, "off") == 0 || strcasecmp(args, "on") == 0)
            sh.echo_on = strcasecmp(args, "on") == 0;
        else {
            // A leading dot is dropped, so "ECHO .X" prints "X".
            sh_print(args[0] == '.' ? args + 1 : args);
            sh_print("\n");
        }
        return 0;
    }
    if (strcmp(word, "ECHO.") == 0) {
        sh_print("\n");
        return 0;
    }
    if (strcmp(word, "CD") == 0 || strcmp(word, "CHDIR") == 0) {
        if (!args[0]) {
            char text[DOS_CWD_MAX + 8];
            // An empty dos_cwd stands for the root.
            snprintf(text, sizeof text, "C:%s\n", dos_cwd[0] ? dos_cwd : "\\");
            sh_print(text);
            return 0;
        }
        if (dos_chdir(args)) {
            sh_print("Invalid directory\n");
            return 1;
        }
        return 0;
    }
    if (strcmp(word, "COPY") == 0)
        return cmd_copy(args);
    if (strcmp(word, "TYPE") == 0)
        return cmd_type(args);
    // Only the first word is used, wildcards expanded; a pattern matching nothing does nothing and
    // returns 0, a missing argument returns 1.
    if (strcmp(word, "DEL") == 0 || strcmp(word, "ERASE") == 0) {
        char first[PARAM_MAX + 1];
        if (!next_word(args, first, sizeof first))
            return 1;
        static char names[EXPAND_MAX][EXPAND_PATH];
        int n = expand(first, names, EXPAND_MAX);
        for (int i = 0; i < n; i++)
            dos_delete(names[i]);
        return 0;
    }
    if (strcmp(word, "MD") == 0 || strcmp(word, "MKDIR") == 0)
        return cmd_dir_op(args, 1);
    if (strcmp(word, "RD") == 0 || strcmp(word, "RMDIR") == 0)
        return cmd_dir_op(args, 0);
    if (strcmp(word, "REN") == 0 || strcmp(word, "RENAME") == 0)
        return cmd_rename(args);
    if (strcmp(word, "CLS") == 0 || strcmp(word, "MODE") == 0) {
        set_text_mode();
        return 0;
    }
    if (strcmp(word, "PAUSE") == 0) {
        sh_print("Press any key to continue . . .\n");
        dos_key_read();
        return 0;
    }
    // A batch file named after CALL runs through shell_batch and control comes back to the caller
    // afterwards, unlike chaining in shell_batch; anything else runs as a command line of its own,
    // counted by run_simple's nesting limit. The copy is needed because run_line edits its line in
    // place.
    if (strcmp(word, "CALL") == 0) {
        const char *rest = args;
        char first[PARAM_MAX + 1], path[DOS_PATH_MAX];
        next_word(rest, first, sizeof first);
        while (*rest == ' ' || *rest == '\t')
            rest++;
        if (first[0] && find_program(first, path) == 2)
            return shell_batch(path, rest);
        char copy[LINE_MAX_USED + 1];
        snprintf(copy, sizeof copy, "%s", args);
        return run_simple(copy);
    }
    // These are accepted and do nothing, returning 0.
    static const char *const quiet[] = {"REM", "VER", "SET", "PROMPT", "PATH", "BREAK", "VERIFY", "EXIT"};
    for (const char *q : quiet)
        if (strcmp(word, q) == 0)
            return 0;
    // A drive change such as "A:" is ignored.
    if (strlen(word) == 2 && word[1] == ':')
        return 0;

    char path[DOS_PATH_MAX];
    int kind = find_program(word, path);
    if (!kind) {
        sh_print("Bad command or file name\n");
        return 1;
    }
    if (kind == 2)
        return shell_batch(path, args);
    char tail[LINE_MAX_USED + 2];
    // A non-empty command tail starts with a space: "PROG /X" passes " /X".
    snprintf(tail, sizeof tail, "%s%s", args[0] ? " " : "", args);
    DosStart st;
    if (dos_exec(path, tail, 0, 0, &st)) {
        sh_print("Program too big to fit in memory\n");
        return 1;
    }
    // Only the low byte of the exit code counts: 0x0102 becomes 2.
    sh.errorlevel = dos_last_exit & 0xFF;
    return sh.errorlevel;
}

static int run_line(char *line);

// Batch files that CALL themselves, or COMMAND /C inside a batch file, run
// command lines inside one another on the host's stack: past NEST_MAX the
// innermost stops, and every batch file ends on the way out.
static int run_simple(char *line)
{
    // With NEST_MAX (32) lines already running, this one is refused and stopping tells each
    // enclosing shell_batch to end.
    if (sh.depth >= NEST_MAX) {
        sh_print("Batch file runs itself endlessly: stopped\n");
        sh.stopping = 1;
        return 1;
    }
    if (sh.depth == 0)
        sh.stopping = 0;        // a new command line from the top
    sh.depth++;
    int rc = run_line(line);
    sh.depth--;
    return rc;
}

// Redirections are cut out first so they never reach the command word or its arguments; the
// handles change only around run_command and are put back after, whatever it returns.
static int run_line(char *line)
{
    char in[DOS_ARG_MAX + 1] = "", out[DOS_ARG_MAX + 1] = "";
    int append = 0;
    take_redirections(line, in, out, &append);
    while (*line == ' ' || *line == '\t')
        line++;
    size_t n = strlen(line);
    while (n && strchr(" \t\r\n", line[n - 1]))
        line[--n] = 0;
    if (*line == '@') {
        line++;
        while (*line == ' ' || *line == '\t')
            line++;
    }
    if (!*line)
        return 0;

    char word[WORD_MAX + 1];
    size_t w = 0;
    // The word ends at a blank or '/', so "DIR/W" gives word "DIR" and arguments "/W"; a line
    // starting with '/' gives the word "/".
    if (*line == '/')
        word[w++] = '/';
    else
        while (line[w] && !strchr(" \t/", line[w]) && w < WORD_MAX) {
            word[w] = line[w];
            w++;
        }
    word[w] = 0;
    // "CD\" and "CD." forms are split: "CD.." becomes word "CD" with arguments "..".
    if (w > 2 && strncasecmp(word, "cd", 2) == 0 && (word[2] == '\\' || word[2] == '.')) {
        w = 2;
        word[2] = 0;
    }
    for (char *c = word; *c; c++)
        *c = (char)dos_upcase((uint8_t)*c);
    const char *args = line + w;
    while (*args == ' ' || *args == '\t')
        args++;

    // Output is redirected before input; a failed redirection runs the command with that handle
    // unchanged.
    int saved_out = out[0] ? redirect(1, out, 1, append) : -1;
    int saved_in = in[0] ? redirect(0, in, 0, 0) : -1;
    int rc = run_command(word, args);
    restore(1, saved_out);
    restore(0, saved_in);
    return rc;
}

void shell_reset(void)
{
    sh.echo_on = 1;
    sh.errorlevel = 0;
    sh.depth = 0;
    sh.stopping = 0;
}

// Copies into a writable buffer, cut to LINE_MAX_USED characters, because run_line edits the line
// in place.
int shell_run(const char *line)
{
    char buf[LINE_MAX_USED + 1];
    snprintf(buf, sizeof buf, "%s", line);
    return run_simple(buf);
}

// ---- batch files -----------------------------------------------------------

static void trim(char *s)
{
    // Removes leading blanks and tabs by shifting the text down, then trailing blanks, tabs, CR
    // and LF.
    char *p = s;
    while (*p == ' ' || *p == '\t')
        p++;
    memmove(s, p, strlen(p) + 1);
    size_t n = strlen(s);
    while (n && strchr(" \t\r\n", s[n - 1]))
        s[--n] = 0;
}

// Returns 0 when the file cannot be opened, before anything in b changes, so a failed chain leaves
// the old file loaded. Lines past BATCH_LINES are ignored.
static int load_batch(Batch *b, const char *dospath, const char *args)
{
    char host[HOST_PATH_MAX];
    FILE *f = dos_host_path(dospath, 0, host, sizeof host) ? dos_fopen_host(host, "rb") : nullptr;
    if (!f)
        return 0;
    b->count = 0;
    // Room for BATCH_LINE_MAX characters, a newline and the terminating zero.
    char buf[BATCH_LINE_MAX + 2];
    while (b->count < BATCH_LINES && fgets(buf, sizeof buf, f)) {
        size_t n = strlen(buf);
        int whole = n && buf[n - 1] == '\n';
        // The rest of an overlong line is dropped.
        if (!whole && !feof(f)) {
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
        }
        buf[strcspn(buf, "\r\n")] = 0;
        snprintf(b->line[b->count++], BATCH_LINE_MAX + 1, "%s", buf);
    }
    fclose(f);
    // Cleared so parameters of a file chained from are not left behind.
    memset(b->param, 0, sizeof b->param);
    char norm[DOS_PATH_MAX];
    dos_normalize(dospath, norm);
    snprintf(b->param[0], PARAM_MAX + 1, "%.127s", norm);
    const char *s = args;
    // Missing arguments stay empty; words after the ninth are dropped.
    for (int i = 1; i < PARAMS; i++)
        next_word(s, b->param[i], PARAM_MAX + 1);
    sh.echo_on = 1;
    return 1;
}

// %0 to %9 become parameters and %% a single %; any other % is kept. With %1 = "X", "ECHO %1%%"
// gives "ECHO X%". Output stops at BATCH_LINE_MAX characters.
static void substitute(const Batch *b, const char *in, char *out)
{
    size_t o = 0;
    for (; *in && o < BATCH_LINE_MAX; in++) {
        if (in[0] == '%' && in[1] >= '0' && in[1] <= '9') {
            for (const char *p = b->param[in[1] - '0']; *p && o < BATCH_LINE_MAX; p++)
                out[o++] = *p;
            in++;
        } else if (in[0] == '%' && in[1] == '%') {
            out[o++] = '%';
            in++;
        } else
            out[o++] = *in;
    }
    out[o] = 0;
}

// The IF tests at the start of a line; 0 when one is false (skip the line),
// else 1 with the line reduced to what follows the tests.
static int if_tests(char *line)
{
    // Loops so that chained tests such as "IF A==A IF EXIST F CLS" must all hold.
    while (strncasecmp(line, "if ", 3) == 0) {
        const char *p = line + 3;
        while (*p == ' ' || *p == '\t')
            p++;
        int neg = strncasecmp(p, "not ", 4) == 0;
        if (neg)
            for (p += 4; *p == ' ' || *p == '\t'; p++) {
            }
        int test;
        char w[PARAM_MAX + 1];
        if (strncasecmp(p, "exist ", 6) == 0) {
            p += 6;
            next_word(p, w, sizeof w);
            static char names[1][EXPAND_PATH];
            // Only whether one file matches matters, so wildcards work and max is 1.
            test = expand(w, names, 1) > 0;
        } else if (strncasecmp(p, "errorlevel ", 11) == 0) {
            p += 11;
            next_word(p, w, sizeof w);
            // True when errorlevel is at least the number; a word that is not a number reads as 0.
            test = sh.errorlevel >= atoi(w);
        } else {
            const char *eq = strstr(p, "==");
            // Without "==" the test counts as true and the line becomes the text after IF and NOT.
            if (!eq) {
                memmove(line, p, strlen(p) + 1);
                return 1;
            }
            // The left side is all text before "==", trimmed; the right side is the next run of
            // non-blank characters, compared case-sensitively. Example: with %1 empty, "IF %1==A
            // GOTO X" compares "" with "A" and skips the line.
            char a[PARAM_MAX + 1];
            size_t n = (size_t)(eq - p);
            if (n > PARAM_MAX)
                n = PARAM_MAX;
            memcpy(a, p, n);
            a[n] = 0;
            trim(a);
            p = eq + 2;
            size_t k = 0;
            while (*p && *p != ' ' && k < PARAM_MAX)
                w[k++] = *p++;
            w[k] = 0;
            while (*p && *p != ' ')
                p++;
            test = strcmp(a, w) == 0;
        }
        if (neg)
            test = !test;
        if (!test)
            return 0;
        while (*p == ' ' || *p == '\t')
            p++;
        memmove(line, p, strlen(p) + 1);
    }
    return 1;
}

// Returns the first line whose label matches label up to its first blank, ignoring case, or -1;
// the label in the file must end there, and strchr also matches the terminating zero, so a label
// ending the line counts.
static int find_label(const Batch *b, const char *label)
{
    size_t n = strcspn(label, " \t\r\n");
    for (int i = 0; i < b->count; i++) {
        const char *s = b->line[i];
        while (*s == ' ' || *s == '\t')
            s++;
        if (*s++ != ':')
            continue;
        while (*s == ' ' || *s == '\t')
            s++;
        if (strncasecmp(s, label, n) == 0 && strchr(" \t\r\n", s[n]))
            return i;
    }
    return -1;
}

int shell_batch(const char *dospath, const char *args)
{
    // Each batch file run, nested by CALL, gets its own Batch; lines run from pc, which GOTO moves
    // and chaining resets.
    Batch *b = static_cast<Batch *>(calloc(1, sizeof(Batch)));
    if (!b || !load_batch(b, dospath, args)) {
        free(b);
        return 1;
    }
    int result = 0, self_chains = 0;
    char line[BATCH_LINE_MAX + 1];
    for (int pc = 0; pc < b->count;) {
        substitute(b, b->line[pc++], line);
        trim(line);
        if (!line[0] || line[0] == ':')
            continue;
        if (line[0] == '@') {
            line[0] = ' ';
            trim(line);
        }
        if (!if_tests(line))
            continue;
        // GOTO needs a blank after it; blanks and colons before the label are skipped, and an
        // unknown label ends the batch file.
        if (strncasecmp(line, "goto", 4) == 0 && (line[4] == ' ' || line[4] == '\t')) {
            const char *label = line + 5;
            while (*label == ' ' || *label == '\t' || *label == ':')
                label++;
            int at = find_label(b, label);
            if (at < 0)
                break;
            pc = at + 1;
            continue;
        }
        // strchr matches the terminating zero too, so a bare "SHIFT" qualifies. Parameters move
        // down one: %0 is lost and %9 becomes empty.
        if (strncasecmp(line, "shift", 5) == 0 && strchr(" \t", line[5])) {
            memmove(b->param[0], b->param[1], sizeof b->param - sizeof b->param[0]);
            b->param[PARAMS - 1][0] = 0;
            continue;
        }
        char word[PARAM_MAX + 1], path[DOS_PATH_MAX];
        // The command word ends at a blank, < or >.
        size_t n = strcspn(line, " <>");
        if (n > PARAM_MAX)
            n = PARAM_MAX;
        memcpy(word, line, n);
        word[n] = 0;
        // A batch file named without CALL replaces this one in the same Batch and runs from its
        // first line; self_chains counts consecutive reloads of the same file and stops at
        // SELF_CHAIN_LIMIT.
        if (strcasecmp(word, "call") != 0 && find_program(word, path) == 2) {
            // Chaining: this batch file ends and the named one takes its place.
            if (strcasecmp(path, b->param[0]) == 0) {
                if (++self_chains >= SELF_CHAIN_LIMIT) {
                    sh_print("Batch file runs itself endlessly: stopped\n");
                    result = 1;
                    break;
                }
            } else
                self_chains = 0;
            const char *rest = line + strcspn(line, " <>");
            while (*rest == ' ' || *rest == '\t')
                rest++;
            char args_copy[BATCH_LINE_MAX + 1];
            snprintf(args_copy, sizeof args_copy, "%s", rest);
            // A file that cannot be loaded ends the run with 1.
            if (!load_batch(b, path, args_copy)) {
                result = 1;
                break;
            }
            pc = 0;
            continue;
        }
        // The result is that of the last line run; stopping, set by nesting too deep anywhere
        // below, ends this batch file and each one outside it.
        result = run_simple(line);
        if (sh.stopping)
            break;
    }
    free(b);
    return result;
}
