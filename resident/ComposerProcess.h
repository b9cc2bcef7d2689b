#pragma once

// The resident program's wallpaper compositions run in a process of their
// own: the program's executable started with kComposeWord. So the render
// engine, Mesa and its LLVM are mapped only while a composition runs (the
// resident idles small between refreshes), every thread of a refresh (Mesa's
// rasteriser threads included) inherits the idle priority of the thread that
// starts the process, and a composition that crashes leaves the resident
// running. The process writes "current.bmp"; the resident installs it.

#include "settings/ImageCatalogue.h"

#include <functional>
#include <string>

// The hidden command word of the composing process, followed by the images
// folder (and --verbose for the engine's log lines).
extern const char* const kComposeWord;

// In the resident, on a composition thread that holds the composition lock:
// composes in a child of `executable` at the calling thread's priority and,
// when it wrote the picture, installs it (`persist`: stored in the desktop's
// settings). Every failure is said through `debugLine` (the child's own
// lines go to the same standard error); the wallpaper then stays as it was.
// True when the new wallpaper is shown.
bool ComposeInOwnProcess(const std::string& executable, const CImageCatalogue& catalogue, bool persist, bool verbose,
                         const std::function<void(const std::string&)>& debugLine);

// The composing process: one composition of the running desktop written as
// the data folder's "current.bmp", not installed. Exit status 0 when it was
// written, 1 when not (why is said on standard error).
int RunComposeCommand(const std::string& imagesFolder, bool verbose);
