// Game folders. Games made with the toolkit come in a few shapes: the runner
// (DRAVOLT.EXE, or RUNNER.EXE) with its event manager CUEMASTR.EXE and the
// compiled events CUEBOX.BIN, started by a small starter program; a batch
// file (GO.BAT, START.BAT, GAME.BAT) that calls the runner; or the runner
// alone with its command file VRK.CMD. Copies of the whole system hold
// several such folders.
//
// play_resolve judges the given folder and every folder up to three levels
// below it (depth first, names in order, never into a "DATA" folder, never
// through a symbolic link). Each folder gets a score for what it could
// start, weighted against depth, a missing "DATA" folder and installer
// folders; the best one becomes drive C:. For runner games it also builds
// the command line the runner is to find in VRK.CMD, with the sound and
// music options that the sound and music files really there allow, and
// play_apply writes it, with the matching switches of VRK.CFG.
#include "launcher/play.h"

#include "dos/dos.h"
#include "launcher/play_folder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

enum {
    CMD_TEXT_MAX = 511,         // VRK.CMD as judged
    NOISES_MAX = 16383,         // NOISES.TXT as checked
    STARTER_PROBE = 8192,       // a starter program is shorter than this
    STARTER_MIN = 32,
    BATCH_MAX = 8191,
    BATCH_LINE_MAX = 299,       // the runner's line in a batch file
    RUNNER_MAX = 8 << 20,       // runners are searched up to this size
    OPTIONS_MAX = 255,
    WORDS_MAX = 511,
    SETTINGS_MAX = 65536,       // VRK.CFG and VRK.CMD are rewritten up to this size
    COMMAND_ROOM_FOR_X = 252,   // " x" is added only to commands this long at most
    JOINED_MAX = (int)PLAY_ROOT_MAX + PLAY_NAME_MAX + 2,    // a folder and a listed name
};

// The scores of what a folder can start (before weighting).
enum {
    SCORE_OVERRIDE = 100,       // the program asked for is there
    SCORE_STARTER = 95,         // a runner game's starter program
    SCORE_BATCH_RUNNER = 91,    // minus 1-3: a batch file that calls the runner with %1
    SCORE_BATCH = 81,           // minus 1-3: any other batch file
    SCORE_RUNNER_CMD = 70,      // the runner with VRK.CMD
    SCORE_RUNNER = 60,          // the runner alone
    SCORE_WEIGHT = 8,           // final = score x 8 - depth
    NO_DATA_PENALTY = 240,      // no "DATA" folder, unless the score is 100 at the top
    NO_DATA_LIMIT = 799,
    INSTALLER_PENALTY = 6,      // INSTALL*, SETUP*, DISK* folders
};

static const char ctrl_z = 0x1A;

struct Candidate {
    int32_t score;              // 0: nothing to start here
    char root[PLAY_ROOT_MAX];
    char program[PLAY_PROGRAM_MAX];
    char tail[PLAY_TAIL_MAX];
    char command[PLAY_COMMAND_MAX];     // runner games only
    char start_dir[PLAY_CD_MAX];
    int32_t has_sound;
    int32_t has_music;
};

static char chosen_root[PLAY_ROOT_MAX];
static char chosen_cmd[PLAY_COMMAND_MAX];
static char chosen_cd[PLAY_CD_MAX];
static int chosen_wav, chosen_mid;

// ---- text ----------------------------------------------------------------------

// Where needle first occurs in the n bytes at hay, ignoring case; -1 if not.
static long find_text(const char *hay, size_t n, const char *needle)
{
    size_t k = strlen(needle);
    for (size_t i = 0; k <= n && i <= n - k; i++) {
        size_t j = 0;
        while (j < k && play_lower(hay[i + j]) == play_lower(needle[j]))
            j++;
        if (j == k)
            return (long)i;
    }
    return -1;
}

