// The names events carry in error reports and messages.
#include <cstdio>

#include "zarnith/objects/event.h"
#include "zarnith/objects/object_type.h"

namespace {

// Rows are matched on the number and never indexed by it, so a table may have gaps and its rows
// need no order.
struct SNamed {
    std::int32_t value;
    const char* name;
};

// Scans from the front, so if a number appeared twice the later name would never be returned. A
// miss gives a literal instead of null, which lets callers pass the result straight to a %s
// format.
const char* Lookup(const SNamed* table, std::size_t count, std::int32_t value) {
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].value == value) return table[i].name;
    return "<unknown>";
}

// The second joystick's rows are the first one's plus 15: button 1 is 21 on joystick 1 and 36 on
// joystick 2. Numbers in the gaps, such as 20 or 35, come out as "<unknown>".
const SNamed kMouse[] = {
    {0, "Left Button"},          {1, "Right Button"},          {2, "Middle Button"},
    {3, "No Button"},            {4, "Left Pressed"},          {5, "Right Pressed"},
    {6, "Middle Pressed"},       {7, "Left Released"},         {8, "Right Released"},
    {9, "Middle Released"},      {10, "Mouse Enter"},          {11, "Mouse Leave"},
    {16, "Joystick 1 Left"},     {17, "Joystick 1 Right"},     {18, "Joystick 1 Up"},
    {19, "Joystick 1 Down"},     {21, "Joystick 1 Button 1"},  {22, "Joystick 1 Button 2"},
    {23, "Joystick 1 Button 3"}, {24, "Joystick 1 Button 4"},  {25, "Joystick 1 Button 5"},
    {26, "Joystick 1 Button 6"}, {27, "Joystick 1 Button 7"},  {28, "Joystick 1 Button 8"},
    {31, "Joystick 2 Left"},     {32, "Joystick 2 Right"},     {33, "Joystick 2 Up"},
    {34, "Joystick 2 Down"},     {36, "Joystick 2 Button 1"},  {37, "Joystick 2 Button 2"},
    {38, "Joystick 2 Button 3"}, {39, "Joystick 2 Button 4"},  {40, "Joystick 2 Button 5"},
    {41, "Joystick 2 Button 6"}, {42, "Joystick 2 Button 7"},  {43, "Joystick 2 Button 8"},
    {50, "Glob Left Button"},    {51, "Glob Right Button"},    {52, "Glob Middle Button"},
    {53, "Glob Left Pressed"},   {54, "Glob Right Pressed"},   {55, "Glob Middle Pressed"},
    {56, "Glob Left Released"},  {57, "Glob Right Released"},  {58, "Glob Middle Released"},
    {60, "Mouse Wheel Up"},      {61, "Mouse Wheel Down"},
};

// Families count up from a base: 10 for user events, 40 for outside view and 50 for boundary view,
// so 13 is "User Defined 3" and 55 is "Boundary View 5". 58 follows the last boundary view
// directly but is a separate event.
const SNamed kOther[] = {
    {0, "Outside Room"},    {1, "Intersect Boundary"}, {2, "Game Start"},      {3, "Game End"},
    {4, "Room Start"},      {5, "Room End"},           {6, "No More Lives"},   {7, "Animation End"},
    {8, "End Of Path"},     {9, "No More Health"},     {10, "User Defined 0"}, {11, "User Defined 1"},
    {12, "User Defined 2"}, {13, "User Defined 3"},    {14, "User Defined 4"}, {15, "User Defined 5"},
    {16, "User Defined 6"}, {17, "User Defined 7"},    {18, "User Defined 8"}, {19, "User Defined 9"},
    {20, "User Defined 10"}, {21, "User Defined 11"},  {22, "User Defined 12"}, {23, "User Defined 13"},
    {24, "User Defined 14"}, {25, "User Defined 15"},  {30, "Close Button"},   {40, "Outside View 0"},
    {41, "Outside View 1"}, {42, "Outside View 2"},    {43, "Outside View 3"}, {44, "Outside View 4"},
    {45, "Outside View 5"}, {46, "Outside View 6"},    {47, "Outside View 7"}, {50, "Boundary View 0"},
    {51, "Boundary View 1"}, {52, "Boundary View 2"},  {53, "Boundary View 3"}, {54, "Boundary View 4"},
    {55, "Boundary View 5"}, {56, "Boundary View 6"},  {57, "Boundary View 7"}, {58, "Animation Update"},
};

// Event_GetName consults this table only for subtypes above 59, so a name for 60 or higher has to
// be added here; in kOther it would not be reached from there.
const SNamed kAsync[] = {
    {60, "Image Loaded"}, {61, "Sound Loaded"}, {62, "HTTP"},       {63, "Dialog"},
    {66, "IAP"},          {67, "Cloud"},        {68, "Networking"}, {69, "Steam"},
    {70, "Social"},       {71, "Push"},         {72, "Save-Load"},  {73, "Audio Recording"},
    {74, "Audio Playback"}, {75, "System Event"},
};

// Takes the row count from the array's type, so adding or removing rows needs no separate count to
// be kept in step.
template <std::size_t N>
const char* Lookup(const SNamed (&table)[N], std::int32_t value) {
    // Three arguments select the pointer version above, so this does not call itself.
    return Lookup(table, N, value);
}

}  // namespace

