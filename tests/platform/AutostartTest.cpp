// The log-on entry and the data folder's deletion at uninstall.
#include "platform/Autostart.h"
#include "platform/Folders.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

using lumora_test::CTempFolder;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string and raises no error, so the checks below
// compare with text that is known not to be empty.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(Autostart, EntryWrittenQuotedAndRemoved)
{
    const std::string path = AutostartEntryPath("lumora");
    // XDG_CONFIG_HOME must be set before this test runs: getenv's result goes straight into a
    // std::string, which cannot be built from a null pointer.
    ASSERT_EQ(path, std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/lumora.desktop");
    ASSERT_EQ(
        WriteAutostartEntry("lumora", "Lumora", "Earth wallpaper", "/opt/my \"odd\" $dir\\100%/lumora", {"/autostart"}),
        0);
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Lumora\n"), std::string::npos) << text;
    // Exec quoting escapes " ` $ \ with a backslash and doubles %; the string
    // value then doubles every backslash.
    EXPECT_NE(text.find("\nExec=\"/opt/my \\\\\"odd\\\\\" \\\\$dir\\\\\\\\100%%/lumora\" \"/autostart\"\n"),
              std::string::npos)
        << text;
    // The program path has to be absolute. A line break is refused as well, because it would end
    // the Exec line and let the rest of the path stand as a key of its own.
    EXPECT_EQ(WriteAutostartEntry("lumora", "Lumora", "", "relative/lumora", {}), EINVAL);
    EXPECT_EQ(WriteAutostartEntry("lumora", "Lumora", "", "/opt/lumora\nX-Evil=1", {}), EINVAL);
    EXPECT_EQ(ReadFile(path), text) << "a refused entry leaves the old one";
    EXPECT_EQ(RemoveAutostartEntry("lumora"), 0);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    EXPECT_EQ(RemoveAutostartEntry("lumora"), 0) << "nothing to remove is fine";
}

TEST(DeleteFolderTree, DeletesEverythingButFollowsNoLink)
{
    CTempFolder root("delete");
    const std::string data = root / "Lumora";
    const std::string outside = root / "outside";
    fs::create_directories(data + "/cache/deep");
    fs::create_directories(outside + "/keep");
    std::ofstream(data + "/current.bmp") << "bmp";
    std::ofstream(data + "/cache/deep/x.cache") << "c";
    std::ofstream(outside + "/keep/precious.txt") << "mine";
    // One link to a folder at the top level and one to a file deeper down, so that both kinds are
    // met during the recursion.
    fs::create_directory_symlink(outside, data + "/link-to-outside");
    fs::create_symlink(outside + "/keep/precious.txt", data + "/cache/file-link");

    EXPECT_EQ(DeleteFolderTree(data), 0);
    // symlink_status looks at the name itself, so even a link whose target is gone would still
    // count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
    EXPECT_EQ(ReadFile(outside + "/keep/precious.txt"), "mine");
    EXPECT_EQ(DeleteFolderTree(data), 0) << "an absent folder is already deleted";

    // A data folder that is itself a link: the link goes, its target stays.
    fs::create_directory_symlink(outside, data);
    EXPECT_EQ(DeleteFolderTree(data), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
    EXPECT_TRUE(fs::exists(outside + "/keep/precious.txt"));
}

TEST(DeleteFolderTree, RefusesRootHomeAndAbove)
{
    CTempFolder fakeHome("home");
    // The home lies one level below the temporary folder, which gives the test a real folder above
    // home to try.
    const std::string home = fakeHome / "user";
    fs::create_directories(home + "/.local/share");
    fs::create_directory_symlink(home, fakeHome / "link-to-home");
    lumora_test::CScopedEnv env;
    env.Set("HOME", home);
    EXPECT_EQ(DeleteFolderTree("/"), EPERM);
    EXPECT_EQ(DeleteFolderTree(home), EPERM);
    EXPECT_EQ(DeleteFolderTree(home + "/"), EPERM);
    EXPECT_EQ(DeleteFolderTree(fakeHome.Path()), EPERM) << "a folder above home";
    EXPECT_EQ(DeleteFolderTree(fakeHome / "link-to-home"), EPERM) << "a link resolving to home";
    EXPECT_EQ(DeleteFolderTree(home + "/.local/.."), EPERM);
    // This path resolves to .local, which is below home and not home itself, so the refusal here
    // comes from the ".." and not from where the path leads.
    EXPECT_EQ(DeleteFolderTree(home + "/.local/share/.."), EPERM) << "dot components are refused";
    // The refusals must come before anything is deleted: the deepest folder is still there after
    // all the refused calls on home.
    EXPECT_TRUE(fs::exists(home + "/.local/share"));
    EXPECT_EQ(DeleteFolderTree("relative/Lumora"), EPERM);
    EXPECT_EQ(DeleteFolderTree(home + "/.local/share"), 0) << "below home is fine";
    EXPECT_TRUE(fs::exists(home));
}
