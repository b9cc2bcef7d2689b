// lumora-dialog-screenshots: opens the options dialog on the X display named
// by $DISPLAY with private, empty settings and the given image set, shows
// each view page with its live preview, and saves what the X server shows of
// the window as one PNG per page, named PREFIX-PAGE.png.
//
//   lumora-dialog-screenshots --images DIR --out DIR [--date YYYY-MM-DDTHH:MM:SSZ]
//                             [--prefix options] [--pages spherical,moon,flat,picture]
//                             [--area WxH]
//
// --area gives the dialog a free area of W x H logical pixels instead of the
// screen's: a desktop's panels, which a bare X server has not.

#include "options/LumoraDlg.h"
#include "options/LumoraDlgViews.h"
#include "settings/Settings.h"
#include "text/Utf8Util.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTabBar>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Runs the event loop until the preview is drawn and the window has been
// quiet (painted) for 300 ms since.
void Settle(CLumoraDlg& dialog)
{
    QElapsedTimer clock, quiet;
    clock.start();
    quiet.start();
    while (quiet.elapsed() < 300 && clock.elapsed() < 180000) {
        if (dialog.PreviewPending())
            quiet.restart();
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string images, out, date = "2024-03-20T10:00:00Z", prefix = "options", wanted = "spherical,moon,flat,picture";
    int areaWidth = 0, areaHeight = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--images"))
            images = argv[i + 1];
        else if (!std::strcmp(argv[i], "--out"))
            out = argv[i + 1];
        else if (!std::strcmp(argv[i], "--date"))
            date = argv[i + 1];
        else if (!std::strcmp(argv[i], "--prefix"))
            prefix = argv[i + 1];
        else if (!std::strcmp(argv[i], "--pages"))
            wanted = argv[i + 1];
        else if (!std::strcmp(argv[i], "--area"))
            std::sscanf(argv[i + 1], "%dx%d", &areaWidth, &areaHeight);
    }
    std::tm moment{};
    if (images.empty() || out.empty() || !strptime(date.c_str(), "%Y-%m-%dT%H:%M:%SZ", &moment)) {
        std::fprintf(stderr, "usage: lumora-dialog-screenshots --images DIR --out DIR [--date YYYY-MM-DDTHH:MM:SSZ]\n"
                             "                                 [--prefix NAME] [--pages spherical,moon,flat,picture]\n"
                             "                                 [--area WxH]\n");
        return 2;
    }
    const std::string work = "/tmp/lumora-screenshots-" + std::to_string(getpid());
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        std::filesystem::create_directories(work + "/" + var);
        setenv(var, (work + "/" + var).c_str(), 1);
    }
    std::filesystem::create_directories(out);
    {
        CSettings settings;
        settings.Images = utf8util::Utf16FromUtf8(images);
        settings.Multiple = 1; // shows every page, the Picture page too
        settings.Save();
    }
    // A picture for the Picture page: the image set's own day map.
    const std::string picture = images + "/world.topo.bathy.200403.3x8192x4096.jpg";

    QApplication app(argc, argv);
    OptionsDialogEnvironment env;
    env.clock = [moment] { return moment; };
    env.monitors = [] {
        CMonitorList list;
        list.InsertMonitor({0, 0, 1920, 1080}, u"DELL U2415", u"7MT0167");
        list.InsertMonitor({1920, 0, 3200, 1024}, u"", u"");
        list.BuildDisplayNames();
        return list;
    };
    env.choosePicture = [picture](QWidget*, const QString&) { return QString::fromStdString(picture); };
    if (areaWidth > 0 && areaHeight > 0)
        env.availableArea = [areaWidth, areaHeight](const QWidget*) { return QRect(0, 0, areaWidth, areaHeight); };
    CLumoraDlg dialog([](unsigned) {}, env);
    dialog.show();
    Settle(dialog);

    auto* tabs = dialog.findChild<CTabCtrlSSL*>(QStringLiteral("viewTabs"));
    const struct {
        int page;
        const char* name;
    } pages[] = {{kPageSpherical, "spherical"}, {kPageMoon, "moon"}, {kPageFlat, "flat"}, {kPagePicture, "picture"}};
    int status = 0;
    for (const auto& page : pages) {
        if (("," + wanted + ",").find("," + std::string(page.name) + ",") == std::string::npos)
            continue;
        tabs->TabBar()->setCurrentIndex(tabs->IndexOfPageId(page.page));
        if (page.page == kPagePicture)
            dialog.findChild<QPushButton*>(QStringLiteral("browse"))->click();
        Settle(dialog);
        const QPixmap shot = dialog.screen()->grabWindow(dialog.winId());
        const std::string path = out + "/" + prefix + "-" + page.name + ".png";
        if (!shot.save(QString::fromStdString(path))) {
            std::fprintf(stderr, "could not write %s\n", path.c_str());
            status = 1;
        } else {
            std::printf("%s (%dx%d)\n", path.c_str(), shot.width(), shot.height());
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return status;
}
