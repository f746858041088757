// The texture store: the engine's textures decoded from emulated memory, keyed
// by a 64-bit hash of their content, so a texture met again in any frame or at
// another address is the same entry. A memo keyed by the source (address,
// column table, size and a quick hash of sampled bytes) finds a known texture
// without decoding it again. The renderer reads the store on the window
// thread; insertions and rebuilds hold the store's lock.
#include "p3d/p3d_state.h"

#include "host/host.h"
#include "machine/cpu.h"

#include <cstdlib>
#include <cstring>

// Keeps the engine's textures, decoded from emulated memory, in an open-addressed table keyed by a
// 64-bit hash of pixels and size. In tex_key, a memo slot chosen from the source address, table
// and size and checked against a sampled hash lets a stored texture skip decoding. Otherwise it
// decodes into decode_buf, hashes the result and inserts under the host texture lock, pruning
// first when the store is over its limits. p3d_tex_get looks a key up; tex_reset frees everything.
enum : uint32_t {
    STORE_MASK = P3D_TEX_SLOTS - 1,
    MEMO_SLOTS = 4096,
    MEMO_MASK = MEMO_SLOTS - 1,
    DECODE_BYTES = 65536,
    PRUNE_COUNT = 6143,         // more textures than this: prune
    PRUNE_BYTES = 0x3000000,    // more bytes than this: prune
    KEEP_FRAMES = 300,          // a prune keeps what was used this many engine frames back
    STORE_FULL = 8190,
    QUICK_SAMPLES = 64,
    TABLE_HASH_BYTES = 16,
    FAR_TABLE = 0x80000000u,    // column table of far pointers
    VIDEO_MEMORY = 0xA0000,
};

constexpr uint32_t FNV32_PRIME = 16777619u;
constexpr uint64_t FNV64_PRIME = 1099511628211ull;

// key 0 marks an empty slot; pixels holds w * h malloc'd bytes, freed by a prune or reset.
struct TexSlot {
    uint64_t key;
    uint16_t w, h;
    uint32_t last_use;
    uint8_t *pixels;
};

struct MemoEntry {
    uint32_t address, table, quick;
    uint16_t w, h;
    uint64_t key;
};

// Linear probing from the key's low bits; STORE_MASK works as a mask only while P3D_TEX_SLOTS is a
// power of two.
static TexSlot store[P3D_TEX_SLOTS];
static uint32_t store_count, store_bytes;
static MemoEntry memo[MEMO_SLOTS];
static uint8_t decode_buf[DECODE_BYTES];

uint32_t fnv1a32(const uint8_t *data, uint32_t size, uint32_t h)
{
    for (uint32_t i = 0; i < size; i++)
        h = (h ^ data[i]) * FNV32_PRIME;
    return h;
}

uint64_t fnv1a64(const uint8_t *data, uint32_t size, uint64_t h)
{
    for (uint32_t i = 0; i < size; i++)
        h = (h ^ data[i]) * FNV64_PRIME;
    return h;
}

// Addresses at or past P3D_MEM_END read as 0.
static uint8_t mem_byte(uint32_t lin) { return lin < P3D_MEM_END ? rd8l(lin) : 0; }

static uint16_t mem_word(uint32_t lin) { return (uint16_t)(mem_byte(lin) | mem_byte(lin + 1) << 8); }

static uint32_t far_ptr(uint32_t lin) { return LIN(mem_word(lin + 2), mem_word(lin)); }

// Returns -1 for a size outside 1..256 or bytes past the memory end. Each row's entry gives a
// source offset word, a first and an end column; columns outside [first, end) stay 0. E.g. first
// 3, end 10, w 8: end becomes 8 and columns 3..7 read address + src + 0..4.
int p3d_decode(uint32_t address, uint32_t column_table, int w, int h, uint8_t *out)
{
    if (w < 1 || w > 256 || h < 1 || h > 256 || address > P3D_MEM_END ||
        (uint64_t)address + (uint64_t)w * (uint64_t)h > P3D_MEM_END)
        return -1;
    if (!column_table) {
        for (int i = 0; i < w * h; i++)
            out[i] = rd8l(address + (uint32_t)i);
        return 0;
    }
    memset(out, 0, (size_t)w * (size_t)h);
    uint32_t table = column_table & ~FAR_TABLE;
    for (int row = 0; row < h; row++) {
        uint32_t entry;
        // With FAR_TABLE the table holds one far pointer per row; otherwise a far base pointer,
        // then a word offset per row from table + 4.
        if (column_table & FAR_TABLE)
            entry = far_ptr(table + 4u * (uint32_t)row);
        else
            entry = far_ptr(table) + mem_word(table + 4u + 2u * (uint32_t)row);
        uint16_t src = mem_word(entry);
        int first = mem_byte(entry + 2), end = mem_byte(entry + 3);
        if (end > w)
            end = w;
        for (int x = first; x < end; x++)
            out[row * w + x] = mem_byte(address + src + (uint32_t)(x - first));
    }
    return 0;
}

