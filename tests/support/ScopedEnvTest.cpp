// The scoped environment every test restores its changes through: what it
// gives back must be exactly what was there, a variable that was not there
// included, however often the scope changed it.
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using lumora_test::CScopedEnv;

namespace {

std::optional<std::string> Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

TEST(ScopedEnv, GivesBackWhatWasThereBeforeTheFirstChange)
{
    setenv("LUMORA_SCOPED_SET", "before", 1);
    setenv("LUMORA_SCOPED_EMPTY", "", 1);
    unsetenv("LUMORA_SCOPED_UNSET");
    {
        CScopedEnv env;
        env.Set("LUMORA_SCOPED_SET", "first").Unset("LUMORA_SCOPED_SET").Set("LUMORA_SCOPED_SET", "second");
        env.Unset("LUMORA_SCOPED_EMPTY");
        env.Set("LUMORA_SCOPED_UNSET", "").Set("LUMORA_SCOPED_UNSET", "set");
        EXPECT_EQ(Variable("LUMORA_SCOPED_SET"), "second");
        EXPECT_EQ(Variable("LUMORA_SCOPED_EMPTY"), std::nullopt);
        EXPECT_EQ(Variable("LUMORA_SCOPED_UNSET"), "set");
    }
    EXPECT_EQ(Variable("LUMORA_SCOPED_SET"), "before");
    EXPECT_EQ(Variable("LUMORA_SCOPED_EMPTY"), "") << "set but empty is not unset";
    EXPECT_EQ(Variable("LUMORA_SCOPED_UNSET"), std::nullopt) << "unset again, not left empty";
    unsetenv("LUMORA_SCOPED_SET");
    unsetenv("LUMORA_SCOPED_EMPTY");
}
