/*
 * Keeps one process-wide log function in an atomic, so it can be replaced while other threads read
 * it; replacing it with null restores the default, which prints to standard output.
 */
#include "engine/Log.h"

#include "engine/Generator.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<LogFunction> g_logFunction{&DefaultLogFunction};
}

void DefaultLogFunction(const char* format, ...)
{
    // Room for 1000 characters and the terminator; vsnprintf cuts off longer messages.
    char text[1001];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::printf("%s\n", text);
    std::fflush(stdout);
}

LogFunction CurrentLogFunction()
{
    return g_logFunction.load();
}

void SetCurrentLogFunction(LogFunction function)
{
    g_logFunction.store(function ? function : &DefaultLogFunction);
    UpdateRenderEngineLogFunction(g_logFunction.load());
}