static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Appends a and b to out (size bytes), as far as they fit.
static void append_text(char *out, size_t size, const char *a, const char *b)
{
    size_t n = strlen(out);
    const char *parts[] = {a, b};
    for (const char *s : parts)
        for (; *s && n + 1 < size; s++)
            out[n++] = *s;
    out[n] = 0;
}

// ---- command lines -----------------------------------------------------------

static size_t line_length(const char *text, size_t max)
{
    size_t n = 0;
    while (n < max && text[n] && text[n] != '\r' && text[n] != '\n' && text[n] != ctrl_z)
        n++;
    return n;
}

static void append_word(char *out, const char *word, size_t len, int *kept)
{
    size_t n = strlen(out);
    size_t need = n + (n ? 1 : 0) + len;
    if (need > OPTIONS_MAX)
        return;
    if (n)
        out[n++] = ' ';
    memcpy(out + n, word, len);
    out[n + len] = 0;
    if (kept)
        *kept = 1;
}

static int is_word(const char *w, size_t len, const char *name)
{
    return strlen(name) == len && play_begins_with(w, name);
}

void play_with_sound(const char *text, char out[PLAY_TAIL_MAX], int mode, int has_sound, int has_music)
{
    out[0] = 0;
    size_t end = line_length(text, OPTIONS_MAX);
    int gave_sound = 0, gave_music = 0;
    for (size_t i = 0; i < end;) {
        while (i < end && is_blank(text[i]))
            i++;
        size_t start = i;
        while (i < end && !is_blank(text[i]))
            i++;
        size_t len = i - start;
        if (!len)
            break;
        const char *w = text + start;
        if ((w[0] == 's' || w[0] == 'S') && len > 1 && w[1] >= '0' && w[1] <= '9') {
            if (has_sound)
                append_word(out, w, len, &gave_sound);
            continue;
        }
        if (is_word(w, len, "t")) {
            if (has_music)
                append_word(out, w, len, &gave_music);
            continue;
        }
        if (is_word(w, len, "j"))
            continue;
        if (mode != OPTIONS_COMMAND && is_word(w, len, "x"))
            continue;
        if (mode == OPTIONS_BATCH && (is_word(w, len, "f") || is_word(w, len, "qbank") || is_word(w, len, "c")))
            continue;
        append_word(out, w, len, nullptr);
    }
    if (!gave_sound && has_sound)
        append_word(out, "s1", 2, nullptr);
    if (!gave_music && has_music)
        append_word(out, "t", 1, nullptr);
}

void play_words(const char *text, char out[WORDS_MAX + 1])
{
    size_t n = 0;
    int space = 0;
    for (; *text && *text != '\r' && *text != '\n' && *text != ctrl_z && n < WORDS_MAX; text++) {
        if (is_blank(*text)) {
            space = n > 0;
            continue;
        }
        if (space && n < WORDS_MAX - 1)
            out[n++] = ' ';
        else if (space)
            break;
        space = 0;
        out[n++] = *text;
    }
    out[n] = 0;
}

// ---- judging one folder ------------------------------------------------------

// The first word of start (a program) and the text after its first space.
static void split_start(const char *start, char *program, size_t size, const char **tail)
{
    const char *space = strchr(start, ' ');
    size_t n = space ? (size_t)(space - start) : strlen(start);
    snprintf(program, size, "%.*s", (int)n, start);
    *tail = space ? space + 1 : "";
}

