// The game list. games.ini is read line by line: "[game ID]" sections hold
// the keys of one game, "[engine CRC]" sections (main file only) the layout
// of one engine build; "sha256=" lines anywhere in a game section of the
// main file add an executable digest. The user's file in the data folder is
// read second: its game sections update the games of the main file or add
// new ones. Every line that cannot be used is reported with its file and
// line number and skipped.
#include "launcher/gamelist.h"

#include "dos/dos.h"
#include "host/host.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

static const char file_name[] = "games.ini";

struct EngineLayout {
    uint32_t crc;               // 0: never matches (a bad layout line)
    uint16_t slots[ENGINE_LAYOUT_SLOTS];
};

static GameEntry *game_list;
static int game_count, game_cap;
static EngineLayout *layouts;
static int nlayouts, layouts_cap;
static uint8_t (*digests)[SHA256_BYTES];
static int ndigests, digests_cap;
// Ids to game indexes while the files are read (open addressing, -1 free).
static int *id_slots;
static int id_slots_cap;
static std::atomic<int> done;
static std::mutex load_lock;

static char empty_text[] = "";

[[noreturn]] static void out_of_memory(void)
{
    fputs("games.ini: out of memory\n", stderr);
    exit(1);
}

// Makes room for need entries of size bytes: the room doubles (from
// GAMELIST_ROOM) or grows to need when that is more.
static void grow(void **array, int *cap, int need, size_t size)
{
    if (need <= *cap)
        return;
    int room = *cap ? *cap * 2 : GAMELIST_ROOM;
    if (room < need)
        room = need;
    void *p = realloc(*array, (size_t)room * size);
    if (!p)
        out_of_memory();
    *array = p;
    *cap = room;
}

static char *copy_text(const char *s)
{
    char *p = strdup(s);
    return p ? p : empty_text;
}

static void replace_text(GameEntry *g, char **field, const char *value)
{
    if (*field != g->id && *field != empty_text)
        free(*field);
    *field = copy_text(value);
}

static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

static const char *skip_blanks(const char *s)
{
    while (is_blank(*s))
        s++;
    return s;
}

static char *trim(char *s)
{
    while (is_blank(*s))
        s++;
    size_t n = strlen(s);
    while (n && is_blank(s[n - 1]))
        s[--n] = 0;
    return s;
}

// Equal ignoring the case of ASCII letters.
static char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

static int same_ascii_letters(const char *a, const char *b)
{
    for (; *a && ascii_lower(*a) == ascii_lower(*b); a++, b++)
        ;
    return ascii_lower(*a) == ascii_lower(*b);
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A hexadecimal number (an optional "0x" first) at *s, at most limit: 1
// with *s past it, else 0.
static int read_hex(const char **s, uint32_t limit, uint32_t *out)
{
    const char *p = *s;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0)
        p += 2;
    if (hex_value(*p) < 0)
        return 0;
    uint64_t v = 0;
    for (; hex_value(*p) >= 0; p++) {
        v = v * 16 + (uint64_t)hex_value(*p);
        if (v > limit)
            return 0;
    }
    *out = (uint32_t)v;
    *s = p;
    return 1;
}

// ---- games by id -------------------------------------------------------------

static uint32_t id_hash(const char *s)
{
    uint32_t h = 2166136261u;
    for (; *s; s++)
        h = (h ^ (uint8_t)*s) * 16777619u;
    return h;
}

static void index_game(int index)
{
    uint32_t mask = (uint32_t)id_slots_cap - 1;
    uint32_t i = id_hash(game_list[index].id) & mask;
    while (id_slots[i] >= 0)
        i = (i + 1) & mask;
    id_slots[i] = index;
}

// Keeps the index at most half full.
static void reindex(int count)
{
    if (count * 2 <= id_slots_cap)
        return;
    int cap = id_slots_cap ? id_slots_cap : GAMELIST_ROOM * 2;
    while (count * 2 > cap)
        cap *= 2;
    int *slots = static_cast<int *>(malloc((size_t)cap * sizeof(int)));
    if (!slots)
        out_of_memory();
    free(id_slots);
    id_slots = slots;
    id_slots_cap = cap;
    memset(id_slots, 0xFF, (size_t)cap * sizeof(int));
    for (int i = 0; i < game_count; i++)
        index_game(i);
}

