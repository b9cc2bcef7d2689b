#pragma once

// One QApplication for a whole test executable (Qt allows one per process),
// created before the first test and destroyed after the last. Include this
// header in exactly one source file of a QT test executable.

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace lumora_test {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "lumora-test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app.reset(); }

private:
    std::unique_ptr<QApplication> app;
};

inline ::testing::Environment* const kQtApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace lumora_test
