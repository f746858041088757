// The Iron Ledger floor: the engine draws its floor and ceiling as flat
// colours, so the floor that the renderer draws is rebuilt from the walls of
// the engine's object list: the walls are drawn into a grid of 25-unit cells,
// the cells reachable from the camera are filled, and the filled area becomes
// rectangles at the height where most walls stand.
#include "p3d/p3d_state.h"

#include "machine/cpu.h"

#include <cmath>
#include <cstdlib>
#include <vector>

// Side of one grid cell in world units; cell_of divides by it, and the rectangle corners multiply
// by it.
constexpr int CELL = 25;
constexpr double NO_RECT_FLOOR_Z = 200;

enum {
    GRID_MARGIN = 100,
    GRID_EXTRA = 5,
    GRID_MAX = 4091,
    MAX_NODES = 4000,
    MAX_WALLS = 2048,
    MAX_HEIGHTS = 64,
    END_OF_LIST = 0xFFFF,
    PASSABLE = 0x1000,
    REBUILD_DISTANCE = 200,
    EXTRA_TABLE_A = 0, EXTRA_TABLE_B, EXTRA_HEAD, EXTRA_ADD, EXTRA_SEG,
};

constexpr double TWO_PI = 6.283185307179586;

// A wall segment from (x0,y0) to (x1,y1), spanning bottom..top in height. Only solid walls
// (PASSABLE flag clear) block cells and count toward the heights.
struct Wall {
    double x0, y0, x1, y1, top, bottom;
    int solid;
};

static std::vector<Wall> walls;
static std::vector<float> map_rects;
// State kept between frames. ledger_floor rebuilds when the key from read_walls differs from key.
// failed, fail_x and fail_y record where the last build gave no floor. marked, with its size and
// origin, is the last built grid that camera_on_map tests.
static struct {
    uint32_t key;
    int built, failed;
    double floor_z, ceil_z;
    int fail_x, fail_y;
    int grid_w, grid_h;
    int origin_x, origin_y;
    std::vector<uint8_t> marked;
} fl = {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};

// Reads at or past P3D_MEM_END give 0 instead of touching memory.
static uint16_t word(uint32_t lin) { return lin + 1 < P3D_MEM_END ? rd16l(lin) : 0; }

// A far pointer is stored as an offset word followed by a segment word; LIN combines them.
static uint32_t far_at(uint32_t lin) { return LIN(word(lin + 2), word(lin)); }

static uint16_t data_word(int extra) { return rd16(p3d.dseg, p3d.ledger_extra[extra]); }

static void read_walls(uint32_t *key)
{
    walls.clear();
    uint32_t table_a = far_at(LIN(p3d.dseg, p3d.ledger_extra[EXTRA_TABLE_A]));
    uint32_t table_b = far_at(LIN(p3d.dseg, p3d.ledger_extra[EXTRA_TABLE_B]));
    uint16_t head = data_word(EXTRA_HEAD), add = data_word(EXTRA_ADD), seg = data_word(EXTRA_SEG);
    uint16_t node = head;
    // Follows the next-node word at the start of each node until END_OF_LIST. MAX_NODES caps the
    // walk so a looping list still ends.
    for (int n = 0; n < MAX_NODES && node != END_OF_LIST; n++) {
        // Node address is seg times 16 plus node plus add. For example, seg 0x1000, node 0x20 and
        // add 4 give 0x10024.
        uint32_t a = ((uint32_t)seg << 4) + node + add;
        uint16_t flags = word(a + 2), type = word(a + 4);
        // Only nodes with nonzero flags and a type below 256, or a high byte of 5, become walls.
        // The type picks table_a or table_b, and its low byte indexes that table's 4-byte far
        // pointers.
        if (flags && walls.size() < MAX_WALLS && (type < 256 || type >> 8 == 5)) {
            uint32_t shape = far_at((type < 256 ? table_a : table_b) + 4u * (type & 0xFF));
            double w = (int16_t)word(shape + 4), h = (int16_t)word(shape + 6);
            double x = (int16_t)word(a + 6), y = (int16_t)word(a + 8), z = (int16_t)word(a + 10);
            // The 16-bit angle spans one full turn, so 16384 gives pi/2.
            double ang = word(a + 12) * TWO_PI / 65536.0;
            double sx = std::sin(ang) * w / 2, cy = std::cos(ang) * w / 2;
            // Endpoints are the centre plus and minus half the width along (sin, cos). With angle
            // 0 and width 50 at (100,100), the wall runs (100,75) to (100,125), with height z
            // minus h/2 up to z plus h/2.
            walls.push_back({x - sx, y - cy, x + sx, y + cy, z - h / 2, z + h / 2, !(flags & PASSABLE)});
        }
        node = word(a);
    }
    // The key mixes the wall count with a hash of where the list lives. Moving walls without
    // changing their count leaves the key the same.
    uint8_t id[6] = {(uint8_t)seg, (uint8_t)(seg >> 8), (uint8_t)add, (uint8_t)(add >> 8), (uint8_t)head,
                     (uint8_t)(head >> 8)};
    *key = (uint32_t)walls.size() ^ fnv1a32(id, sizeof id, FNV32_BASIS);
}