static int game_index(const char *id)
{
    if (!id_slots_cap)
        return -1;
    uint32_t mask = (uint32_t)id_slots_cap - 1;
    for (uint32_t i = id_hash(id) & mask; id_slots[i] >= 0; i = (i + 1) & mask)
        if (strcmp(game_list[id_slots[i]].id, id) == 0)
            return id_slots[i];
    return -1;
}

static int add_game(const char *id)
{
    grow(reinterpret_cast<void **>(&game_list), &game_cap, game_count + 1, sizeof *game_list);
    reindex(game_count + 1);
    GameEntry *g = &game_list[game_count];
    memset(g, 0, sizeof *g);
    g->id = copy_text(id);
    g->title = g->id;
    g->author = g->year = g->folder = g->start = g->note = g->date = empty_text;
    index_game(game_count);
    return game_count++;
}

// ---- one file ----------------------------------------------------------------

enum Section { SECTION_NONE, SECTION_GAME, SECTION_ENGINE };

struct Parser {
    const char *path;
    int main_file;
    int line;
    Section section;
    int index;                  // the game or layout the section fills
};

static void complain(const Parser *p, const char *what)
{
    fprintf(stderr, "%s:%d: %s\n", p->path, p->line, what);
}

static void start_section(Parser *p, char *text)
{
    p->section = SECTION_NONE;
    char *close = strchr(text, ']');
    if (!close) {
        complain(p, "no ]");
        return;
    }
    *close = 0;
    char *name = trim(text + 1);
    if (strncmp(name, "game ", 5) == 0) {
        char *id = trim(name + 5);
        int index = game_index(id);
        p->index = index >= 0 ? index : add_game(id);
        p->section = SECTION_GAME;
        return;
    }
    if (strncmp(name, "engine ", 7) == 0) {
        if (!p->main_file)
            return;             // engine builds are described by the main file only
        const char *s = skip_blanks(name + 7);
        uint32_t crc;
        if (!read_hex(&s, 0xFFFFFFFFu, &crc) || *s || crc == 0) {
            complain(p, "[engine CRC]: CRC in hex");
            return;
        }
        grow(reinterpret_cast<void **>(&layouts), &layouts_cap, nlayouts + 1, sizeof *layouts);
        memset(&layouts[nlayouts], 0, sizeof *layouts);
        layouts[nlayouts].crc = crc;
        p->index = nlayouts++;
        p->section = SECTION_ENGINE;
        return;
    }
    fprintf(stderr, "%s:%d: unknown section [%s]\n", p->path, p->line, name);
}

static void add_binding(GameEntry *g, const char *input, const char *value)
{
    for (int i = 0; i < g->nbinds; i++)
        if (strcmp(g->bind_names[i], input) == 0) {
            if (g->bind_values[i] != empty_text)
                free(g->bind_values[i]);
            g->bind_values[i] = copy_text(value);
            return;
        }
    size_t room = (size_t)(g->nbinds + 1) * sizeof(char *);
    char **names = static_cast<char **>(realloc(g->bind_names, room));
    if (names)
        g->bind_names = names;
    char **values = static_cast<char **>(realloc(g->bind_values, room));
    if (values)
        g->bind_values = values;
    if (!names || !values)
        out_of_memory();
    g->bind_names[g->nbinds] = copy_text(input);
    g->bind_values[g->nbinds] = copy_text(value);
    g->nbinds++;
}

static void add_digest(const Parser *p, const char *value)
{
    uint8_t d[SHA256_BYTES];
    for (int i = 0; i < SHA256_BYTES; i++) {
        int hi = hex_value(value[2 * i]);
        int lo = hi < 0 ? -1 : hex_value(value[2 * i + 1]);
        if (lo < 0) {
            complain(p, "not a SHA-256");
            return;
        }
        d[i] = (uint8_t)(hi << 4 | lo);
    }
    if (value[2 * SHA256_BYTES]) {
        complain(p, "not a SHA-256");
        return;
    }
    grow(reinterpret_cast<void **>(&digests), &digests_cap, ndigests + 1, sizeof *digests);
    memcpy(digests[ndigests++], d, SHA256_BYTES);
}

// The text keys of a game, each replaced by a later line.
static char *GameEntry::*const text_keys[] = {
    &GameEntry::title, &GameEntry::author, &GameEntry::year, &GameEntry::folder,
    &GameEntry::start, &GameEntry::note,   &GameEntry::date,
};
static const char *const text_key_names[] = {"title", "author", "year", "folder", "start", "note", "date"};

