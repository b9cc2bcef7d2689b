#pragma once

// A log sink for tests: every engine message is kept (formatted, one entry per
// call) so a test can look for exact lines. Header-only; shared by the engine
// tests.
#include "platform/Log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    static void Write(const char* format, ...)
    {
        char text[4096];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().emplace_back(text);
    }

    static std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        std::vector<std::string> lines;
        lines.swap(Lines());
        return lines;
    }

    static void Clear() { Take(); }

    static std::vector<std::string> Snapshot()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Lines();
    }

    static int Count(const std::string& line)
    {
        const auto lines = Snapshot();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
};
