// Modern controls, the binding half: key names, the binding syntax, the
// built-in defaults and the order in which games.ini and halverd.cfg
// override them.
#include "p3d/modctl.h"

#include "launcher/gamelist.h"

#include "../dos/host_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// Each test gets a fresh temporary folder whose games.ini gives "tank" three bindings, one naming
// no key, and "plain" none, loaded into the game list before modctl_init resets the controls.
class ModctlBindTest : public ::testing::Test {
protected:
    // cfg() appends the file name straight to it, so the slash must stay.
    std::string dir;            // ends in "/"

    void SetUp() override
    {
        char tmpl[] = "/tmp/halverd_modctlXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
        // The three variables are read by modctl_init (see the sensitivity test), so they are
        // cleared first or a value from the shell or an earlier test would change the defaults
        // every test expects.
        unsetenv("VRK_MODERN");
        unsetenv("VRK_MOUSE_SENS");
        unsetenv("VRK_MOUSE_INVERT");
        // Clearing the list first keeps games from another test's folder out of the lookups by id.
        gamelist_reset();
        spit(dir + "games.ini",
             "[game tank]\n"
             "bind.mouse1=space\n"
             "bind.menu.q=esc\n"
             "bind.inv.w=nosuchkey\n"
             "[game plain]\n");
        gamelist_load_dirs(dir.c_str(), nullptr);
        modctl_init();
    }

    void TearDown() override
    {
        gamelist_reset();
        // Removes halverd.cfg along with games.ini, so no settings file outlives its test.
        ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    }

    std::string cfg() const { return dir + "halverd.cfg"; }

    // Returns what modctl_load_bindings printed, so tests can compare its warnings exactly; an
    // empty string means no line was rejected.
    std::string load(const char *id)
    {
        testing::internal::CaptureStderr();
        modctl_load_bindings(cfg().c_str(), id);
        return testing::internal::GetCapturedStderr();
    }
};

// An unknown name gives -1, so a misspelt name in a case table shows up as a mismatch against -1
// rather than passing.
int code(const char *name)
{
    return modctl_key_code(name);
}

TEST_F(ModctlBindTest, KeyNamesAndCodes)
{
    struct Case {
        const char *name;
        int code;
    } cases[] = {
        {"esc", 1}, {"1", 2}, {"0", 11}, {"tab", 15}, {"q", 16}, {"enter", 28}, {"ctrl", 29},
        {"a", 30}, {"backslash", 43}, {"z", 44}, {"capslock", 58}, {"f1", 59}, {"f10", 68},
        {"scrolllock", 70}, {"kp7", 71}, {"kpperiod", 83}, {"f11", 87}, {"f12", 88},
        {"kpenter", 0x11C}, {"rctrl", 0x11D}, {"kpdivide", 0x135}, {"ralt", 0x138},
        {"home", 0x147}, {"up", 0x148}, {"left", 0x14B}, {"delete", 0x153},
        {"mouse1", 480}, {"mouse3", 482}, {"wheelup", 496}, {"wheeldown", 497},
    };
    // Each name is checked both ways, name to code and code back to name. Plain keys use the PC
    // scan code (q is 16); extended keys add 0x100 to theirs, so keypad enter, 0x1C with the
    // extended prefix, is 0x11C.
    for (const Case &c : cases) {
        EXPECT_EQ(modctl_key_code(c.name), c.code) << c.name;
        EXPECT_STREQ(modctl_key_name(c.code), c.name) << c.code;
    }
    EXPECT_EQ(modctl_key_code("KP8"), 72);          // names ignore case
    EXPECT_EQ(modctl_key_code("PageDown"), 0x151);
    EXPECT_EQ(modctl_key_code("enterr"), -1);
    EXPECT_EQ(modctl_key_code(""), -1);
    EXPECT_EQ(modctl_key_name(84), nullptr);        // no key has that code
    EXPECT_EQ(modctl_key_name(0), nullptr);

    // Every code from 0 to 511 has at most one name, and 104 have one.
    std::set<std::string> names;
    // The round trip proves no two codes share a name; the set's size then counts the named codes.
    for (int c = 0; c < MODCTL_CODES; c++)
        if (const char *n = modctl_key_name(c)) {
            EXPECT_EQ(modctl_key_code(n), c) << n;
            names.insert(n);
        }
    EXPECT_EQ(names.size(), (size_t)MODCTL_KEY_NAMES);
}