static void game_key(const Parser *p, const char *key, const char *value)
{
    GameEntry *g = &game_list[p->index];
    for (size_t i = 0; i < sizeof text_keys / sizeof text_keys[0]; i++)
        if (strcmp(key, text_key_names[i]) == 0) {
            replace_text(g, &(g->*text_keys[i]), value);
            return;
        }
    if (strcmp(key, "adult") == 0)
        g->adult = strtol(value, nullptr, 10) != 0;
    else if (strcmp(key, "engine_fps") == 0) {
        double fps = strtod(value, nullptr);
        g->engine_fps = std::isfinite(fps) ? fps : 0;
    } else if (strncmp(key, "bind.", 5) == 0 && key[5])
        add_binding(g, key + 5, value);
    else if (strcmp(key, "sha256") == 0) {
        if (p->main_file)
            add_digest(p, value);
    } else
        fprintf(stderr, "%s:%d: unknown key %s\n", p->path, p->line, key);
}

// 21 hexadecimal numbers up to FFFF, blanks between; text after the last
// is ignored.
static void engine_layout_line(const Parser *p, const char *value)
{
    EngineLayout *l = &layouts[p->index];
    const char *s = value;
    for (int i = 0; i < ENGINE_LAYOUT_SLOTS; i++) {
        s = skip_blanks(s);
        uint32_t v;
        int ok = read_hex(&s, 0xFFFF, &v);
        if (ok && i < ENGINE_LAYOUT_SLOTS - 1 && *s && !is_blank(*s))
            ok = 0;
        if (!ok) {
            complain(p, "a layout is 21 hex numbers");
            l->crc = 0;
            return;
        }
        l->slots[i] = (uint16_t)v;
    }
}

static void engine_key(const Parser *p, const char *key, const char *value)
{
    if (strcmp(key, "layout") == 0)
        engine_layout_line(p, value);
    else if (strcmp(key, "about") != 0)
        fprintf(stderr, "%s:%d: unknown key %s\n", p->path, p->line, key);
}

static void parse_line(Parser *p, char *line)
{
    char *s = line;
    while (is_blank(*s))
        s++;
    size_t n = strlen(s);
    while (n && (is_blank(s[n - 1]) || s[n - 1] == '\r' || s[n - 1] == '\n'))
        s[--n] = 0;
    if (!n || s[0] == '#' || s[0] == ';')
        return;
    if (s[0] == '[') {
        start_section(p, s);
        return;
    }
    char *eq = strchr(s, '=');
    if (!eq) {
        complain(p, "not KEY=VALUE");
        return;
    }
    *eq = 0;
    const char *key = trim(s);
    const char *value = skip_blanks(eq + 1);
    if (p->section == SECTION_GAME)
        game_key(p, key, value);
    else if (p->section == SECTION_ENGINE)
        engine_key(p, key, value);
}

// A file read in large blocks, handed out in pieces of lines.
struct LineReader {
    FILE *f;
    size_t pos, len;
    char block[1 << 16];
};

static int refill(LineReader *r)
{
    r->pos = 0;
    r->len = fread(r->block, 1, sizeof r->block, r->f);
    return r->len > 0;
}

// The next piece of a line (at most GAMELIST_LINE_MAX characters, without its
// line end) into out: its length, or -1 at the end of the file. *line_ends
// tells whether the line ends with this piece. A NUL byte in a line ends the
// text of its piece.
static int read_piece(LineReader *r, char *out, int *line_ends)
{
    size_t n = 0;
    *line_ends = 1;
    for (;;) {
        if (r->pos == r->len && !refill(r)) {
            out[n] = 0;
            return n ? (int)n : -1;
        }
        size_t take = r->len - r->pos;
        if (take > GAMELIST_LINE_MAX - n)
            take = GAMELIST_LINE_MAX - n;
        const char *from = r->block + r->pos;
        const char *end = static_cast<const char *>(memchr(from, '\n', take));
        if (end) {
            memcpy(out + n, from, (size_t)(end - from));
            n += (size_t)(end - from);
            r->pos += (size_t)(end - from) + 1;
            out[n] = 0;
            return (int)n;
        }
        memcpy(out + n, from, take);
        n += take;
        r->pos += take;
        if (n == GAMELIST_LINE_MAX) {
            // A full piece: the line goes on unless its end comes next.
            if (r->pos < r->len || refill(r)) {
                if (r->block[r->pos] == '\n')
                    r->pos++;
                else
                    *line_ends = 0;
            }
            out[n] = 0;
            return (int)n;
        }
    }
}

