// Host folders for the game folder search. Nothing here follows a symbolic
// link below the folder the user named, and nothing waits on a pipe: the
// search cannot leave that folder or hang in it.
#include "launcher/play_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    LIST_ROOM = 64,             // first room of a listing
    // A folder and name that together exceed this make play_join fail, so open_file and
    // play_replace_file treat the file as absent or refuse it.
    PATH_ROOM = 4096,           // a folder and a name in it
};

// mkstemp replaces the six X characters; the temporary file sits in the target's own folder so
// that rename can replace the target in one step.
static const char temp_pattern[] = ".halverd-XXXXXX";

// Equal ignoring case: the loop stops at the first difference or at the end of a, and the last
// test also catches a longer b, as "data" against "DATA1" gives 0.
int play_same_name(const char *a, const char *b)
{
    for (; *a && play_lower(*a) == play_lower(*b); a++, b++)
        ;
    return play_lower(*a) == play_lower(*b);
}

// A shorter s stops at its NUL, which differs from the prefix character, so nothing past s is
// read; "SETUP2" begins with "setup".
int play_begins_with(const char *s, const char *prefix)
{
    for (; *prefix; s++, prefix++)
        if (play_lower(*s) != play_lower(*prefix))
            return 0;
    return 1;
}

int play_ends_with(const char *s, const char *suffix)
{
    size_t n = strlen(s), k = strlen(suffix);
    return n >= k && play_same_name(s + n - k, suffix);
}

// No second slash is added after a folder ending in one. It returns 0 when snprintf had to cut the
// path, and callers then skip that name.
int play_join(const char *folder, const char *name, char *out, size_t size)
{
    size_t n = strlen(folder);
    const char *sep = n && folder[n - 1] == '/' ? "" : "/";
    return snprintf(out, size, "%s%s%s", folder, sep, name) < (int)size;
}

// Ignoring case first, so that the order does not depend on the spelling.
static int by_name(const void *a, const void *b)
{
    // For "a" and "B" the lowered bytes put "a" first, where strcmp would not; strcmp decides only
    // between names that differ in case alone, so the order is stable.
    const char *x = static_cast<const PlayEntry *>(a)->name, *y = static_cast<const PlayEntry *>(b)->name;
    for (const char *p = x, *q = y;; p++, q++) {
        int d = (unsigned char)play_lower(*p) - (unsigned char)play_lower(*q);
        if (d || !*p)
            return d ? d : strcmp(x, y);
    }
}

// Only the top folder of the search is opened with follow set; below it O_NOFOLLOW makes a linked
// folder fail to open, and its listing stays empty.
void play_list_dir(const char *path, PlayListing *l, int follow)
{
    // Reset first, so a folder that cannot be opened gives an empty listing that play_list_free
    // still accepts.
    l->entry = nullptr;
    l->count = l->cap = 0;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    while (dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strlen(name) > PLAY_NAME_MAX)
            continue;
        struct stat st;
        // Checked without following links, so links, devices and pipes are left out; names longer
        // than PLAY_NAME_MAX were already dropped.
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            continue;
        // Room doubles from 64; at PLAY_LIST_MAX, or when realloc fails, the remaining entries are
        // dropped and those kept are still sorted.
        if (l->count == l->cap) {
            if (l->cap == PLAY_LIST_MAX)
                break;
            int cap = l->cap ? l->cap * 2 : LIST_ROOM;
            PlayEntry *p = static_cast<PlayEntry *>(realloc(l->entry, (size_t)cap * sizeof(PlayEntry)));
            if (!p)
                break;
            l->entry = p;
            l->cap = cap;
        }
        PlayEntry *out = &l->entry[l->count++];
        snprintf(out->name, sizeof out->name, "%s", name);
        out->is_dir = S_ISDIR(st.st_mode);
    }
    closedir(d);
    if (l->count)
        qsort(l->entry, (size_t)l->count, sizeof(PlayEntry), by_name);
}

void play_list_free(PlayListing *l)
{
    free(l->entry);
    l->entry = nullptr;
    l->count = l->cap = 0;
}

// The first match in sorted order; a file and a folder of the same name are told apart by is_dir.
static const PlayEntry *find_entry(const PlayListing *l, const char *name, int is_dir)
{
    for (int i = 0; i < l->count; i++)
        if (l->entry[i].is_dir == is_dir && play_same_name(l->entry[i].name, name))
            return &l->entry[i];
    return nullptr;
}

const PlayEntry *play_find_file(const PlayListing *l, const char *name)
{
    return find_entry(l, name, 0);
}

const PlayEntry *play_find_dir(const PlayListing *l, const char *name)
{
    return find_entry(l, name, 1);
}

int play_holds_ending(const PlayListing *l, const char *suffix)
{
    for (int i = 0; i < l->count; i++)
        if (!l->entry[i].is_dir && play_ends_with(l->entry[i].name, suffix))
            return 1;
    return 0;
}

// A regular file of the folder, opened without following a link and
// without waiting; -1 if there is none.
static int open_file(const char *folder, const char *name)
{
    char path[PATH_ROOM];
    if (!play_join(folder, name, path, sizeof path))
        return -1;
    // O_NONBLOCK keeps the open of a pipe from waiting; fstat then rejects anything but a regular
    // file.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Up to n bytes from fd into buf: the bytes read.
static size_t read_fully(int fd, char *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t got = read(fd, buf + done, n - done);
        // Interrupted reads are retried; end of file or another error ends the loop with the bytes
        // read so far.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += (size_t)got;
    }
    return done;
}

// At most size - 1 bytes, NUL-ended. read_settings passes SETTINGS_MAX + 2, so a result of
// SETTINGS_MAX + 1 shows the file was too large.
long play_read_text(const char *folder, const char *name, char *buffer, size_t size)
{
    buffer[0] = 0;
    int fd = open_file(folder, name);
    if (fd < 0)
        return -1;
    size_t n = read_fully(fd, buffer, size - 1);
    close(fd);
    buffer[n] = 0;
    return (long)n;
}

int play_file_holds(const char *folder, const char *name, const char *text, long max_size)
{
    int fd = open_file(folder, name);
    if (fd < 0)
        return 0;
    struct stat st;
    int found = 0;
    // Empty files and files above max_size count as not holding the text and are not read.
    if (fstat(fd, &st) == 0 && st.st_size >= 1 && st.st_size <= max_size) {
        char *buf = static_cast<char *>(malloc((size_t)st.st_size));
        size_t n = buf ? read_fully(fd, buf, (size_t)st.st_size) : 0;
        found = n && memmem(buf, n, text, strlen(text)) != nullptr;
        free(buf);
    }
    close(fd);
    return found;
}

static int write_fully(int fd, const char *data, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return 0;
        done += (size_t)w;
    }
    return 1;
}

// The data is written and synced to a temporary file, given the old file's mode (0644 for a new
// one), then renamed over the name. A name that is not a regular file is refused; on failure the
// temporary file is removed and the old file stays.
int play_replace_file(const char *folder, const char *name, const char *data, size_t n)
{
    char path[PATH_ROOM], temp[PATH_ROOM];
    if (!play_join(folder, name, path, sizeof path) || !play_join(folder, temp_pattern, temp, sizeof temp))
        return 0;
    struct stat st;
    mode_t mode = 0644;
    if (lstat(path, &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return 0;
        mode = st.st_mode & 07777;
    }
    int fd = mkstemp(temp);
    if (fd < 0)
        return 0;
    int ok = write_fully(fd, data, n) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // close runs even after a failed write, and its own failure also fails the replacement.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp, path) == 0)
        return 1;
    unlink(temp);
    return 0;
}
