#pragma once

#include <cstdarg>
#include <string>

// The engine's one log sink: a printf-style function. Every engine message
// goes through it; there are no levels and no log files.
using LogFunction = void (*)(const char* format, ...);

// Writes the formatted text (at most 1000 characters, control characters
// other than line feeds escaped) and a newline to standard output. The
// function in place until a program installs its own.
void DefaultLogFunction(const char* format, ...);

// One log line as a program's own sink keeps it: the formatted text (at most
// 1000 characters) without the trailing white space and line ends that some
// engine messages carry, other control characters escaped (PrintableLines).
std::string FormatLogLine(const char* format, std::va_list args);

// The process's current log function; never null.
LogFunction CurrentLogFunction();

// Replaces the process's log function (null restores the default). The render
// engine reads the current function for every message, so a running engine
// follows the change.
void SetCurrentLogFunction(LogFunction function);