// Parses one file; 0 when it cannot be opened (or is no regular file).
static int read_file(const char *path, int main_file)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    static LineReader reader;
    reader.f = dos_fopen_host(path, "rb");
    if (!reader.f)
        return 0;
    reader.pos = reader.len = 0;
    Parser p = {path, main_file, 0, SECTION_NONE, 0};
    char line[GAMELIST_LINE_MAX + 1];
    int starts_line = 1, ends;
    while (read_piece(&reader, line, &ends) >= 0) {
        // The pieces of a long line all carry that line's number.
        if (starts_line)
            p.line++;
        starts_line = ends;
        parse_line(&p, line);
    }
    fclose(reader.f);
    return 1;
}

// ---- loading and lookups -----------------------------------------------------

static int digest_order(const void *a, const void *b)
{
    return memcmp(a, b, SHA256_BYTES);
}

static void sort_digests(void)
{
    if (ndigests)
        qsort(digests, (size_t)ndigests, SHA256_BYTES, digest_order);
}

int gamelist_load_dirs(const char *exe_dir, const char *data_dir)
{
    std::lock_guard<std::mutex> hold(load_lock);
    if (done.load(std::memory_order_relaxed))
        return game_count;
    char path[GAMELIST_PATH_MAX];
    snprintf(path, sizeof path, "%s%s", exe_dir ? exe_dir : "", file_name);
    if (!read_file(path, 1))
        fprintf(stderr, "%s: not found: no games are listed, and no program is compiled\n", path);
    if (data_dir) {
        snprintf(path, sizeof path, "%s%s", data_dir, file_name);
        read_file(path, 0);
    }
    sort_digests();
    done.store(1, std::memory_order_release);
    return game_count;
}

int gamelist_load(void)
{
    if (!done.load(std::memory_order_acquire))
        gamelist_load_dirs(host_base_path(), host_data_dir());
    return game_count;
}

void gamelist_reset(void)
{
    std::lock_guard<std::mutex> hold(load_lock);
    for (int i = 0; i < game_count; i++) {
        GameEntry *g = &game_list[i];
        char **fields[] = {&g->title, &g->author, &g->year, &g->folder, &g->start, &g->note, &g->date};
        for (char **field : fields)
            if (*field != g->id && *field != empty_text)
                free(*field);
        for (int b = 0; b < g->nbinds; b++) {
            if (g->bind_names[b] != empty_text)
                free(g->bind_names[b]);
            if (g->bind_values[b] != empty_text)
                free(g->bind_values[b]);
        }
        free(g->bind_names);
        free(g->bind_values);
        if (g->id != empty_text)
            free(g->id);
    }
    free(game_list);
    free(layouts);
    free(digests);
    free(id_slots);
    game_list = nullptr;
    layouts = nullptr;
    digests = nullptr;
    id_slots = nullptr;
    game_count = game_cap = nlayouts = layouts_cap = ndigests = digests_cap = id_slots_cap = 0;
    done.store(0, std::memory_order_release);
}

const GameEntry *gamelist_game(int index)
{
    gamelist_load();
    return index >= 0 && index < game_count ? &game_list[index] : nullptr;
}

const GameEntry *gamelist_find(const char *id)
{
    if (!id)
        return nullptr;
    gamelist_load();
    int index = game_index(id);
    return index >= 0 ? &game_list[index] : nullptr;
}

const char *gamelist_bind(const GameEntry *game, const char *input)
{
    if (!game || !input)
        return nullptr;
    for (int i = 0; i < game->nbinds; i++)
        if (same_ascii_letters(game->bind_names[i], input))
            return game->bind_values[i];
    return nullptr;
}

int gamelist_exe_known(const uint8_t digest[SHA256_BYTES])
{
    gamelist_load();
    return ndigests && bsearch(digest, digests, (size_t)ndigests, SHA256_BYTES, digest_order) != nullptr;
}

int gamelist_engine_layout(uint32_t crc, uint16_t out[ENGINE_LAYOUT_SLOTS])
{
    gamelist_load();
    if (!crc)
        return 0;
    for (int i = 0; i < nlayouts; i++)
        if (layouts[i].crc == crc) {
            memcpy(out, layouts[i].slots, sizeof layouts[i].slots);
            return 1;
        }
    return 0;
}
