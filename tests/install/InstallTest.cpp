// `cmake --install` into a temporary DESTDIR, then the installed programs run
// from there as a user would start them: through the links in bin/, finding
// the images beside the real executables. The image set itself is a small
// stand-in written into the installed images folder.

#include "support/SampleImages.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string output; // standard output and error together
};

Result RunCommand(const std::string& command)
{
    Result result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The picture is there, of the asked size, and not one flat colour (a black
// frame from a failed render would be).
void ExpectPicture(const fs::path& path, int width, int height)
{
    const cv::Mat image = cv::imread(path.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty()) << path;
    EXPECT_EQ(image.cols, width);
    EXPECT_EQ(image.rows, height);
    cv::Scalar mean, deviation;
    cv::meanStdDev(image, mean, deviation);
    EXPECT_GT(deviation[0] + deviation[1] + deviation[2], 5.0) << "flat picture " << path;
}

class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        destdir = new lumora_test::CTempFolder("install");
        const Result install = RunCommand("DESTDIR=" + Quote(destdir->Path()) + " " + Quote(CMAKE_COMMAND)
                                          + " --install " + Quote(LUMORA_BINARY_DIR) + " --component programs");
        ASSERT_EQ(install.status, 0) << install.output;
        // The programs component brings the images/ link beside the programs;
        // the stand-in set goes where it leads.
        const fs::path images = Installed(LUMORA_PREFIX "/share/lumora/images");
        fs::create_directories(images);
        const std::string failed = WriteSampleImages(images.string());
        ASSERT_EQ(failed, "") << "cannot write " << failed;
    }
    static void TearDownTestSuite()
    {
        delete destdir;
        destdir = nullptr;
    }
    // An absolute installed path inside the DESTDIR.
    static fs::path Installed(const std::string& path) { return fs::path(destdir->Path() + path); }

    static lumora_test::CTempFolder* destdir;
    lumora_test::CTempFolder home{"install-home"};
};

lumora_test::CTempFolder* InstallTest::destdir = nullptr;

TEST_F(InstallTest, ProgramsAreLinkedFromBinAndDesktopFilesAreInPlace)
{
    for (const char* program : {"lumora", "lumora-render"}) {
        SCOPED_TRACE(program);
        const fs::path link = Installed(LUMORA_PREFIX "/bin/" + std::string(program));
        ASSERT_TRUE(fs::is_symlink(link));
        // Relative, so the tree works wherever it is unpacked.
        EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/lumora") / program);
        EXPECT_TRUE(fs::is_regular_file(link));
        EXPECT_TRUE(fs::is_regular_file(Installed(LUMORA_PREFIX "/share/man/man1/" + std::string(program) + ".1.gz")));
    }
    // Relative as well, and a folder once the image set is in place.
    const fs::path images = Installed(LUMORA_PREFIX "/lib/lumora/images");
    ASSERT_TRUE(fs::is_symlink(images));
    EXPECT_EQ(fs::read_symlink(images), fs::path("../../share/lumora/images"));
    EXPECT_TRUE(fs::is_directory(images));
    EXPECT_TRUE(fs::is_regular_file(Installed(LUMORA_PREFIX "/share/icons/hicolor/scalable/apps/lumora.svg")));
    for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
        EXPECT_TRUE(fs::is_regular_file(
            Installed(LUMORA_PREFIX "/share/icons/hicolor/" + std::string(size) + "/apps/lumora.png")))
            << size;
    EXPECT_TRUE(fs::is_regular_file(Installed(LUMORA_PREFIX "/share/doc/lumora/copyright")));

    // The log-on entry starts the installed program by its full path.
    const std::string autostart = ReadText(Installed(LUMORA_SYSCONFDIR "/xdg/autostart/lumora.desktop"));
    EXPECT_NE(autostart.find("\nExec=" LUMORA_PREFIX "/bin/lumora /autostart\n"), std::string::npos) << autostart;
    // The menu entry opens the options too, for desktops without a tray.
    const std::string menu = ReadText(Installed(LUMORA_PREFIX "/share/applications/lumora.desktop"));
    EXPECT_NE(menu.find("\nActions=Options;\n"), std::string::npos) << menu;
    EXPECT_NE(menu.find("\n[Desktop Action Options]\nName=Options\nExec=lumora --options\n"), std::string::npos)
        << menu;

    // The man page is made from the program's own help text.
    const Result unpacked =
        RunCommand("gzip -dc " + Quote(Installed(LUMORA_PREFIX "/share/man/man1/lumora-render.1.gz")));
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    const std::string& page = unpacked.output;
    EXPECT_NE(page.find("lumora-render"), std::string::npos);
    EXPECT_NE(page.find("\\-\\-zoom"), std::string::npos) << page.substr(0, 2000);
}

TEST_F(InstallTest, DesktopFilesPassTheValidators)
{
    const struct {
        const char* what;
        std::string command;
    } cases[] = {
        {"menu entry", "desktop-file-validate " + Quote(Installed(LUMORA_PREFIX "/share/applications/lumora.desktop"))},
        {"log-on entry",
         "desktop-file-validate " + Quote(Installed(LUMORA_SYSCONFDIR "/xdg/autostart/lumora.desktop"))},
        {"AppStream data",
         "appstreamcli validate --no-net --pedantic "
             + Quote(Installed(LUMORA_PREFIX "/share/metainfo/" LUMORA_APPSTREAM_ID ".metainfo.xml"))},
    };
    for (const auto& c : cases) {
        const Result result = RunCommand(c.command);
        EXPECT_EQ(result.status, 0) << c.what << ": " << c.command << "\n" << result.output;
    }
}

TEST_F(InstallTest, InstalledRenderFindsTheImagesBesideTheProgram)
{
    const fs::path output = fs::path(home.Path()) / "earth.png";
    const Result result =
        RunCommand("env XDG_CONFIG_HOME=" + Quote(home.Path() + "/config") + " XDG_DATA_HOME="
                   + Quote(home.Path() + "/data") + " " + Quote(Installed(LUMORA_PREFIX "/bin/lumora-render").string())
                   + " --size 160x100 --date 2024-03-20T12:00:00Z -o " + Quote(output.string()));
    ASSERT_EQ(result.status, 0) << result.output;
    ExpectPicture(output, 160, 100);
}

TEST_F(InstallTest, InstalledLumoraOnceWritesTheWallpaperBitmap)
{
    const Result result = RunCommand("env XDG_CONFIG_HOME=" + Quote(home.Path() + "/config")
                                     + " XDG_DATA_HOME=" + Quote(home.Path() + "/data") + " "
                                     + Quote(Installed(LUMORA_PREFIX "/bin/lumora").string()) + " --once");
    ASSERT_EQ(result.status, 0) << result.output;
    ExpectPicture(fs::path(home.Path()) / "data/Lumora/current.bmp", 1920, 1080);
}

} // namespace
