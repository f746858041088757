// Host folders as the game folder search sees them: listings sorted by name
// without symbolic links, small files read without following a link, and
// files replaced whole. Names compare ignoring the case of ASCII letters.
#pragma once

#include <cstddef>

enum {
    PLAY_NAME_MAX = 63,         // longer names are left out of a listing
    PLAY_LIST_MAX = 16384,      // entries of one listing
};

struct PlayEntry {
    char name[PLAY_NAME_MAX + 1];       // the host's spelling
    int is_dir;
};

struct PlayListing {
    PlayEntry *entry;
    int count, cap;
};

inline char play_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

int play_same_name(const char *a, const char *b);
int play_begins_with(const char *s, const char *prefix);
int play_ends_with(const char *s, const char *suffix);
// folder/name into out: 0 when it does not fit.
int play_join(const char *folder, const char *name, char *out, size_t size);

// The files and folders of a host folder (at most PLAY_LIST_MAX), sorted by
// name; symbolic links, devices, pipes and what cannot be examined are left
// out. A folder that cannot be read lists empty. follow: the folder itself
// may be reached through a symbolic link. Free with play_list_free.
void play_list_dir(const char *path, PlayListing *l, int follow);
void play_list_free(PlayListing *l);
const PlayEntry *play_find_file(const PlayListing *l, const char *name);
const PlayEntry *play_find_dir(const PlayListing *l, const char *name);
// 1 when a file's name ends in suffix.
int play_holds_ending(const PlayListing *l, const char *suffix);

// At most size - 1 bytes of the regular file folder/name into buffer, ended
// with a NUL: the bytes read, or -1 when there is no such file to read.
long play_read_text(const char *folder, const char *name, char *buffer, size_t size);
// 1 when the regular file folder/name is 1 to max_size bytes long and holds
// text.
int play_file_holds(const char *folder, const char *name, const char *text, long max_size);
// Replaces folder/name with the n bytes at data, written beside it first and
// renamed into place, so that the old file stays whole when writing fails;
// a new file is made when there is none. A name taken by anything but a
// regular file is left alone. 1 when written.
int play_replace_file(const char *folder, const char *name, const char *data, size_t n);
