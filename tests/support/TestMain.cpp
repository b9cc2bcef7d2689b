// Entry point of every test executable. The test environment is set here,
// before GoogleTest runs anything, rather than through CTest properties:
// gtest_discover_tests does not pass a list of environment variables on, and
// a test binary run by hand should be just as isolated as one run by CTest.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void SetVariable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

} // namespace

int main(int argc, char** argv)
{
    const std::string tmp = LUMORA_TEST_TMP;
    SetVariable("LUMORA_TEST_TMP", tmp);
    SetVariable("LUMORA_SOURCE_DIR", LUMORA_SOURCE_DIR);
    // Never the user's real configuration, data or desktop.
    SetVariable("XDG_CONFIG_HOME", tmp + "/config");
    SetVariable("XDG_DATA_HOME", tmp + "/data");
    SetVariable("XDG_CACHE_HOME", tmp + "/cache");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // The desktop layer picks GNOME, KDE or Xfce from this even without a
    // display, and would then change the session's real wallpaper.
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("XDG_SESSION_TYPE"); // "wayland" would make it refuse an X display
    unsetenv("SWAYSOCK");         // sway's socket: its outputs would be listed
#ifdef LUMORA_TEST_GL
    // A true OpenGL 2.1 / GLSL 1.20 context: anything newer fails here as it
    // would on an old card.
    SetVariable("MESA_GL_VERSION_OVERRIDE", "2.1");
    SetVariable("MESA_GLSL_VERSION_OVERRIDE", "120");
#endif
#ifdef LUMORA_TEST_QT
    // Offscreen; a test that starts a child for a screen of another size
    // passes the platform's options on ("offscreen:configfile=...").
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform).rfind("offscreen", 0) != 0)
        SetVariable("QT_QPA_PLATFORM", "offscreen");
#endif
    for (const char* sub : {"/config", "/data", "/cache"}) {
        std::error_code ignored;
        std::filesystem::create_directories(tmp + sub, ignored);
    }
    // The locale of the environment, as Qt sets it in every program of ours:
    // under LC_ALL=de_DE.UTF-8 or tr_TR.UTF-8 the tests meet what users do.
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