// The program asked for, in the folder or as DIR\PROG one folder down.
static int judge_override(const char *folder, const PlayListing *l, const char *start, Candidate *c)
{
    char word[PLAY_ROOT_MAX];
    const char *tail;
    split_start(start, word, sizeof word, &tail);
    if (const PlayEntry *e = play_find_file(l, word)) {
        snprintf(c->program, sizeof c->program, "%s", e->name);
        snprintf(c->tail, sizeof c->tail, "%s", tail);
        return SCORE_OVERRIDE;
    }
    char *sep = strpbrk(word, "\\/");
    if (!sep)
        return 0;
    *sep = 0;
    const PlayEntry *d = play_find_dir(l, word);
    char sub[PLAY_ROOT_MAX];
    if (!d || !play_join(folder, d->name, sub, sizeof sub))
        return 0;
    PlayListing inside;
    play_list_dir(sub, &inside, 0);
    const PlayEntry *e = play_find_file(&inside, sep + 1);
    int score = 0;
    if (e) {
        snprintf(c->program, sizeof c->program, "%s", e->name);
        snprintf(c->start_dir, sizeof c->start_dir, "\\%s", d->name);
        snprintf(c->tail, sizeof c->tail, "%s", tail);
        score = SCORE_OVERRIDE;
    }
    play_list_free(&inside);
    return score;
}

// 1 when every sound file NOISES.TXT names is in the DATA folder.
static int noises_complete(const char *data, const PlayListing *dl, const PlayEntry *noises)
{
    static char text[NOISES_MAX + 1];
    if (play_read_text(data, noises->name, text, sizeof text) < 0)
        return 1;
    if (char *z = strchr(text, ctrl_z))
        *z = 0;
    for (char *line = text, *next; *line; line = next) {
        size_t len_line = strcspn(line, "\r\n");
        next = line + len_line + (line[len_line] ? 1 : 0);
        line[len_line] = 0;
        if (char *comment = strchr(line, ';'))
            *comment = 0;
        const char *word[3];
        size_t len[3];
        int words = 0;
        for (const char *p = line; *p && words < 3;) {
            while (is_blank(*p))
                p++;
            if (!*p)
                break;
            word[words] = p;
            while (*p && !is_blank(*p))
                p++;
            len[words] = (size_t)(p - word[words]);
            words++;
        }
        if (words < 3 || len[0] > 15 || len[1] > 15 || len[2] > 63)
            continue;
        char name[64];
        snprintf(name, sizeof name, "%.*s", (int)len[2], word[2]);
        int found = 0;
        for (int i = 0; i < dl->count && !found; i++)
            found = !dl->entry[i].is_dir && dos_name_matches_host(name, dl->entry[i].name);
        if (!found)
            return 0;
    }
    return 1;
}

// Digital sound and music files, in the folder or its DATA folder. When
// NOISES.TXT names a sound file that is missing, sound stays on only for a
// runner that copes with that (it holds the text "lootbag.txt").
static void judge_sound(const char *folder, const PlayListing *l, Candidate *c)
{
    c->has_sound = play_holds_ending(l, ".WAV");
    c->has_music = play_holds_ending(l, ".MID");
    const PlayEntry *data = play_find_dir(l, "DATA");
    char path[PLAY_ROOT_MAX];
    if (!data || !play_join(folder, data->name, path, sizeof path))
        return;
    PlayListing dl;
    play_list_dir(path, &dl, 0);
    c->has_sound |= play_holds_ending(&dl, ".WAV");
    c->has_music |= play_holds_ending(&dl, ".MID");
    const PlayEntry *noises = play_find_file(&dl, "NOISES.TXT");
    if (c->has_sound && noises && !noises_complete(path, &dl, noises)) {
        const PlayEntry *dravolt = play_find_file(l, "DRAVOLT.EXE"), *runner = play_find_file(l, "RUNNER.EXE");
        int copes = dravolt && play_file_holds(folder, dravolt->name, "lootbag.txt", RUNNER_MAX);
        if (!copes && runner)
            copes = play_file_holds(folder, runner->name, "lootbag.txt", RUNNER_MAX);
        if (!copes)
            c->has_sound = 0;
    }
    play_list_free(&dl);
}