static int cell_of(double v, int origin) { return (int)std::floor((v - origin) / CELL); }

// Rebuilds the map from the walls and the camera; 0 when there is no floor.
static int build_floor(int cam_x, int cam_y)
{
    fl.built = 0;
    map_rects.clear();
    // The bounding box starts at the camera, so the camera point always lies inside it.
    double lo_x = cam_x, lo_y = cam_y, hi_x = cam_x, hi_y = cam_y;
    for (const Wall &w : walls) {
        lo_x = std::min(lo_x, std::min(w.x0, w.x1));
        lo_y = std::min(lo_y, std::min(w.y0, w.y1));
        hi_x = std::max(hi_x, std::max(w.x0, w.x1));
        hi_y = std::max(hi_y, std::max(w.y0, w.y1));
    }
    // The origin sits GRID_MARGIN below the lowest point, and GRID_EXTRA cells pad the high side.
    // For example, lo_x 0 and hi_x 500 give ox -100, qx 24 and gw 29.
    int ox = (int)std::floor(lo_x) - GRID_MARGIN, oy = (int)std::floor(lo_y) - GRID_MARGIN;
    int qx = ((int)std::floor(hi_x) - ox) / CELL, qy = ((int)std::floor(hi_y) - oy) / CELL;
    if (qx > GRID_MAX || qy > GRID_MAX)
        return 0;
    int gw = qx + GRID_EXTRA, gh = qy + GRID_EXTRA;
    std::vector<uint8_t> blocked((size_t)gw * gh), reached((size_t)gw * gh);
    for (const Wall &w : walls) {
        if (!w.solid)
            continue;
        double dx = w.x1 - w.x0, dy = w.y1 - w.y0;
        // Four samples per cell length of the longer axis, plus 2 so both endpoints are hit. For
        // example, dx 100 gives 18 samples with t stepping by 1/17.
        int samples = (int)(std::max(std::fabs(dx), std::fabs(dy)) * 4 / CELL) + 2;
        for (int k = 0; k < samples; k++) {
            double t = (double)k / (samples - 1);
            int cx = cell_of(w.x0 + dx * t, ox), cy = cell_of(w.y0 + dy * t, oy);
            if (cx >= 0 && cy >= 0 && cx < gw && cy < gh)
                blocked[(size_t)cy * gw + cx] = 1;
        }
    }
    int sx = cell_of(cam_x, ox), sy = cell_of(cam_y, oy);
    // A camera outside the grid or inside a blocked cell yields no floor.
    if (sx < 0 || sy < 0 || sx >= gw || sy >= gh || blocked[(size_t)sy * gw + sx])
        return 0;
    // Depth-first flood fill from the camera cell through unblocked 4-neighbours.
    std::vector<int> stack{sy * gw + sx};
    reached[(size_t)sy * gw + sx] = 1;
    while (!stack.empty()) {
        int c = stack.back();
        stack.pop_back();
        int x = c % gw, y = c / gw;
        // This check runs before neighbours are taken, so every index in next stays inside the
        // grid.
        if (x == 0 || y == 0 || x == gw - 1 || y == gh - 1)
            return 0;       // open: the walls do not close the area
        const int next[4] = {c - 1, c + 1, c - gw, c + gw};
        for (int nc : next)
            if (!reached[(size_t)nc] && !blocked[(size_t)nc]) {
                reached[(size_t)nc] = 1;
                stack.push_back(nc);
            }
    }
    fl.marked.assign((size_t)gw * gh, 0);
    for (int y = 1; y < gh - 1; y++)
        for (int x = 1; x < gw - 1; x++) {
            size_t c = (size_t)y * gw + x;
            // Blocked cells next to reached ones are kept, so the floor extends under the walls.
            // Border cells are never marked.
            if (reached[c] || (blocked[c] && (reached[c - 1] || reached[c + 1] || reached[c - gw] || reached[c + gw])))
                fl.marked[c] = 1;
        }
    // Runs of marked cells, merged with the rectangle above of the same columns.
    struct Run {
        int x0, x1, y0, y1;
    };
    std::vector<Run> rects, open_runs;
    // Each run covers columns [x0,x1) of one row. A run extends an open rectangle with the same
    // columns that ended at this row; open rectangles not extended are closed. Setting x0 to -1
    // marks an open rectangle as consumed.
    for (int y = 0; y < gh; y++) {
        std::vector<Run> row;
        for (int x = 0; x < gw;) {
            if (!fl.marked[(size_t)y * gw + x]) {
                x++;
                continue;
            }
            int x0 = x;
            while (x < gw && fl.marked[(size_t)y * gw + x])
                x++;
            row.push_back({x0, x, y, y + 1});
        }
        std::vector<Run> still;
        for (Run &r : row) {
            int merged = 0;
            for (Run &o : open_runs)
                if (o.x0 == r.x0 && o.x1 == r.x1 && o.y1 == y) {
                    o.y1 = y + 1;
                    still.push_back(o);
                    o.x0 = -1;
                    merged = 1;
                    break;
                }
            if (!merged)
                still.push_back(r);
        }
        for (const Run &o : open_runs)
            if (o.x0 >= 0)
                rects.push_back(o);
        open_runs = still;
    }
    for (const Run &o : open_runs)
        rects.push_back(o);
    for (const Run &r : rects) {
        // Four floats per rectangle; output stops at P3D_MAX_RECTS rectangles.
        if (map_rects.size() / 4 >= P3D_MAX_RECTS)
            break;
        // Cell indices become world corners as origin plus index times CELL. The x1 and y1 bounds
        // are exclusive, so they give the far edges.
        map_rects.insert(map_rects.end(), {(float)(ox + r.x0 * CELL), (float)(oy + r.y0 * CELL),
                                           (float)(ox + r.x1 * CELL), (float)(oy + r.y1 * CELL)});
    }
    // Heights: the most frequent bottom of the solid walls, the lowest top with it.
    double heights[MAX_HEIGHTS];
    int counts[MAX_HEIGHTS], nh = 0;
    for (const Wall &w : walls) {
        if (!w.solid)
            continue;
        int k = 0;
        // Bottoms are matched by exact equality. Once 64 distinct values are held, walls with new
        // bottoms are skipped.
        while (k < nh && heights[k] != w.bottom)
            k++;
        if (k == nh) {
            if (nh == MAX_HEIGHTS)
                continue;
            heights[nh] = w.bottom;
            counts[nh++] = 0;
        }
        counts[k]++;
    }
    int best = 0;
    // On ties the bottom seen first wins.
    for (int k = 1; k < nh; k++)
        if (counts[k] > counts[best])
            best = k;
    fl.floor_z = nh ? heights[best] : NO_RECT_FLOOR_Z;
    fl.ceil_z = fl.floor_z;
    // first lets the first matching wall set ceil_z even when its top lies above floor_z. Later
    // walls only lower it.
    int first = 1;
    for (const Wall &w : walls)
        if (w.solid && w.bottom == fl.floor_z && (first || w.top < fl.ceil_z)) {
            fl.ceil_z = w.top;
            first = 0;
        }
    fl.grid_w = gw;
    fl.grid_h = gh;
    fl.origin_x = ox;
    fl.origin_y = oy;
    fl.built = 1;
    dbg("p3d: floor built: %dx%d cells, %d rectangles, floor %d ceiling %d\n", gw, gh, (int)(map_rects.size() / 4),
        (int)fl.floor_z, (int)fl.ceil_z);
    return 1;
}

