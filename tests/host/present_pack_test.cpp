// Packing a snapshot against the engine's scene, on made-up frames: the 3D
// test with the ghosting hysteresis, the frame's alpha, the reflection of an
// overlay into the masked HUD rows, and the ambient colours of a frame that
// follows 3D play.
#include "host/present3d.h"
#include "host/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t OPAQUE = 0xFF000000u;

struct SceneFree {
    void operator()(Scene *s) const { free(s); }
};
using ScenePtr = std::unique_ptr<Scene, SceneFree>;

// A scene of the given view whose world image is all colour 0, with no
// weapon.
ScenePtr make_scene(int x0, int y0, int x1, int y1)
{
    ScenePtr sc((Scene *)calloc(1, sizeof(Scene)));
    sc->x0 = x0;
    sc->y0 = y0;
    sc->x1 = x1;
    sc->y1 = y1;
    sc->weapon_x0 = sc->weapon_y0 = 9999;
    sc->weapon_x1 = sc->weapon_y1 = -9999;
    return sc;
}

// The 3D test over a 10 x 10 view: d pixels differ from the world, of which
// `explained` carry the overwritten flag, and `masked` pixels of the view
// are covered by the mask.
int classify(int d, int explained, int masked, int stale, int ghosting)
{
    ScenePtr sc = make_scene(0, 0, 10, 10);
    std::vector<uint8_t> idx(100, 0), mask(100, 0);
    for (int i = 0; i < d; i++)
        idx[(size_t)i] = 7;
    for (int i = 0; i < explained; i++)
        sc->overwritten[i] = 1;
    for (int i = 0; i < masked; i++)
        mask[99 - (size_t)i] = 1;
    return present3d_classify(idx.data(), 10, sc.get(), masked ? mask.data() : nullptr, stale, ghosting);
}