// A starter: a small MZ program of the folder that names cuemastr.exe. The
// first one found, unless that is PLAYSET.EXE and another one follows.
static const PlayEntry *find_starter(const char *folder, const PlayListing *l)
{
    static char head[STARTER_PROBE + 1];
    const PlayEntry *starter = nullptr;
    for (int i = 0; i < l->count; i++) {
        const PlayEntry *e = &l->entry[i];
        if (e->is_dir || !play_ends_with(e->name, ".EXE"))
            continue;
        long n = play_read_text(folder, e->name, head, sizeof head);
        if (n < STARTER_MIN || n >= STARTER_PROBE || head[0] != 'M' || head[1] != 'Z' ||
            find_text(head, (size_t)n, "cuemastr.exe") < 0)
            continue;
        if (!starter || play_same_name(starter->name, "PLAYSET.EXE"))
            starter = e;
    }
    return starter;
}

static const char *const batch_names[] = {"GO.BAT", "START.BAT", "GAME.BAT"};

// The first batch file of the folder: 91 - n when a line of it calls the
// runner with "%1" and "qbank" (the tail is then passed on), else 81 - n.
static int judge_batch(const char *folder, const PlayListing *l, const char *cmd_text, Candidate *c)
{
    static char text[BATCH_MAX + 1];
    for (int n = 1; n <= 3; n++) {
        const PlayEntry *e = play_find_file(l, batch_names[n - 1]);
        if (!e)
            continue;
        snprintf(c->program, sizeof c->program, "%s", e->name);
        long len = play_read_text(folder, e->name, text, sizeof text);
        for (long i = 0; i < len; i++)
            text[i] = play_lower(text[i]);
        for (const char *p = len > 0 ? strstr(text, "dravolt") : nullptr; p; p = strstr(p + 1, "dravolt")) {
            size_t line = strcspn(p, "\r\n");
            if (line > BATCH_LINE_MAX)
                line = BATCH_LINE_MAX;
            if (find_text(p, line, "%1") >= 0 && find_text(p, line, "qbank") >= 0) {
                play_with_sound(cmd_text, c->tail, OPTIONS_BATCH, c->has_sound, c->has_music);
                return SCORE_BATCH_RUNNER - n;
            }
        }
        return SCORE_BATCH - n;
    }
    return 0;
}

static int any_batch(const PlayListing *l)
{
    for (const char *name : batch_names)
        if (play_find_file(l, name))
            return 1;
    return 0;
}

// The runner's command line for VRK.CMD: "f qbank c x" and the options.
static void build_command(const char *cmd_text, Candidate *c)
{
    char built[PLAY_TAIL_MAX];
    play_with_sound(cmd_text, built, OPTIONS_COMMAND, c->has_sound, c->has_music);
    if (play_begins_with(built, "f qbank"))
        snprintf(c->command, sizeof c->command, "%s", built);
    else {
        snprintf(c->command, sizeof c->command, "f qbank c x");
        if (built[0])
            append_text(c->command, sizeof c->command, " ", built);
    }
    size_t n = strlen(c->command);
    if (find_text(c->command, n, " x") < 0 && n <= COMMAND_ROOM_FOR_X)
        append_text(c->command, sizeof c->command, " x", "");
}

