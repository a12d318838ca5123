// The box that shows a runtime error and lets the player abort the game, ignore the error (when
// it may be ignored), copy the text to the clipboard or clear it. Main thread only.
#pragma once

#include <string>

// The text as the box shows it: a line of 43 underscores first, CRLF line ends (a CR and LF pair
// is one end), tabs as 7 spaces.
std::string Error_LayoutDialogText(const char* text);

// True when the player chose Abort. Where no box can be shown the default button, Abort, answers.
bool Error_ShowDialog(const char* text, bool allowIgnore);