static int camera_on_map(int x, int y)
{
    // The grid must be built and the camera's cell marked; otherwise ledger_floor considers a
    // rebuild.
    if (!fl.built)
        return 0;
    int cx = cell_of(x, fl.origin_x), cy = cell_of(y, fl.origin_y);
    return cx >= 0 && cy >= 0 && cx < fl.grid_w && cy < fl.grid_h && fl.marked[(size_t)cy * fl.grid_w + cx];
}

// Whether every pixel of rows r0..r1 (view rows) in the middle half of the
// columns equals the one at (w / 2, r0).
static int uniform_rows(const Scene &s, int r0, int r1, uint8_t *colour)
{
    // page_before holds w pixels per row, with rows counted from y0. The column bound works out to
    // 3w/4, so w 320 checks x 80 to 239.
    int w = s.x1 - s.x0, h = s.y1 - s.y0;
    // An empty or out-of-range row span counts as not uniform.
    if (r0 < 0 || r1 >= h || r0 > r1)
        return 0;
    uint8_t c = s.page_before[r0 * w + w / 2];
    for (int y = r0; y <= r1; y++)
        for (int x = w / 4; x < w / 4 + (3 * w / 4 - w / 4); x++)
            if (s.page_before[y * w + x] != c)
                return 0;
    *colour = c;
    return 1;
}