static const char *last_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static void judge(const char *folder, const PlayListing *l, const char *start, int depth, Candidate *best)
{
    static Candidate c;
    memset(&c, 0, sizeof c);
    snprintf(c.root, sizeof c.root, "%s", folder);
    const PlayEntry *runner = play_find_file(l, "DRAVOLT.EXE");
    if (!runner)
        runner = play_find_file(l, "RUNNER.EXE");
    char cmd_text[CMD_TEXT_MAX + 1] = "";
    const PlayEntry *cmd = play_find_file(l, "VRK.CMD");
    if (cmd)
        play_read_text(folder, cmd->name, cmd_text, sizeof cmd_text);

    int score = start && start[0] ? judge_override(folder, l, start, &c) : 0;
    judge_sound(folder, l, &c);
    if (runner && play_find_file(l, "CUEMASTR.EXE") && play_find_file(l, "CUEBOX.BIN")) {
        build_command(cmd_text, &c);
        if (!score) {
            const PlayEntry *starter = find_starter(folder, l);
            // Without a starter of its own the toolkit's PLAYSET.EXE starts
            // the game; without that either the runner is started itself.
            if (!starter && !any_batch(l))
                starter = play_find_file(l, "PLAYSET.EXE");
            if (starter) {
                snprintf(c.program, sizeof c.program, "%s", starter->name);
                score = SCORE_STARTER;
            }
        }
    }
    if (!score)
        score = judge_batch(folder, l, cmd_text, &c);
    if (!score && runner) {
        snprintf(c.program, sizeof c.program, "%s", runner->name);
        score = cmd ? SCORE_RUNNER_CMD : SCORE_RUNNER;
        play_with_sound(cmd ? cmd_text : "f qbank c", c.tail, OPTIONS_RUNNER, c.has_sound, c.has_music);
    }
    if (!score)
        return;
    if (strstr(cmd_text, "s1") || strstr(cmd_text, "S1"))
        score++;

    int final = score * SCORE_WEIGHT - depth;
    if (!play_find_dir(l, "DATA") && final <= NO_DATA_LIMIT)
        final -= NO_DATA_PENALTY;
    const char *name = last_name(folder);
    if (play_begins_with(name, "INSTALL") || play_begins_with(name, "SETUP") || play_begins_with(name, "DISK"))
        final -= INSTALLER_PENALTY;
    if (final > best->score) {
        c.score = final;
        *best = c;
    }
}

// The folder, then each of its folders but DATA, depth first.
static void search(const char *folder, const char *start, int depth, Candidate *best)
{
    PlayListing l;
    play_list_dir(folder, &l, depth == 0);
    judge(folder, &l, start, depth, best);
    for (int i = 0; depth < PLAY_DEPTH_MAX && i < l.count; i++) {
        const PlayEntry *e = &l.entry[i];
        char sub[PLAY_ROOT_MAX];
        if (e->is_dir && !play_same_name(e->name, "DATA") && play_join(folder, e->name, sub, sizeof sub))
            search(sub, start, depth + 1, best);
    }
    play_list_free(&l);
}

int play_resolve(const char *folder, const char *start, char *root_out, size_t root_size,
                 char *program_out, size_t program_size, char *tail_out, size_t tail_size)
{
    chosen_root[0] = chosen_cmd[0] = chosen_cd[0] = 0;
    chosen_wav = chosen_mid = 0;
    if (!folder || strlen(folder) >= PLAY_ROOT_MAX)
        return 0;
    char top[PLAY_ROOT_MAX];
    snprintf(top, sizeof top, "%s", folder);
    size_t n = strlen(top);
    while (n > 2 && (top[n - 1] == '/' || top[n - 1] == '\\'))
        top[--n] = 0;

    while (start && is_blank(*start))
        start++;
    static Candidate best;
    memset(&best, 0, sizeof best);
    search(top, start, 0, &best);
    if (!best.score) {
        if (!start || !start[0])
            return 0;
        const char *tail;
        snprintf(best.root, sizeof best.root, "%s", top);
        split_start(start, best.program, sizeof best.program, &tail);
        snprintf(best.tail, sizeof best.tail, "%s", tail);
    }
    snprintf(chosen_root, sizeof chosen_root, "%s", best.root);
    snprintf(chosen_cmd, sizeof chosen_cmd, "%s", best.command);
    snprintf(chosen_cd, sizeof chosen_cd, "%s", best.start_dir);
    chosen_wav = best.has_sound;
    chosen_mid = best.has_music;
    snprintf(root_out, root_size, "%s", best.root);
    snprintf(program_out, program_size, "%s", best.program);
    snprintf(tail_out, tail_size, "%s", best.tail);
    return 1;
}

const char *play_cd(void)
{
    return chosen_cd;
}

// ---- applying the choice -----------------------------------------------------

