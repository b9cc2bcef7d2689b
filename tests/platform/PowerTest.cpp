// Mains or battery from a power-supply folder laid out like the kernel's.
#include "platform/Power.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using lumora_test::CTempFolder;

namespace {

using Supply = std::map<std::string, std::string>; // attribute -> first line

// Mimics one supply entry: a subfolder named after the supply, holding one file per attribute with
// its value and a newline.
void AddSupply(const CTempFolder& root, const std::string& name, const Supply& attributes)
{
    // The folder has to exist first, since ofstream creates no parent folders and a failed open
    // would go unnoticed here.
    std::filesystem::create_directories(root / name);
    for (const auto& [attribute, value] : attributes)
        std::ofstream(root / name + "/" + attribute) << value << "\n";
}

// One folder layout and the expected reading: acLineStatus is 1 on mains, 0 on battery and 255
// when the supplies do not tell.
struct PowerCase {
    const char* what;
    std::vector<std::pair<std::string, Supply>> supplies;
    int acLineStatus;
    bool battery;
};

} // namespace

TEST(PowerStatus, FromSupplies)
{
    // A mains entry outranks the battery's state: with AC online 0 and BAT0 "Charging" the result
    // is still 0. Without a mains entry the battery decides: Discharging gives 0, Full gives 1,
    // Unknown gives 255.
    const std::vector<PowerCase> cases = {
        {"nothing there (desktop in a VM)", {}, 255, false},
        {"desktop with mains only", {{"ACAD", {{"type", "Mains"}, {"online", "1"}}}}, 1, false},
        {"laptop on mains",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Charging"}}}},
         1,
         true},
        {"laptop unplugged",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Charging"}}}},
         0,
         true},
        {"one of two adapters online",
         {{"AC0", {{"type", "Mains"}, {"online", "0"}}}, {"AC1", {{"type", "Mains"}, {"online", "1"}}}},
         1,
         false},
        {"no mains entry, battery discharging", {{"BAT1", {{"type", "Battery"}, {"status", "Discharging"}}}}, 0, true},
        {"no mains entry, battery full", {{"BAT1", {{"type", "Battery"}, {"status", "Full"}}}}, 1, true},
        {"no mains entry, battery state unknown", {{"BAT1", {{"type", "Battery"}, {"status", "Unknown"}}}}, 255, true},
        {"a mouse's battery is not the system's",
         {{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}}}},
         255,
         false},
        {"an empty battery bay",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"present", "0"}}}},
         1,
         false},
        {"USB supplies do not count as mains", {{"ucsi-source-psy-1", {{"type", "USB"}, {"online", "1"}}}}, 255, false},
    };
    for (const PowerCase& c : cases) {
        // A new folder for each case, so that no supply of an earlier case is left to be read.
        CTempFolder root("power");
        for (const auto& [name, attributes] : c.supplies)
            AddSupply(root, name, attributes);
        PowerStatus status;
        // 7 is no expected value, so a call that succeeds without setting the field fails the
        // comparison below.
        status.acLineStatus = 7;
        // A failed read ends the whole test, while a wrong value below still lets the remaining
        // cases run.
        ASSERT_TRUE(ReadPowerStatus(&status, root.Path())) << c.what;
        EXPECT_EQ(status.acLineStatus, c.acLineStatus) << c.what;
        EXPECT_EQ(status.batteryPresent, c.battery) << c.what;
    }
}

TEST(PowerStatus, MissingFolderIsNoInformationAndAnUnreadableOneFails)
{
    CTempFolder root("power");
    PowerStatus status;
    // A missing folder succeeds and reads like an empty one, 255.
    EXPECT_TRUE(ReadPowerStatus(&status, root / "missing"));
    EXPECT_EQ(status.acLineStatus, 255);
    // Permission bits do not stop root, so mode 0 would not make the read fail. The checks above
    // have already run by then.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any folder";
    ::chmod(root.Path().c_str(), 0);
    EXPECT_FALSE(ReadPowerStatus(&status, root.Path()));
}
