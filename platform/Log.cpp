#include "platform/Log.h"

#include "text/Printable.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<LogFunction> g_logFunction{&DefaultLogFunction};
}

void DefaultLogFunction(const char* format, ...)
{
    char text[1001];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::printf("%s\n", PrintableLines(text).c_str());
    std::fflush(stdout);
}

std::string FormatLogLine(const char* format, std::va_list args)
{
    char text[1001];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    // File names in messages are the user's or a server's.
    return PrintableLines(line);
}

LogFunction CurrentLogFunction() { return g_logFunction.load(); }

void SetCurrentLogFunction(LogFunction function) { g_logFunction.store(function ? function : &DefaultLogFunction); }