// Each context maps an input's code to the code it sends; BIND_SELF means the input passes through
// unchanged, as f does in play.
TEST_F(ModctlBindTest, BuiltInBindings)
{
    struct Case {
        int context;
        const char *input;
        int sends;
    } cases[] = {
        {CTX_PLAY, "w", code("kp8")}, {CTX_PLAY, "s", code("kp2")}, {CTX_PLAY, "a", code("kp1")},
        {CTX_PLAY, "d", code("kp3")}, {CTX_PLAY, "space", code("kp0")}, {CTX_PLAY, "e", BIND_PICKUP},
        {CTX_PLAY, "q", code("s")}, {CTX_PLAY, "mouse1", code("ctrl")}, {CTX_PLAY, "mouse2", BIND_PICKUP},
        {CTX_PLAY, "mouse3", BIND_SELF}, {CTX_PLAY, "f", BIND_SELF},
        {CTX_INVENTORY, "a", code("left")}, {CTX_INVENTORY, "d", code("right")},
        {CTX_INVENTORY, "e", code("enter")}, {CTX_INVENTORY, "q", code("esc")},
        {CTX_INVENTORY, "w", BIND_SELF},
        {CTX_MENU, "w", code("up")}, {CTX_MENU, "s", code("down")}, {CTX_MENU, "a", code("left")},
        {CTX_MENU, "d", code("right")}, {CTX_MENU, "e", code("enter")}, {CTX_MENU, "q", BIND_SELF},
    };
    for (const Case &c : cases)
        EXPECT_EQ(modctl_binding(c.context, code(c.input)), c.sends) << c.context << " " << c.input;
    // A context or code out of range answers BIND_SELF instead of failing, so callers need no
    // bounds check.
    EXPECT_EQ(modctl_binding(CTX_COUNT, 17), BIND_SELF);        // out of range
    EXPECT_EQ(modctl_binding(CTX_PLAY, MODCTL_CODES), BIND_SELF);
}

// A binding is "[inv.|menu.]input=value", both sides case-blind; the value is a key name or one of
// self, none and pickup.
TEST_F(ModctlBindTest, BindingSyntax)
{
    struct Case {
        const char *input, *value;
        int ok, context;
        const char *key;
        int sends;
    } cases[] = {
        {"f", "g", 1, CTX_PLAY, "f", code("g")},
        {"F", "KP5", 1, CTX_PLAY, "f", code("kp5")},
        {"inv.f", "self", 1, CTX_INVENTORY, "f", BIND_SELF},
        {"MENU.f", "none", 1, CTX_MENU, "f", BIND_NONE},
        {"g", "Pickup", 1, CTX_PLAY, "g", BIND_PICKUP},
        {"wheelup", "ralt", 1, CTX_PLAY, "wheelup", code("ralt")},
        {"h", "jump!", 1, CTX_PLAY, "h", BIND_NONE},    // no key name: nothing
        {"jump", "space", 0, CTX_PLAY, nullptr, 0},     // no such input
        {"inv.", "space", 0, CTX_PLAY, nullptr, 0},
        {"k", "mouse2", 0, CTX_PLAY, "k", BIND_SELF},   // a button is sent by no key
        {"k", "wheeldown", 0, CTX_PLAY, "k", BIND_SELF},
    };
    // A rejected line prints "<source>: input=value: unknown key" with the given source label,
    // here "here", and returns 0; an unknown value is accepted silently and binds to BIND_NONE.
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(modctl_set_bind(c.input, c.value, "here"), c.ok) << c.input;
        std::string err = testing::internal::GetCapturedStderr();
        std::string expect = c.ok ? "" : std::string("here: ") + c.input + "=" + c.value + ": unknown key\n";
        EXPECT_EQ(err, expect);
        // A mouse button or wheel as the value is refused and the input keeps BIND_SELF; cases
        // whose input names nothing have no binding to check.
        if (c.key) {
            EXPECT_EQ(modctl_binding(c.context, code(c.key)), c.sends) << c.input << "=" << c.value;
        }
    }
}