// A whole small settings file of the chosen folder: its length, or -1 when
// it cannot be read or is larger than SETTINGS_MAX.
static long read_settings(const char *name, char *buf)
{
    long n = play_read_text(chosen_root, name, buf, SETTINGS_MAX + 2);
    return n > SETTINGS_MAX ? -1 : n;
}

struct Number {
    size_t start, end;          // its text
    long value;
};

// "A,B,C,D": four decimal numbers, blanks before each, a comma right after
// each of the first three. 1 with their places, else 0.
static int parse_switches(const char *text, Number num[4])
{
    size_t i = 0;
    for (int k = 0; k < 4; k++) {
        while (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')
            i++;
        num[k].start = i;
        int negative = text[i] == '-';
        if (text[i] == '-' || text[i] == '+')
            i++;
        size_t digits = 0;
        long v = 0;
        for (; text[i] >= '0' && text[i] <= '9'; i++, digits++)
            v = v * 10 + (text[i] - '0');
        if (!digits || digits > 9)
            return 0;
        num[k].end = i;
        num[k].value = negative ? -v : v;
        if (k < 3 && text[i++] != ',')
            return 0;
    }
    return 1;
}

// VRK.CFG begins "SOUND,MUSIC,C,D": the two switches follow the files that
// are there; every other byte of the file stays as it is.
static void apply_cfg(const char *name)
{
    static char text[SETTINGS_MAX + 2];
    long n = read_settings(name, text);
    Number num[4];
    if (n < 0 || memchr(text, 0, (size_t)n) || !parse_switches(text, num))
        return;
    long sound = chosen_wav ? (num[0].value ? num[0].value : 1) : 0;
    long music = chosen_mid ? (num[1].value ? num[1].value : 1) : 0;
    if (sound == num[0].value && music == num[1].value)
        return;
    static char out[SETTINGS_MAX + 64];
    int len = snprintf(out, sizeof out, "%.*s%ld%.*s%ld", (int)num[0].start, text, sound,
                       (int)(num[1].start - num[0].end), text + num[0].end, music);
    memcpy(out + len, text + num[1].end, (size_t)n - num[1].end);
    play_replace_file(chosen_root, name, out, (size_t)len + (size_t)n - num[1].end);
}

// VRK.CMD holds the runner's command line, then one space. It is written
// only when its words differ from the command's (letter case aside); what
// follows its first line stays. One that cannot be read stays as it is.
static void apply_cmd(const char *name, int present)
{
    static char text[SETTINGS_MAX + 2];
    long n = 0;
    if (present) {
        n = read_settings(name, text);
        if (n < 0)
            return;
        char now[WORDS_MAX + 1], want[WORDS_MAX + 1];
        play_words(text, now);
        play_words(chosen_cmd, want);
        if (play_same_name(now, want))
            return;
    }
    size_t first_line = line_length(text, (size_t)n);
    static char out[PLAY_COMMAND_MAX + 1 + SETTINGS_MAX];
    int len = snprintf(out, sizeof out, "%s ", chosen_cmd);
    memcpy(out + len, text + first_line, (size_t)n - first_line);
    play_replace_file(chosen_root, name, out, (size_t)len + (size_t)n - first_line);
}

void play_apply(void)
{
    if (!chosen_root[0])
        return;
    PlayListing l;
    play_list_dir(chosen_root, &l, 1);
    char path[JOINED_MAX];
    if (const PlayEntry *e = play_find_file(&l, "OPSEQS.BIN"))
        if (play_join(chosen_root, e->name, path, sizeof path))
            unlink(path);
    if (chosen_cmd[0]) {
        if (const PlayEntry *e = play_find_file(&l, "VRK.CFG"))
            apply_cfg(e->name);
        const PlayEntry *cmd = play_find_file(&l, "VRK.CMD");
        apply_cmd(cmd ? cmd->name : "VRK.CMD", cmd != nullptr);
    }
    play_list_free(&l);
}