static uint32_t quick_hash(uint32_t address, uint32_t column_table, int w, int h)
{
    uint32_t n = (uint32_t)(w * h);
    // About 64 evenly spaced bytes: 4096 pixels give step 64, while anything under 128 gives step
    // 1 and samples every byte.
    uint32_t step = n / QUICK_SAMPLES ? n / QUICK_SAMPLES : 1;
    uint32_t q = FNV32_BASIS;
    for (uint32_t i = 0; i < n; i += step) {
        if (address + i > P3D_MEM_LAST)
            break;
        uint8_t b = rd8l(address + i);
        q = (q ^ b) * FNV32_PRIME;
    }
    uint32_t table = column_table & ~FAR_TABLE;
    uint32_t t = FNV32_BASIS;
    if (column_table && table <= P3D_MEM_LAST)
        for (uint32_t i = 0; i < TABLE_HASH_BYTES && table + i <= P3D_MEM_LAST; i++)
            t = (t ^ rd8l(table + i)) * FNV32_PRIME;
    return q ^ t;
}

// -1 when probing meets an empty slot or has visited every slot.
static int store_find(uint64_t key)
{
    for (uint32_t i = 0, s = (uint32_t)key & STORE_MASK; i < P3D_TEX_SLOTS; i++, s = (s + 1) & STORE_MASK) {
        if (store[s].key == key)
            return (int)s;
        if (!store[s].key)
            return -1;
    }
    return -1;
}

// The key must be absent and a slot free, or the probe loop never ends.
static void store_put(const TexSlot &t)
{
    uint32_t s = (uint32_t)t.key & STORE_MASK;
    while (store[s].key)
        s = (s + 1) & STORE_MASK;
    store[s] = t;
    store_count++;
    store_bytes += (uint32_t)t.w * t.h;
}

// Keeps only the textures used in the last KEEP_FRAMES engine frames.
static void store_prune(void)
{
    // Survivors go back into an emptied table because clearing slots in place would cut later
    // keys' probe chains; the unsigned difference stays right when p3d_world_count wraps.
    static TexSlot kept[P3D_TEX_SLOTS];
    uint32_t n = 0;
    for (TexSlot &t : store) {
        if (!t.key)
            continue;
        if (p3d_world_count - t.last_use <= KEEP_FRAMES)
            kept[n++] = t;
        else
            free(t.pixels);
        t = {};
    }
    store_count = 0;
    store_bytes = 0;
    for (uint32_t i = 0; i < n; i++)
        store_put(kept[i]);
}

// Returns 0 for a bad size or failed decode; force skips the memo lookup and leaves the memo as it
// was.
uint64_t tex_key(uint32_t address, uint32_t column_table, int w, int h, int force)
{
    if (w < 1 || h < 1 || w > 256 || h > 256)
        return 0;
    uint32_t quick = quick_hash(address, column_table, w, h);
    uint32_t m = (address * 0x9E3779B1u ^ column_table * 0x9E37u ^ (uint32_t)w * 31u ^ (uint32_t)h) & MEMO_MASK;
    MemoEntry &me = memo[m];
    // A memo hit whose key was pruned falls through to a full decode.
    if (!force && me.key && me.address == address && me.table == column_table && me.w == w && me.h == h &&
        me.quick == quick) {
        int s = store_find(me.key);
        if (s >= 0) {
            store[s].last_use = p3d_world_count;
            return me.key;
        }
    }
    uint32_t n = (uint32_t)(w * h);
    if (n > DECODE_BYTES || p3d_decode(address, column_table, w, h, decode_buf) < 0)
        return 0;
    // Mixing in the size makes equal bytes at another shape differ; 0 means empty, so it becomes
    // 1.
    uint64_t key = fnv1a64(decode_buf, n, FNV64_BASIS) ^ ((uint64_t)w << 48) ^ ((uint64_t)h << 32);
    if (!key)
        key = 1;
    int s = store_find(key);
    if (s >= 0) {
        store[s].last_use = p3d_world_count;
    } else {
        host_tex_lock();
        if (store_count > PRUNE_COUNT || store_bytes > PRUNE_BYTES)
            store_prune();
        // At STORE_FULL or on a failed malloc nothing is stored, yet the key is returned and
        // memoised, so p3d_tex_get reports it missing.
        if (store_count < STORE_FULL) {
            TexSlot t = {key, (uint16_t)w, (uint16_t)h, p3d_world_count, static_cast<uint8_t *>(malloc(n))};
            if (t.pixels) {
                memcpy(t.pixels, decode_buf, n);
                store_put(t);
            }
        }
        host_tex_unlock();
    }
    if (!force)
        me = {address, column_table, quick, (uint16_t)w, (uint16_t)h, key};
    return key;
}

// On 0 the outputs are untouched; the pixel pointer stays valid until a prune or tex_reset frees
// it.
int p3d_tex_get(uint64_t key, int *w, int *h, const uint8_t **pixels)
{
    if (!key)
        return 0;
    int s = store_find(key);
    if (s < 0)
        return 0;
    *w = store[s].w;
    *h = store[s].h;
    *pixels = store[s].pixels;
    return 1;
}

int p3d_tex_count(void) { return (int)store_count; }

// Forgets every texture (a new machine).
void tex_reset(void)
{
    host_tex_lock();
    for (TexSlot &t : store) {
        // Empty slots hold a null pointer, which free ignores.
        free(t.pixels);
        t = {};
    }
    store_count = 0;
    store_bytes = 0;
    host_tex_unlock();
    memset(memo, 0, sizeof memo);
}
