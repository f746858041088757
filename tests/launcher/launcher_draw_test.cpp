// The launcher's screen as text cells (rows, columns, characters and
// colours of the layout) and as pixels of the BIOS 8x16 font.
#include "launcher_fixture.h"

#include "bios/font.h"

#include <cstring>
#include <vector>

namespace {

// The game list has four games. delta is marked adult, so it only appears when show_adult is set,
// and it names the same folder as alpha. long has a title over forty characters, to test
// truncation in the list, and a note that needs more than two wrapped lines.
const char games[] =
    "[game alpha]\ntitle=Alpha Quest\nauthor=Zed\nyear=1997\nfolder=alpha\nnote=A short note.\n"
    "[game gamma]\ntitle=Gamma\n"
    "[game delta]\ntitle=Delta Night\nadult=1\nfolder=alpha\n"
    "[game long]\ntitle=A very long title that goes on and on past forty characters\n"
    "note=" "The note of this game is long enough to be wrapped onto a second line and then cut at its end "
    "because only two lines are shown.\n";

// One expected run of text: the row and column of its first cell, its characters, and the
// attribute byte its non-space cells must carry.
struct Text {
    int row, col;
    const char *text;
    uint8_t attr;
};

// Checks the characters of each run in one comparison, then checks the attribute cell by cell.
// Spaces are skipped, so a run such as "= / -" can be written as one entry even though the
// attributes of its gaps are not checked.
void expect_texts(const std::vector<Text> &texts)
{
    for (const Text &t : texts) {
        int n = (int)strlen(t.text);
        EXPECT_EQ(LauncherTest::row_text(t.row, t.col, n), t.text) << "row " << t.row << " col " << t.col;
        for (int i = 0; i < n; i++) {
            if (t.text[i] == ' ')
                continue;
            // launcher_cell packs the character in the low byte and the attribute in the high
            // byte, the same split the fixture's ch and attr use.
            EXPECT_EQ((int)(launcher_cell(t.row, t.col + i) >> 8), (int)t.attr)
                << "row " << t.row << " col " << t.col + i << " " << t.text;
        }
    }
}

// The list is sorted by title, so the long title comes first. With show_adult unset, the adult
// game Delta Night is hidden and the count frame reads " 3 games ". Alpha is selected, and its
// folder is made first, so row 4 gets the check mark.
TEST_F(LauncherTest, MainScreenLayout)
{
    make_dir(exe + "alpha");
    start(games, "selected=alpha\n");
    // The list, sorted by name: "A very long ...", "Alpha Quest", "Gamma".
    expect_texts({
        {0, 1, "Halverd", ATTR_BAR_NAME},
        {0, 9, "v0.2", ATTR_BAR},
        {0, 15, "halverd.example.org", ATTR_LINK},
        {2, 3, " Games ", ATTR_FRAME_TITLE},
        {27, 3, " 3 games ", ATTR_FRAME_TITLE},
        {3, 5, "A very long title that goes on and on ..", ATTR_LIST},
        {4, 5, "Alpha Quest", ATTR_LIST_SEL},
        {5, 5, "Gamma", ATTR_LIST},
        {2, 51, " Game ", ATTR_FRAME_TITLE},
        {3, 51, "Alpha Quest", ATTR_GAME_TITLE},
        {5, 51, "Author:", ATTR_LABEL},
        {5, 59, "Zed", ATTR_VALUE},
        {6, 51, "Year:", ATTR_LABEL},
        {6, 59, "1997", ATTR_VALUE},
        {7, 51, "A short note.", ATTR_NOTE},
        {9, 51, "Keys", ATTR_LABEL},
        {10, 51, "= / -", ATTR_KEY},
        {10, 62, "less / more HUD", ATTR_NOTE},
        {11, 51, "Alt+Enter", ATTR_KEY},
        {11, 62, "fullscreen", ATTR_NOTE},
        {12, 62, "modern controls on/off", ATTR_NOTE},
        {13, 51, "Alt+F8/F9", ATTR_KEY},
        {13, 62, "widescreen / OpenGL view", ATTR_NOTE},
        {14, 62, "frame rates", ATTR_NOTE},
        {15, 62, "capture the mouse", ATTR_NOTE},
        {16, 62, "smooth textures", ATTR_NOTE},
        {17, 51, "Alt+key", ATTR_KEY},
        {17, 62, "the key itself, not what it is bound to", ATTR_NOTE},
        {18, 51, "Game data folder:", ATTR_LABEL},
        {19, 97, "...", ATTR_BUTTON},
        {21, 51, " [ ] Maximized", ATTR_CHECKBOX},
        {22, 51, " [ ] Fullscreen", ATTR_CHECKBOX},
        {21, 75, "Engine", ATTR_LABEL},
        {22, 75, "Mouse", ATTR_LABEL},
        {23, 75, "Volume", ATTR_LABEL},
        {21, 95, "17.5fps", ATTR_VALUE},
        {22, 95, "1.00x", ATTR_VALUE},
        {23, 95, "100%", ATTR_VALUE},
        {25, 51, " Controls ", ATTR_BUTTON},
        {25, 64, " Save ", ATTR_BUTTON},
        {25, 73, " Play ", ATTR_BUTTON},
        {29, 1, "Enter", ATTR_BAR_KEY},
        {29, 7, "Play", ATTR_BAR},
        {29, 14, "Tab", ATTR_BAR_KEY},
        {29, 18, "Folder", ATTR_BAR},
        {29, 27, "F2", ATTR_BAR_KEY},
        {29, 30, "Controls", ATTR_BAR},
        {29, 41, "F3", ATTR_BAR_KEY},
        {29, 44, "Save", ATTR_BAR},
        {29, 51, "F4", ATTR_BAR_KEY},
        {29, 54, "Sort: Name", ATTR_BAR},
        {29, 67, "Esc", ATTR_BAR_KEY},
        {29, 71, "Exit", ATTR_BAR},
    });
    // The clock at the right of the title row.
    std::string clock = row_text(0, 97, 8);
    // Only the separators are checked, so the test does not depend on which time is shown.
    EXPECT_EQ(clock[2], ':');
    EXPECT_EQ(clock[5], ':');

    // Frames: double lines; the list's scroll column replaces its right border.
    struct Cell {
        // ch is the code-page byte drawn in the cell, so frame and block characters can be given
        // as numbers.
        int row, col;
        uint8_t ch, attr;
    } cells[] = {
        {2, 1, 0xC9, ATTR_FRAME}, {2, 46, 0xBB, ATTR_FRAME}, {27, 1, 0xC8, ATTR_FRAME},
        {27, 46, 0xBC, ATTR_FRAME}, {2, 2, 0xCD, ATTR_FRAME}, {15, 1, 0xBA, ATTR_FRAME},
        {3, 46, 0x1E, ATTR_SCROLL_ARROW}, {26, 46, 0x1F, ATTR_SCROLL_ARROW}, {4, 46, 0xB0, ATTR_SCROLL},
        {25, 46, 0xB0, ATTR_SCROLL},
        {2, 49, 0xC9, ATTR_FRAME}, {2, 103, 0xBB, ATTR_FRAME}, {27, 49, 0xC8, ATTR_FRAME},
        {27, 103, 0xBC, ATTR_FRAME}, {10, 103, 0xBA, ATTR_FRAME},
        {4, 3, 0xFB, ATTR_CHECK_SEL},                     // alpha's folder exists
        {4, 2, ' ', ATTR_LIST_SEL}, {4, 45, ' ', ATTR_LIST_SEL},  // the whole row is highlighted
        {3, 3, ' ', ATTR_LIST}, {5, 3, ' ', ATTR_LIST},
        {21, 82, 0x11, ATTR_SLIDER_ARROW}, {21, 93, 0x10, ATTR_SLIDER_ARROW},
        {21, 83, 0xDB, ATTR_SLIDER_FULL}, {21, 88, 0xDB, ATTR_SLIDER_FULL}, {21, 89, 0xB0, ATTR_SLIDER_EMPTY},
        {23, 92, 0xDB, ATTR_SLIDER_FULL},
        {1, 0, ' ', ATTR_SCREEN}, {28, 105, ' ', ATTR_SCREEN}, {29, 105, ' ', ATTR_BAR},
    };
    for (const Cell &c : cells) {
        EXPECT_EQ(ch(c.row, c.col), c.ch) << "row " << c.row << " col " << c.col;
        EXPECT_EQ(attr(c.row, c.col), c.attr) << "row " << c.row << " col " << c.col;
    }
    // The folder field shows the full path from column 51. Its colour covers columns 51 to 95,
    // column 96 is plain screen, and the "..." button starts at 97.
    std::string folder = exe + "alpha";
    EXPECT_EQ(row_text(19, 51, (int)folder.size()), folder);
    EXPECT_EQ(attr(19, 51), ATTR_FIELD);
    EXPECT_EQ(attr(19, 95), ATTR_FIELD);
    EXPECT_EQ(attr(19, 96), ATTR_SCREEN);

    // A title and a note wrap at 51 characters onto at most two lines; an
    // empty year is "unknown"; a game without folder has no check mark.
    key(SDLK_UP);
    // Up moves the selection to the long title. Its first 48 characters end at "forty"; adding "
    // characters" would make 59, past the 51-character limit, so that word moves to the second
    // line. With no year set, "unknown" is shown.
    expect_texts({
        {3, 51, "A very long title that goes on and on past forty", ATTR_GAME_TITLE},
        {4, 51, "characters", ATTR_GAME_TITLE},
        {6, 59, "unknown", ATTR_VALUE},
        {7, 51, "The note of this game is long enough to be wrapped", ATTR_NOTE},
        {8, 51, "onto a second line and then cut at its end because", ATTR_NOTE},
        {3, 5, "A very long", ATTR_LIST_SEL},
    });
    // The long game names no folder, so its list row has no check mark.
    EXPECT_EQ(ch(3, 3), ' ');
    // "Keys" still sits on row 9, which shows that the note stopped after two lines and its third
    // line was dropped.
    EXPECT_EQ(ch(9, 51), 'K');                       // the rest of the note is left out
}

TEST_F(LauncherTest, FieldStatusAndBoxes)
{
    make_game_folder(exe + "alpha", "DRAVOLT.EXE");
    // Setting show_adult makes four games visible. The engine, mouse and volume settings show up
    // as the slider values checked below.
    start(games, "selected=gamma\nshow_adult=1\nmouse_sensitivity=2.5\nvolume=30\nengine_fps=70\n"
                 "start_fullscreen=1\n");
    expect_texts({
        {22, 51, " [X] Fullscreen", ATTR_CHECKBOX},
        {21, 95, "70fps", ATTR_VALUE},
        {22, 95, "2.50x", ATTR_VALUE},
        {23, 95, "30%", ATTR_VALUE},
        {27, 3, " 4 games ", ATTR_FRAME_TITLE},
    });
    // The engine bar spans columns 83 to 92, and at 70fps it is filled through column 92.
    EXPECT_EQ(ch(21, 92), 0xDB);
    // A volume of 30% fills three of the ten bar cells, 83 to 85, and leaves 86 empty.
    EXPECT_EQ(ch(23, 85), 0xDB);
    EXPECT_EQ(ch(23, 86), 0xB0);

    // Typing: the field shows the end of a long folder and a cursor.
    key(SDLK_TAB);
    // The path is 1 + 60 + 8 = 69 characters, longer than the 45-cell field.
    std::string path = "/" + std::string(60, 'a') + "/the/end";
    text(path.c_str());
    EXPECT_EQ(attr(19, 51), ATTR_FIELD_EDIT);
    // While typing, the field shows the last 44 characters followed by the "_" cursor.
    EXPECT_EQ(row_text(19, 51, 45), path.substr(path.size() - 44) + "_");
    key(SDLK_RETURN);
    // After Enter the cursor is gone, so the field shows the last 45 characters.
    EXPECT_EQ(row_text(19, 51, 45), path.substr(path.size() - 45));

    // A status longer than 104 characters is cut to 102 and "..".
    std::string long_status(120, 's');
    // The bottom row is 106 cells: one space on each side leaves 104 for the status. A
    // 120-character status is cut to 102 characters followed by "..".
    launcher_status("%s", long_status.c_str());
    EXPECT_EQ(status_row(), " " + std::string(102, 's') + ".." + " ");
    EXPECT_EQ(attr(29, 1), ATTR_STATUS);
    // Exactly 104 characters fit, so nothing is cut.
    launcher_status("%s", std::string(104, 't').c_str());
    EXPECT_EQ(status_row(), " " + std::string(104, 't') + " ");

    // The adult-content box.
    launcher_record.now_ms += STATUS_MS;
    // The status time is used up first so the bar shows keys again. Up from Gamma lands on Delta
    // Night, which sorts between Alpha Quest and Gamma.
    key(SDLK_UP);                                   // Delta Night
    ASSERT_EQ(selected(), "delta");
    // Enter on an adult game opens the confirmation box instead of starting the game. The bottom
    // row then lists only the box's keys.
    key(SDLK_RETURN);
    expect_texts({
        {11, 32, " Adult content ", attr_of(RED, YELLOW)},
        {13, 32, "Delta Night has adult content.", ATTR_BOX},
        {14, 32, "Do you want to start it?", ATTR_BOX},
        {15, 42, " Play ", ATTR_BUTTON},
        {15, 52, " Cancel ", ATTR_BUTTON},
        {29, 1, "Enter", ATTR_BAR_KEY},
        {29, 7, "Play", ATTR_BAR},
        {29, 14, "Esc", ATTR_BAR_KEY},
        {29, 18, "Cancel", ATTR_BAR},
    });
    // The box's double-line corners, top left and bottom right.
    EXPECT_EQ(ch(11, 30), 0xC9);
    EXPECT_EQ(ch(17, 75), 0xBC);
}

TEST_F(LauncherTest, ControlsEditorLayout)
{
    // The "all" binding for e makes the E row show F with the origin "all games".
    start("[game alpha]\ntitle=Alpha\n", "selected=alpha\nbind.all.e=f\n");
    key(SDLK_F2);
    expect_texts({
        {2, 3, " Controls ", ATTR_FRAME_TITLE},
        {3, 3, "This game: Alpha", ATTR_GAME_TITLE},
        {4, 3, " This game ", ATTR_BUTTON_ON},
        {4, 15, " All games ", ATTR_BUTTON},
        {4, 33, " Playing ", ATTR_BUTTON_ON},
        {4, 43, " Inventory ", ATTR_BUTTON},
        {4, 55, " Menus ", ATTR_BUTTON},
        {6, 11, "From", ATTR_LABEL},
        {6, 26, "Sends to the game", ATTR_LABEL},
        {7, 11, "W", ATTR_KEY},
        {7, 26, "Keypad 8", ATTR_VALUE},
        {7, 41, "default", ATTR_NOTE},
        {11, 11, "Space", ATTR_KEY},
        {11, 26, "Keypad 0", ATTR_VALUE},
        {12, 11, "E", ATTR_KEY},
        {12, 26, "F", ATTR_VALUE},
        {12, 41, "all games", ATTR_NOTE},
        {14, 11, "Mouse L", ATTR_KEY},
        {14, 26, "Ctrl", ATTR_VALUE},
        {15, 26, "Pick up", ATTR_VALUE},
        {16, 11, "Mouse M", ATTR_KEY},
        {16, 26, "Itself", ATTR_VALUE},
        {18, 11, "Wheel dn", ATTR_KEY},
        {7, 62, " Pick up ", ATTR_BUTTON},
        {7, 73, " None ", ATTR_BUTTON},
        {7, 81, " Clear ", ATTR_BUTTON},
        {22, 11, " Add input ", ATTR_BUTTON},
        {22, 24, " Reset game ", ATTR_BUTTON},
        {22, 38, " Done ", ATTR_BUTTON},
        {24, 3, "Click an input, then press the game's key it should send. Clear: back to the setting for all", ATTR_NOTE},
        {29, 1, "Click", ATTR_BAR_KEY},
        {29, 7, "an input, then a key", ATTR_BAR},
        {29, 30, "Esc", ATTR_BAR_KEY},
        {29, 34, "Done", ATTR_BAR},
    });
    // Rows 7 to 18 hold the twelve inputs of the playing context, so row 19 is blank.
    EXPECT_EQ(ch(19, 11), ' ');                     // twelve rows for playing
    // A click on the S row waits for a key, and the bottom prompt asks for it.
    click(9, 20);
    expect_texts({
        {9, 26, "press a key", ATTR_WAITING},
        {23, 11, "Press the game's key to send (Esc: cancel).", ATTR_PROMPT},
    });
    // Esc ends each wait so that the next click starts from the plain editor.
    key(SDLK_ESCAPE);
    click(22, 13);
    expect_texts({
        {22, 11, " Add input ", ATTR_BUTTON_ON},
        {23, 11, "Press the key, mouse button or wheel to add (Esc: cancel).", ATTR_PROMPT},
    });
    key(SDLK_ESCAPE);
    // Clicking " All games " and then " Menus " changes the heading, the reset button's label, the
    // note and the menu bindings shown.
    click(4, 16);
    click(4, 58);
    expect_texts({
        {3, 3, "Every game (unless a game sets its own)", ATTR_GAME_TITLE},
        {22, 24, " Reset all ", ATTR_BUTTON},
        {7, 11, "W", ATTR_KEY},
        {7, 26, "Up", ATTR_VALUE},
        {17, 11, "Wheel dn", ATTR_KEY},
        {24, 3, "In the game's menus, title and story screens, map - wherever the 3D view is not being played.", ATTR_NOTE},
    });
}

// ctl_label works without the launcher. Single characters are upper-cased, other unknown names get
// a capital first letter ("pageup" becomes "Pageup"), and the "KPPLUS" case shows that names are
// matched regardless of case.
TEST(LauncherLabels, InputAndValueNames)
{
    struct Case {
        const char *name, *label;
    } cases[] = {
        {"mouse1", "Mouse L"}, {"mouse2", "Mouse R"}, {"mouse3", "Mouse M"}, {"wheelup", "Wheel up"},
        {"wheeldown", "Wheel dn"}, {"pickup", "Pick up"}, {"none", "Nothing"}, {"self", "Itself"},
        {"kpplus", "Keypad +"}, {"kpminus", "Keypad -"}, {"kpenter", "Keypad Enter"},
        {"kpperiod", "Keypad ."}, {"kpmultiply", "Keypad *"}, {"kpdivide", "Keypad /"},
        {"kp0", "Keypad 0"}, {"kp9", "Keypad 9"}, {"space", "Space"}, {"q", "Q"}, {"pageup", "Pageup"},
        {"f11", "F11"}, {"1", "1"}, {"KPPLUS", "Keypad +"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ctl_label(c.name), c.label) << c.name;
}

TEST_F(LauncherTest, CellsBecomeFontPixels)
{
    make_dir(exe + "alpha");
    start(games, "selected=alpha\n");
    std::vector<uint8_t> px(LAUNCHER_W * LAUNCHER_H * 4);
    int w = 0, h = 0;
    // 848 by 480 pixels is 106 columns of 8 pixels by 30 rows of 16.
    launcher_frame(px.data(), &w, &h);
    ASSERT_EQ(w, 848);
    ASSERT_EQ(h, 480);
    auto pixel = [&](int x, int y) {
        const uint8_t *p = &px[((size_t)y * LAUNCHER_W + x) * 4];
        // Repacks the frame's four bytes per pixel into one value with p[3] as the top byte,
        // matching the 0xFF000000 alpha used below.
        return (uint32_t)p[0] << 16 | p[1] << 8 | p[2] | (uint32_t)p[3] << 24;
    };
    // The sixteen colours, indexed by either nibble of an attribute.
    static const uint32_t rgb[16] = {
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
    };
    // Every pixel of these cells: the glyph's bits in the foreground colour,
    // the rest in the background colour, all opaque.
    struct At {
        // The sampled cells cover the title bar, selected and plain list cells, the check mark, a
        // frame corner, a scroll arrow, a slider cell, the bottom bar and empty screen.
        int row, col;
    } cells[] = {{0, 1}, {4, 5}, {4, 3}, {2, 1}, {3, 46}, {21, 83}, {29, 1}, {1, 0}};
    for (const At &c : cells) {
        uint16_t cell = launcher_cell(c.row, c.col);
        uint8_t chr = (uint8_t)cell, a = (uint8_t)(cell >> 8);
        for (int y = 0; y < CELL_H; y++)
            for (int x = 0; x < CELL_W; x++) {
                // Bit 7 of each font row is the leftmost pixel. A space is drawn as all background
                // regardless of what its font rows hold.
                int on = chr != ' ' && (bios_font8x16[chr * FONT16_ROWS + y] & (0x80 >> x));
                // A lit pixel takes the low nibble of the attribute as its colour, an unlit one
                // the high nibble. Every pixel is opaque.
                uint32_t want = 0xFF000000u | rgb[on ? a & 15 : a >> 4];
                ASSERT_EQ(pixel(c.col * CELL_W + x, c.row * CELL_H + y), want)
                    << "row " << c.row << " col " << c.col << " x " << x << " y " << y;
            }
    }
    // The selected row's background is cyan, the screen's blue.
    EXPECT_EQ(pixel(30 * CELL_W, 4 * CELL_H), 0xFF00AAAAu);
    EXPECT_EQ(pixel(0, 1 * CELL_H), 0xFF0000AAu);
    // "H" of the title draws something.
    int lit = 0;
    // Counts the pixels of the title's first cell, at column 1, that are in the bar name's
    // foreground colour.
    for (int y = 0; y < CELL_H; y++)
        for (int x = 0; x < CELL_W; x++)
            lit += pixel(CELL_W + x, y) == (0xFF000000u | rgb[ATTR_BAR_NAME & 15]);
    EXPECT_GT(lit, 10);
}

}  // namespace

namespace {

// scr_text turns each UTF-8 character into one cell byte. A character the code page lacks, a stray
// or cut-off byte, or a control character such as a tab becomes "?". A four-byte sequence gives a
// single "?".
TEST(LauncherText, Utf8BecomesCodePage437)
{
    struct Case {
        const char *utf8, *cells;
    } cases[] = {
        {"plain", "plain"},
        {"Caf\xC3\xA9 M\xC3\xBCller", "Caf\x82 M\x81ller"},        // é ü
        {"\xC3\x85sa \xC3\xB1", "\x8F" "sa \xA4"},                  // Å ñ
        {"\xE2\x82\xAC 5", "? 5"},                                  // € is not there
        {"\xF0\x9F\x98\x80!", "?!"},                                // four bytes
        {"bad \x80 \xC3", "bad ? ?"},                               // a stray and a cut sequence
        {"tab\there", "tab?here"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scr_text(c.utf8), c.cells) << c.utf8;
}

}  // namespace
