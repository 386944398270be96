// Finding a top-level window by its title and asking it to close, on the X11 display.
#pragma once

#include <string>

// Whether a top-level client window titled exactly `title` is on the display.
bool FindWindowByTitle(const std::string& title);

// Asks the first top-level client window whose title is exactly `title` to close, and waits
// until it is gone, at most timeoutMs milliseconds. Returns true when such a window was found.
// Without a display, or without such a window, nothing happens.
bool CloseWindowByTitle(const std::string& title, int timeoutMs = 5000);
