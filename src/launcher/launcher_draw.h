// The launcher's colours: text attributes, background in the high nibble
// and foreground in the low one, of the 16 text colours.
#pragma once

#include "launcher/launcher_state.h"

enum : uint8_t {
    BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, LIGHT_GRAY,
    DARK_GRAY, LIGHT_BLUE, LIGHT_GREEN, LIGHT_CYAN, LIGHT_RED, LIGHT_MAGENTA, YELLOW, WHITE,
};

constexpr uint8_t attr_of(uint8_t bg, uint8_t fg)
{
    return (uint8_t)(bg << 4 | fg);
}

enum : uint8_t {
    ATTR_SCREEN = attr_of(BLUE, LIGHT_GRAY),
    ATTR_BAR = attr_of(LIGHT_GRAY, BLACK),          // the title row and the bottom row
    ATTR_BAR_NAME = attr_of(LIGHT_GRAY, BLUE),
    ATTR_BAR_KEY = attr_of(LIGHT_GRAY, RED),
    ATTR_LINK = attr_of(LIGHT_GRAY, BLUE),
    ATTR_STATUS = attr_of(LIGHT_GRAY, BLUE),
    ATTR_FRAME = attr_of(BLUE, LIGHT_CYAN),
    ATTR_FRAME_TITLE = attr_of(BLUE, YELLOW),
    ATTR_LIST = attr_of(BLUE, LIGHT_GRAY),
    ATTR_LIST_SEL = attr_of(CYAN, BLACK),
    ATTR_CHECK = attr_of(BLUE, LIGHT_GREEN),
    ATTR_CHECK_SEL = attr_of(CYAN, WHITE),
    ATTR_SCROLL = attr_of(BLUE, CYAN),
    ATTR_SCROLL_ARROW = attr_of(BLUE, WHITE),
    ATTR_GAME_TITLE = attr_of(BLUE, YELLOW),
    ATTR_LABEL = attr_of(BLUE, LIGHT_CYAN),
    ATTR_VALUE = attr_of(BLUE, WHITE),
    ATTR_NOTE = attr_of(BLUE, LIGHT_GRAY),
    ATTR_KEY = attr_of(BLUE, WHITE),
    ATTR_FIELD = attr_of(LIGHT_GRAY, BLACK),
    ATTR_FIELD_EDIT = attr_of(BLACK, YELLOW),
    ATTR_BUTTON = attr_of(LIGHT_GRAY, BLACK),
    ATTR_BUTTON_ON = attr_of(CYAN, BLACK),          // the chosen scope or context
    ATTR_BUTTON_PRESSED = attr_of(BLACK, WHITE),
    ATTR_CHECKBOX = attr_of(BLUE, WHITE),
    ATTR_SLIDER_ARROW = attr_of(BLUE, WHITE),
    ATTR_SLIDER_FULL = attr_of(BLUE, LIGHT_CYAN),
    ATTR_SLIDER_EMPTY = attr_of(BLUE, CYAN),
    ATTR_BOX = attr_of(RED, WHITE),
    ATTR_BOX_FRAME = attr_of(RED, YELLOW),
    ATTR_PROMPT = attr_of(BLUE, YELLOW),
    ATTR_WAITING = attr_of(BLACK, YELLOW),          // a row waiting for its key
};

extern const char launcher_link_text[];