// Tries the ranges whose names can be computed first and leaves the rest to the table. The text
// stays valid only until the next call, so a caller that needs two key names at once must copy the
// first.
const char* Event_GetKeyName(std::int32_t code) {
    static char buffer[64];
    // Holds only codes outside the computed ranges below; a row for 65 or 112, say, would never be
    // consulted.
    static const SNamed kKeys[] = {
        {0, "<no key>"},    {1, "<any key>"},  {8, "<Backspace>"}, {9, "<Tab>"},        {13, "<Enter>"},
        {16, "<Shift>"},    {17, "<Ctrl>"},    {18, "<Alt>"},      {27, "<Escape>"},    {32, "<Space>"},
        {33, "<Page Up>"},  {34, "<Page Down>"}, {35, "<End>"},    {36, "<Home>"},      {37, "<Left>"},
        {38, "<Up>"},       {39, "<Right>"},   {40, "<Down>"},     {45, "<Insert>"},    {46, "<Delete>"},
        {106, "Keypad *"},  {107, "Keypad +"}, {109, "Keypad -"},  {110, "Keypad ."},   {111, "Keypad /"},
    };
    // Digits and capital letters have key codes equal to their ASCII values, so 65 prints as
    // "A-key". The next two ranges subtract a base: 101 becomes "Keypad-5", 112 becomes "F1" and
    // 123 becomes "F12".
    if ((code >= 48 && code <= 57) || (code >= 65 && code <= 90))
        std::snprintf(buffer, sizeof buffer, "%c-key", static_cast<char>(code));
    else if (code >= 96 && code <= 105)
        std::snprintf(buffer, sizeof buffer, "Keypad-%d", code - 96);
    else if (code >= 112 && code <= 123)
        std::snprintf(buffer, sizeof buffer, "F%d", code - 111);
    else
        std::snprintf(buffer, sizeof buffer, "%s", Lookup(kKeys, code));
    return buffer;
}

// These three return string literals, not a shared buffer, so a later call leaves an earlier
// result intact.
const char* Event_GetMouseName(std::int32_t subtype) { return Lookup(kMouse, subtype); }
const char* Event_GetOtherName(std::int32_t subtype) { return Lookup(kOther, subtype); }
const char* Event_GetAsyncName(std::int32_t subtype) { return Lookup(kAsync, subtype); }

// Formats into a buffer of its own, separate from the one in Event_GetKeyName, because the key
// cases read that one while writing this one. Two calls in one expression would both yield the
// text of whichever ran last.
const char* Event_GetName(std::int32_t type, std::int32_t subtype) {
    // An object name is the one part whose length is not fixed here; snprintf cuts the text at 511
    // characters and still terminates it.
    static char buffer[512];
    switch (type) {
        case eEvent_Create: std::snprintf(buffer, sizeof buffer, "Create Event"); break;
        case eEvent_Destroy: std::snprintf(buffer, sizeof buffer, "Destroy Event"); break;
        case eEvent_Alarm: std::snprintf(buffer, sizeof buffer, "Alarm Event for alarm %d", subtype); break;
        // The step subtype is printed as a bare number, so eStep_End gives " Step Event2", leading
        // space included.
        case eEvent_Step: std::snprintf(buffer, sizeof buffer, " Step Event%d", subtype); break;
        // Collision events read as step events followed by the other type's name.
        case eEvent_Collision: std::snprintf(buffer, sizeof buffer, " Step Event%s", Object_GetName(subtype)); break;
        case eEvent_Keyboard:
            // The key name already carries its own suffix, so code 65 reads "Keyboard Event for
            // A-key Key".
            std::snprintf(buffer, sizeof buffer, "Keyboard Event for %s Key", Event_GetKeyName(subtype));
            break;
        case eEvent_Mouse: std::snprintf(buffer, sizeof buffer, "Mouse Event for %s", Event_GetMouseName(subtype)); break;
        case eEvent_Other:
            // One event type covers both groups and 60 is the first asynchronous subtype: 62 gives
            // "Async Event: HTTP", while 7 gives "Other Event: Animation End".
            if (subtype > 59)
                std::snprintf(buffer, sizeof buffer, "Async Event: %s", Event_GetAsyncName(subtype));
            else
                std::snprintf(buffer, sizeof buffer, "Other Event: %s", Event_GetOtherName(subtype));
            break;
        // The subtype is dropped, so GUI, begin and end draws share this text.
        case eEvent_Draw: std::snprintf(buffer, sizeof buffer, "Draw Event"); break;
        case eEvent_KeyPress:
            std::snprintf(buffer, sizeof buffer, "Key Press Event for %s Key", Event_GetKeyName(subtype));
            break;
        case eEvent_KeyRelease:
            std::snprintf(buffer, sizeof buffer, "Key Release Event for %s Key", Event_GetKeyName(subtype));
            break;
        case eEvent_PreCreate: std::snprintf(buffer, sizeof buffer, "PreCreate Event"); break;
        // Writing here too keeps a previous call's name from being returned for a type without a
        // case.
        default: std::snprintf(buffer, sizeof buffer, "<Unknown Event>"); break;
    }
    return buffer;
}
