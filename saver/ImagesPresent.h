#pragma once

// The screen saver's precondition, shared by its start-up and its window.

#include "store/Registry.h"

#include <functional>
#include <string>

// Shows an error to the user: a message box with the screen saver's caption
// in the program, a recorder in tests.
using SaverMessageSink = std::function<void(const std::string& text)>;

// The screen saver's precondition: the wallpaper program has stored where its
// images are ("Images") and every installed image is there. When it fails
// and `show` is given, "Please run the Lumora application first!" is shown.
bool CheckImagesPresent(const SaverMessageSink* show, HKEY hive = HKEY_CURRENT_USER);