TEST(PresentPack, TheThreeDTestAndTheGhostingHysteresis)
{
    const struct {
        int d, explained, masked, stale, ghosting, want;
    } cases[] = {
        // Switched on only above 15 % unexplained ...
        {15, 0, 0, 0, 0, 0},
        {16, 0, 0, 0, 0, 1},
        // ... and off again only below 5 %.
        {5, 0, 0, 0, 1, 1},
        {4, 0, 0, 0, 1, 0},
        {14, 0, 0, 0, 1, 1},
        // Overwritten pixels are explained by what the game drew last.
        {30, 20, 0, 0, 0, 0},
        // Masked pixels count neither way: 8 of 50 is 16 %.
        {8, 0, 50, 0, 0, 1},
        // A stopped engine: 5 % or more unexplained is no 3D view at all;
        // less turns ghosting off.
        {5, 0, 0, 1, 0, -1},
        {4, 0, 0, 1, 1, 0},
        {0, 0, 0, 1, 1, 0},
        // A view all masked: no 3D view once stale, else ghosting stays.
        {0, 0, 100, 1, 0, -1},
        {0, 0, 100, 0, 1, 1},
        {0, 0, 100, 0, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(classify(c.d, c.explained, c.masked, c.stale, c.ghosting), c.want)
            << "d " << c.d << " explained " << c.explained << " masked " << c.masked << " stale " << c.stale
            << " ghosting " << c.ghosting;
}

// A 12 x 10 frame whose view is columns 1..10 and rows 1..8.
struct SmallFrame {
    static constexpr int W = 12, H = 10;
    ScenePtr sc = make_scene(1, 1, 11, 9);
    std::vector<uint8_t> idx = std::vector<uint8_t>(W * H, 0);
    std::vector<uint32_t> rgba = std::vector<uint32_t>(W * H, 0);

    SmallFrame()
    {
        for (int i = 0; i < W * H; i++)
            rgba[(size_t)i] = OPAQUE | (uint32_t)i;
    }
    int plane(int x, int y) const { return (y - sc->y0) * (sc->x1 - sc->x0) + (x - sc->x0); }
    bool opaque(int x, int y) const { return (rgba[(size_t)(y * W + x)] & OPAQUE) != 0; }
};

TEST(PresentPack, AlphaShowsTheWorldThroughAndKeepsWhatCrossesTheWeapon)
{
    SmallFrame f;
    f.idx[2 * SmallFrame::W + 3] = 9;           // drawn over the world
    f.sc->overwritten[f.plane(4, 2)] = 1;       // written after the world
    // The weapon box (4..6, 5..6): a message line crosses row 5 from one
    // side of it to the other; row 6 has an overlay on its left side only.
    f.sc->weapon_x0 = 4;
    f.sc->weapon_y0 = 5;
    f.sc->weapon_x1 = 6;
    f.sc->weapon_y1 = 6;
    for (int x = 3; x <= 7; x++)
        f.idx[5 * SmallFrame::W + x] = 9;
    f.idx[6 * SmallFrame::W + 3] = 9;
    f.idx[6 * SmallFrame::W + 5] = 9;
    int opaque = present3d_alpha(f.rgba.data(), f.idx.data(), SmallFrame::W, f.sc.get(), nullptr, 0);
    EXPECT_TRUE(f.opaque(3, 2));
    EXPECT_TRUE(f.opaque(4, 2));
    EXPECT_FALSE(f.opaque(5, 2));
    for (int x = 3; x <= 7; x++)
        EXPECT_TRUE(f.opaque(x, 5)) << x;
    EXPECT_TRUE(f.opaque(3, 6));
    EXPECT_FALSE(f.opaque(5, 6));               // inside the box, its row not crossed
    EXPECT_TRUE(f.opaque(0, 0));                // outside the view
    EXPECT_TRUE(f.opaque(11, 9));
    EXPECT_EQ(opaque, 2 + 5 + 1);

    // While ghosting, differing pixels are the fade: only overwritten ones stay.
    SmallFrame g;
    g.idx[2 * SmallFrame::W + 3] = 9;
    g.sc->overwritten[g.plane(4, 2)] = 1;
    EXPECT_EQ(present3d_alpha(g.rgba.data(), g.idx.data(), SmallFrame::W, g.sc.get(), nullptr, 1), 1);
    EXPECT_FALSE(g.opaque(3, 2));
    EXPECT_TRUE(g.opaque(4, 2));
}

TEST(PresentPack, AnOverlayIsReflectedIntoTheMaskedRowsAtTheViewsBottom)
{
    SmallFrame f;
    std::vector<uint8_t> mask(80, 0);
    // The view's last three rows (6..8) are masked in columns 2..4; column 5
    // only from row 8; column 6 not at the bottom.
    for (int x = 2; x <= 4; x++)
        for (int y = 6; y <= 8; y++)
            mask[(size_t)f.plane(x, y)] = 1;
    mask[(size_t)f.plane(5, 8)] = 1;
    mask[(size_t)f.plane(6, 7)] = 1;
    // Transparent pixels: column 3's row 5 (above the mask), column 2's row 4.
    f.rgba[5 * SmallFrame::W + 3] &= ~OPAQUE;
    f.rgba[4 * SmallFrame::W + 2] &= ~OPAQUE;
    std::vector<uint32_t> before = f.rgba;
    present3d_reflect(f.rgba.data(), SmallFrame::W, SmallFrame::H, f.sc.get(), mask.data());
    auto was = [&](int x, int y) { return before[(size_t)(y * SmallFrame::W + x)]; };
    auto now = [&](int x, int y) { return f.rgba[(size_t)(y * SmallFrame::W + x)]; };
    // Column 2: row 5 opaque; rows 6, 7, 8 take rows 5, 4 (transparent: row 5 again), 3.
    EXPECT_EQ(now(2, 6), was(2, 5));
    EXPECT_EQ(now(2, 7), was(2, 5));
    EXPECT_EQ(now(2, 8), was(2, 3));
    // Column 3: the first unmasked row is transparent; nothing changes.
    for (int y = 6; y <= 8; y++)
        EXPECT_EQ(now(3, y), was(3, y)) << y;
    // Column 4: rows 6..8 mirror rows 5, 4, 3.
    EXPECT_EQ(now(4, 6), was(4, 5));
    EXPECT_EQ(now(4, 7), was(4, 4));
    EXPECT_EQ(now(4, 8), was(4, 3));
    // Column 5: only the bottom row, from row 7.
    EXPECT_EQ(now(5, 8), was(5, 7));
    EXPECT_EQ(now(5, 7), was(5, 7));
    // Column 6: its bottom pixel is not masked.
    EXPECT_EQ(now(6, 7), was(6, 7));
    EXPECT_EQ(now(6, 8), was(6, 8));
    // Reflection never goes above the view: a view of two rows, both masked
    // but the top one, repeats row 1.
    mask.assign(80, 0);
    for (int y = 2; y <= 8; y++)
        mask[(size_t)f.plane(7, y)] = 1;
    before = f.rgba;
    present3d_reflect(f.rgba.data(), SmallFrame::W, SmallFrame::H, f.sc.get(), mask.data());
    EXPECT_EQ(now(7, 2), was(7, 1));
    EXPECT_EQ(now(7, 3), was(7, 1));
    EXPECT_EQ(now(7, 8), was(7, 1));
    EXPECT_EQ(now(7, 0), was(7, 0));
}

// A 320 x 200 snapshot whose pixels are one colour (R only) per region.
struct Screen {
    static constexpr int W = 320, H = 200;
    Snap snap = {};
    std::vector<uint32_t> px = std::vector<uint32_t>((size_t)SNAP_MAX_W * SNAP_MAX_H, 0);
    std::vector<uint8_t> idx = std::vector<uint8_t>((size_t)SNAP_MAX_W * SNAP_MAX_H, 0);

    Screen(int w = W, int h = H)
    {
        snap.pixels = px.data();
        snap.width = w;
        snap.height = h;
    }
    void fill(int x0, int y0, int x1, int y1, uint8_t index, uint8_t red)
    {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                idx[(size_t)(y * snap.width + x)] = index;
                px[(size_t)(y * snap.width + x)] = OPAQUE | red;
            }
    }
    uint32_t amb(int i, int j) const { return snap.amb[j * AMB_COLS + i]; }
};

class PresentAmbient : public ::testing::Test {
protected:
    ScenePtr sc = make_scene(0, 0, 320, 126);

    void SetUp() override { present3d_hud_forget(); }
    void TearDown() override { present3d_hud_forget(); }

    // The HUD of 3D play: the view, a grey panel below it.
    Screen play() const
    {
        Screen s;
        s.fill(0, 0, 320, 126, 1, 10);
        s.fill(0, 126, 320, 200, 8, 85);
        return s;
    }
};

TEST_F(PresentAmbient, AFrameThatKeepsTheHudTakesItsViewsColours)
{
    Screen p = play();
    present3d_hud_ref(p.idx.data(), Screen::W, Screen::H, sc.get(), 5);
    // A pause box over the view; 60 % of the HUD unchanged exactly.
    Screen s = play();
    s.fill(0, 0, 160, 126, 13, 200);
    s.fill(160, 0, 320, 126, 2, 100);
    const int hud = 320 * 74, changed = hud * 2 / 5;
    for (int i = 0; i < changed; i++)
        s.idx[126 * 320 + (size_t)i] = 4;
    present3d_ambient(&s.snap, s.idx.data());
    ASSERT_EQ(s.snap.amb_ok, 1);
    EXPECT_EQ(s.snap.amb_layout, 1);
    EXPECT_EQ(s.snap.amb_x0, 0);
    EXPECT_EQ(s.snap.amb_y0, 0);
    EXPECT_EQ(s.snap.amb_x1, 320);
    EXPECT_EQ(s.snap.amb_y1, 126);
    // The cells cover the view only: 2/5 of the left and right colours.
    for (int j = 0; j < AMB_ROWS; j++) {
        EXPECT_EQ(s.amb(0, j), OPAQUE | 80u) << j;
        EXPECT_EQ(s.amb(15, j), OPAQUE | 40u) << j;
    }
    // One pixel more changed: fewer than 60 % kept, the whole frame counts.
    s.idx[126 * 320 + (size_t)changed] = 4;
    present3d_ambient(&s.snap, s.idx.data());
    EXPECT_EQ(s.snap.amb_layout, 0);
    EXPECT_EQ(s.amb(0, 0), OPAQUE | 80u);
    EXPECT_EQ(s.amb(0, 11), OPAQUE | 34u);      // the grey panel, 85 x 2 / 5
    // A cell of mixed pixels is averaged: cell row 7 of the whole frame is
    // rows 116..132, ten rows of 200 and seven of 85.
    uint32_t mixed = (uint32_t)((10 * 20 * 200 + 7 * 20 * 85) * 2 / (17 * 20 * 5));
    EXPECT_EQ(s.amb(0, 7), OPAQUE | mixed);
}

TEST_F(PresentAmbient, WithoutAHudToCompareTheWholeFrameCounts)
{
    // No 3D frame seen yet.
    Screen s = play();
    present3d_ambient(&s.snap, s.idx.data());
    EXPECT_EQ(s.snap.amb_ok, 1);
    EXPECT_EQ(s.snap.amb_layout, 0);
    EXPECT_EQ(s.amb(5, 11), OPAQUE | 34u);
    // A frame of another size is never compared with the HUD.
    Screen p = play();
    present3d_hud_ref(p.idx.data(), Screen::W, Screen::H, sc.get(), 5);
    Screen big(640, 200);
    big.fill(0, 0, 640, 200, 3, 50);
    present3d_ambient(&big.snap, big.idx.data());
    EXPECT_EQ(big.snap.amb_layout, 0);
    EXPECT_EQ(big.amb(15, 11), OPAQUE | 20u);
    // The HUD is taken once per engine frame: a later frame of the same
    // engine frame does not replace it.
    Screen other = play();
    other.fill(0, 126, 320, 200, 9, 0);
    present3d_hud_ref(other.idx.data(), Screen::W, Screen::H, sc.get(), 5);
    Screen again = play();
    again.fill(0, 0, 320, 126, 13, 200);
    present3d_ambient(&again.snap, again.idx.data());
    EXPECT_EQ(again.snap.amb_layout, 1);
    present3d_hud_ref(other.idx.data(), Screen::W, Screen::H, sc.get(), 6);
    present3d_ambient(&again.snap, again.idx.data());
    EXPECT_EQ(again.snap.amb_layout, 0);
}

} // namespace