// Lines are "bind.<all or game id>.<binding>"; the id matches whole and case-blind, so tankette's
// line never reaches tank. Lines lacking the prefix, an "=" or an input are dropped without a
// message, as is the 300-character one.
TEST_F(ModctlBindTest, TheSettingsFileOverridesTheGameListWhichOverridesTheDefaults)
{
    spit(cfg(),
         "selected=tank\n"
         "bind.all.mouse1=pickup\n"
         "bind.ALL.q = t   # a comment\n"
         "bind.tank.mouse1=none\n"
         "bind.Tank.e=f\n"
         "bind.tankette.e=g\n"              // another game's id that begins alike
         "bind.plain.x=y\n"
         "bind.all.inv.q=space\n"
         "bind.all.jump=space\n"
         "xbind.all.w=up\n"
         "bind.all.w\n"
         "bind.all.=up\n"
         "bind.all.menu.e=" + std::string(300, 'x') + "\n"
         "bind.all.z=x\r\n");

    // Only jump=space warns, labelled with the file's name; the other bad lines stay silent.
    EXPECT_EQ(load("tank"), "halverd.cfg: jump=space: unknown key\n");
    struct Case {
        int context;
        const char *input;
        int sends;
    } tank[] = {
        {CTX_PLAY, "mouse1", BIND_NONE},        // the game's line after the global one
        {CTX_PLAY, "q", code("t")},             // blanks, case and comment
        {CTX_PLAY, "e", code("f")},
        {CTX_PLAY, "x", BIND_SELF},             // another game's line
        {CTX_PLAY, "z", code("x")},             // CR LF
        {CTX_PLAY, "w", code("kp8")},
        {CTX_INVENTORY, "q", code("space")},
        {CTX_INVENTORY, "w", BIND_NONE},        // games.ini: no key name, nothing
        {CTX_MENU, "q", code("esc")},           // games.ini
        {CTX_MENU, "e", code("enter")},         // the over-long line is skipped
    };
    for (const Case &c : tank)
        EXPECT_EQ(modctl_binding(c.context, code(c.input)), c.sends) << "tank " << c.input;

    // Loading again starts from the defaults: tank's mouse1=none and its games.ini menu and
    // inventory lines do not carry over to plain.
    EXPECT_EQ(load("plain"), "halverd.cfg: jump=space: unknown key\n");
    Case plain[] = {
        {CTX_PLAY, "mouse1", BIND_PICKUP}, {CTX_PLAY, "e", BIND_PICKUP}, {CTX_PLAY, "x", code("y")},
        {CTX_MENU, "q", BIND_SELF}, {CTX_INVENTORY, "w", BIND_SELF},
    };
    for (const Case &c : plain)
        EXPECT_EQ(modctl_binding(c.context, code(c.input)), c.sends) << "plain " << c.input;

    // Without a matching game only the "all" lines apply: mouse1 takes pickup, x and menu q keep
    // sending themselves.
    for (const char *id : {(const char *)nullptr, "", "nosuchgame"}) {
        load(id);
        EXPECT_EQ(modctl_binding(CTX_PLAY, code("mouse1")), BIND_PICKUP) << (id ? id : "null");
        EXPECT_EQ(modctl_binding(CTX_PLAY, code("x")), BIND_SELF);
        EXPECT_EQ(modctl_binding(CTX_MENU, code("q")), BIND_SELF);
    }

    // Without a settings file the game list still counts.
    modctl_load_bindings(nullptr, "tank");
    // With no settings file even the "all" line for q is absent, so q keeps the default s.
    EXPECT_EQ(modctl_binding(CTX_PLAY, code("mouse1")), code("space"));
    EXPECT_EQ(modctl_binding(CTX_PLAY, code("q")), code("s"));
}

TEST_F(ModctlBindTest, MouseSensitivityAndTheEnvironment)
{
    // 2 is taken and the two later values are ignored; 0.30 is twice the 0.15 default.
    spit(cfg(), "mouse_sensitivity=2\nmouse_sensitivity=0\nmouse_sensitivity=-1\n");
    load(nullptr);
    EXPECT_DOUBLE_EQ(modctl_sens, 0.30);       // the last line above 0 wins
    EXPECT_EQ(modctl_on, 1);
    EXPECT_EQ(modctl_invert, 0);

    setenv("VRK_MOUSE_SENS", "0.5", 1);
    setenv("VRK_MODERN", "0", 1);
    setenv("VRK_MOUSE_INVERT", "1", 1);
    // modctl_init reads the environment, so it runs after setenv; the load that follows shows the
    // file's 2 no longer wins over the variable's 0.5.
    modctl_init();
    load(nullptr);
    EXPECT_DOUBLE_EQ(modctl_sens, 0.5);
    EXPECT_EQ(modctl_on, 0);
    EXPECT_EQ(modctl_invert, 1);
    setenv("VRK_MOUSE_SENS", "-2", 1);         // not above 0: the default
    modctl_init();
    EXPECT_DOUBLE_EQ(modctl_sens, 0.15);
    unsetenv("VRK_MOUSE_SENS");
    unsetenv("VRK_MODERN");
    unsetenv("VRK_MOUSE_INVERT");
}

// Gives, as a key or action name, what an input would send before halverd.cfg: the game's
// games.ini line, else the built-in one, and null where the input sends itself.
TEST_F(ModctlBindTest, DefaultBindingForTheControlsEditor)
{
    struct Case {
        const char *game, *input, *value;
    } cases[] = {
        {"tank", "mouse1", "space"},            // games.ini
        {"tank", "MENU.Q", "esc"},
        {"tank", "w", "kp8"},                   // built in
        {"plain", "mouse1", "ctrl"},
        {nullptr, "inv.e", "enter"},
        {nullptr, "menu.d", "right"},
        {nullptr, "e", "pickup"},
        {"tank", "f", nullptr},                 // sends itself
        {nullptr, "inv.w", nullptr},
    };
    for (const Case &c : cases) {
        // A null answer is compared as the text "(none)" so EXPECT_STREQ can report which side was
        // missing.
        const char *v = modctl_default_binding(c.game, c.input);
        EXPECT_STREQ(v ? v : "(none)", c.value ? c.value : "(none)") << c.input;
    }
}

}  // namespace
