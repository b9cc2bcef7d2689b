#pragma once

// Environment variables changed for one scope: every variable set or unset
// through it gets back the value it had before its first change (or is unset
// again) when the object goes, also when an ASSERT left the test early.
//
//     CScopedEnv env;
//     env.Set("XDG_CONFIG_HOME", folder / "config").Unset("DISPLAY");
//
// Helpers that point the environment somewhere (a display, a session) take
// the test's CScopedEnv, so one object restores everything in one place and
// in the reverse order of the changes.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumora_test {

class CScopedEnv {
public:
    CScopedEnv() = default;
    ~CScopedEnv()
    {
        for (auto saved = previous.rbegin(); saved != previous.rend(); ++saved)
            if (saved->second)
                setenv(saved->first.c_str(), saved->second->c_str(), 1);
            else
                unsetenv(saved->first.c_str());
    }
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

    CScopedEnv& Set(const std::string& name, const std::string& value)
    {
        Remember(name);
        setenv(name.c_str(), value.c_str(), 1);
        return *this;
    }

    CScopedEnv& Unset(const std::string& name)
    {
        Remember(name);
        unsetenv(name.c_str());
        return *this;
    }

private:
    // Only the value before the first change counts; later changes of the
    // same variable are this scope's own.
    void Remember(const std::string& name)
    {
        for (const auto& saved : previous)
            if (saved.first == name)
                return;
        const char* value = std::getenv(name.c_str());
        previous.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> previous;
};

} // namespace lumora_test