void ledger_floor(Scene &s)
{
    uint32_t key;
    read_walls(&key);
    // A failed build stores the camera position for the distance rule below.
    auto rebuild = [&] {
        fl.failed = !build_floor(s.cam_x, s.cam_y);
        if (fl.failed) {
            fl.fail_x = s.cam_x;
            fl.fail_y = s.cam_y;
        }
    };
    if (key != fl.key) {
        fl.key = key;
        rebuild();
    } else if (!camera_on_map(s.cam_x, s.cam_y)) {
        // After a failure, the floor is rebuilt only once the camera has moved more than
        // REBUILD_DISTANCE (x plus y distance) from the failure point. From (0,0), (150,40) gives
        // 190 and no rebuild, while (150,60) gives 210 and a rebuild.
        if (!fl.failed || std::abs(s.cam_x - fl.fail_x) + std::abs(s.cam_y - fl.fail_y) > REBUILD_DISTANCE)
            rebuild();
    }
    // h counts rows from the top of the view to cy. The ceiling is checked only when h is at least
    // 12, from row 3 to h-9.
    int h = s.cy - s.y0, rows = s.y1 - s.y0;
    s.floor_uniform = uniform_rows(s, h + 8, rows - 4, &s.floor_colour);
    s.ceil_uniform = h - 8 > 3 && uniform_rows(s, 3, h - 9, &s.ceil_colour);
    s.rect_count = 0;
    // Rectangles are handed on only when a floor exists and the view shows a flat floor or
    // ceiling, or has_ground is set.
    if (fl.built && (s.floor_uniform || s.ceil_uniform || s.has_ground)) {
        s.rect_count = (int32_t)(map_rects.size() / 4);
        std::copy(map_rects.begin(), map_rects.end(), s.rects);
        s.plane_floor_z = (float)fl.floor_z;
        s.plane_ceil_z = (float)fl.ceil_z;
    }
    if (!s.rect_count)
        s.plane_floor_z = NO_RECT_FLOOR_Z;
}

void ledger_floor_reset(void)
{
    // The key returns to its initial value, and clearing failed lets the next ledger_floor rebuild
    // without the distance rule. marked stays, but built being 0 makes camera_on_map fail.
    fl.key = 0xFFFFFFFFu;
    fl.built = fl.failed = 0;
    walls.clear();
    map_rects.clear();
}
