// Laying HUD cards out over the window in the HUD-less modes.
#include "host/hud.h"

#include <gtest/gtest.h>

namespace {

TEST(HudLayout, AtScaleOneInAFourThirdsWindowCardsKeepTheirFrameSize)
{
    // 640 x 480: one frame pixel is 2 x 2.4 window pixels.
    HudCard cards[] = {{10, 150, 60, 190, 0, 0}, {20, 10, 50, 30, 0, 0}, {280, 20, 310, 40, 1, 0}};
    HudPlace places[HUD_MAX_CARDS];
    int order[HUD_MAX_CARDS];
    ASSERT_EQ(hud_layout(cards, 3, 1, 1.0f, 640, 480, places, order), 3);
    EXPECT_FLOAT_EQ(places[0].w, 100);
    EXPECT_FLOAT_EQ(places[0].h, 96);
    // A lower-half card ending above row 199 sits on the bottom, raised by 2 rows.
    EXPECT_FLOAT_EQ(places[0].x, 20);
    EXPECT_FLOAT_EQ(places[0].y, 480 - 96 - 4.8f);
    // An upper-half card keeps its place; a right-anchored one its distance from the right edge.
    EXPECT_FLOAT_EQ(places[1].x, 40);
    EXPECT_FLOAT_EQ(places[1].y, 24);
    EXPECT_FLOAT_EQ(places[2].x, 640 - 40 * 2);
}

TEST(HudLayout, FrozenOnlyCardsComeLastAndAloneInModeNone)
{
    HudCard cards[] = {{0, 180, 320, 200, 0, 1}, {10, 150, 60, 190, 0, 0}};
    HudPlace places[HUD_MAX_CARDS];
    int order[HUD_MAX_CARDS];
    ASSERT_EQ(hud_layout(cards, 2, 1, 1.0f, 640, 480, places, order), 2);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 0);
    // The stacked card moves up by the frozen card's height and one more row.
    EXPECT_FLOAT_EQ(places[0].y, 480 - 96 - 4.8f - (48 + 2.4f));
    ASSERT_EQ(hud_layout(cards, 2, 2, 1.0f, 640, 480, places, order), 1);
    EXPECT_EQ(order[0], 0);
    EXPECT_FLOAT_EQ(places[0].y, 480 - 48);
}

TEST(HudLayout, LeftCardsStackAndStartANewRowPastThreeTenths)
{
    // Three cards 40 columns wide at the bottom left: 80 window pixels each
    // at scale 1 in 640 x 480; a row holds what ends before 192.
    HudCard cards[] = {{0, 170, 40, 200, 0, 0}, {0, 170, 40, 200, 0, 0}, {0, 170, 40, 200, 0, 0}};
    HudPlace places[HUD_MAX_CARDS];
    int order[HUD_MAX_CARDS];
    ASSERT_EQ(hud_layout(cards, 3, 1, 1.0f, 640, 480, places, order), 3);
    EXPECT_FLOAT_EQ(places[0].x, 4);
    EXPECT_FLOAT_EQ(places[1].x, 4 + 80 + 6);
    EXPECT_FLOAT_EQ(places[1].y, places[0].y);
    // The third would end at 260 > 192: a new row above the first.
    EXPECT_FLOAT_EQ(places[2].x, 4);
    EXPECT_FLOAT_EQ(places[2].y, places[0].y - 7.2f - 72);
}

} // namespace
