// The options dialog on Qt's offscreen platform with a real registry store
// in a temporary folder and the real render engine drawing 64 x 32 fixture
// images: what it shows on opening, the modes and view pages, the lists, the
// slider rules, what OK, Apply and Cancel store, and the live preview.

#include "options/LumoraDlg.h"
#include "engine/Generator.h"
#include "engine/RequestFromConfig.h"
#include "options/LumoraDlgViews.h"
#include "settings/ImageCatalogue.h"
#include "text/Utf8Util.h"
#include "ui/DialogRoutines.h"
#include "ui/DialogUnits.h"
#include "ui/MyStatic.h"
#include "ui/SeparatorComboBox.h"

#include "support/ChildTest.h"
#include "support/DialogLayout.h"
#include "support/QtApplication.h"
#include "support/ScopedEnv.h"
#include "support/TempStore.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <fstream>
#include <sstream>

#include <unistd.h>

using lumora_test::CTempStore;

namespace {

namespace fs = std::filesystem;

std::tm MarchNoon()
{
    std::tm moment{};
    moment.tm_year = 124;
    moment.tm_mon = 2;
    moment.tm_mday = 20;
    moment.tm_hour = 12;
    return moment;
}

CMonitorList TwoDisplays()
{
    CMonitorList list;
    list.InsertMonitor({0, 0, 1920, 1080}, u"DELL U2415", u"ABC1");
    list.InsertMonitor({1920, 0, 3200, 1024}, u"", u"");
    list.BuildDisplayNames();
    return list;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class LumoraDlgTest : public testing::Test {
protected:
    void SetUp() override
    {
        images = fs::path(store.Path()) / "images";
        fs::create_directories(images);
        // A green day, white lights, water everywhere and a grey Moon.
        WriteImage("world.topo.200403.3x8192x4096.jpg", cv::Scalar(40, 200, 40));
        WriteImage("land_lights_8192.jpg", cv::Scalar(200, 220, 255));
        WriteImage("bathy_mask_8192.jpg", cv::Scalar(0, 0, 255));
        WriteImage("moon_8192.jpg", cv::Scalar(128, 128, 128));
        CSettings stored(store.Hive());
        stored.Images = utf8util::Utf16FromUtf8(images.string());
        stored.Save();
        settingsFile = store.Path() + "/registry.txt";
    }

    void WriteImage(const std::string& name, const cv::Scalar& colour)
    {
        cv::Mat image(32, 64, CV_8UC3, colour);
        ASSERT_TRUE(cv::imwrite((images / name).string(), image));
    }

    // Changes stored values before the dialog opens.
    template <typename Change> void Store(Change change)
    {
        CSettings stored(store.Hive());
        change(stored);
        stored.Save();
    }

    std::unique_ptr<CLumoraDlg> Open(bool battery = true)
    {
        OptionsDialogEnvironment env;
        env.hive = store.Hive();
        env.monitors = [this] { return monitors; };
        env.hasBattery = [battery] { return battery; };
        env.clock = MarchNoon;
        // A screen with room for the dialog's natural layout.
        env.availableArea = [](const QWidget*) { return QRect(0, 0, 3840, 2160); };
        env.choosePicture = [this](QWidget*, const QString& folder) {
            browseFolders.push_back(folder);
            return chosenPicture;
        };
        env.showError = [this](QWidget*, const QString& text) { errors.push_back(text); };
        auto dialog = std::make_unique<CLumoraDlg>([this](unsigned command) { posted.push_back(command); }, env);
        dialog->show();
        return dialog;
    }

    // Lets the pending preview timer fire and the preview be drawn.
    static void SettlePreview(CLumoraDlg& dialog)
    {
        QElapsedTimer clock;
        clock.start();
        while (dialog.PreviewPending() && clock.elapsed() < 30000)
            QTest::qWait(5);
        EXPECT_FALSE(dialog.PreviewPending());
    }

    template <typename T> static T* Find(const QWidget& dialog, const char* name)
    {
        T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    static CTabCtrlSSL& Tabs(const QWidget& dialog) { return *Find<CTabCtrlSSL>(dialog, "viewTabs"); }

    // The user picks a tab, as a click does.
    static void PickPage(const QWidget& dialog, int pageId)
    {
        CTabCtrlSSL& tabs = Tabs(dialog);
        tabs.TabBar()->setCurrentIndex(tabs.IndexOfPageId(pageId));
    }

    // The user picks a list entry.
    static void Choose(QComboBox* list, int index)
    {
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    static void ClickMode(const QWidget& dialog, int mode)
    {
        QTest::mouseClick(Find<QRadioButton>(dialog, QStringLiteral("mode%1").arg(mode).toLatin1().constData()),
                          Qt::LeftButton);
    }

    static int ActivePageId(const QWidget& dialog)
    {
        CTabCtrlSSL& tabs = Tabs(dialog);
        return tabs.PageId(tabs.ActivePage());
    }

    CTempStore store{"dialog"};
    fs::path images;
    std::string settingsFile;
    CMonitorList monitors = TwoDisplays();
    QString chosenPicture;
    std::vector<QString> browseFolders;
    std::vector<QString> errors;
    std::vector<unsigned> posted;
};

TEST_F(LumoraDlgTest, FirstOpenShowsTheDefaults)
{
    auto dialog = Open();
    const QWidget& d = *dialog;
    EXPECT_TRUE(Find<QRadioButton>(d, "mode0")->isChecked());
    EXPECT_EQ(Find<QComboBox>(d, "focusList")->currentText(), QStringLiteral("Current Time Zone"));
    EXPECT_EQ(Find<QComboBox>(d, "updateList")->currentText(), QStringLiteral("Every 5 minutes"));
    EXPECT_EQ(Find<QComboBox>(d, "batteryList")->currentText(), QStringLiteral("Every hour"));
    EXPECT_EQ(Find<QComboBox>(d, "nightList")->currentText(), QStringLiteral("Land lights"));
    EXPECT_EQ(Find<QComboBox>(d, "dayList")->currentText(), QStringLiteral("Topographic"));
    EXPECT_EQ(Find<QSlider>(d, "nightShadow")->value(), 50);
    EXPECT_EQ(Find<QSlider>(d, "cloudFactor")->value(), 90);
    EXPECT_EQ(Find<QSlider>(d, "sphereSize")->value(), 80);
    EXPECT_EQ(Find<QSlider>(d, "moonCameraX")->value(), 1500);
    EXPECT_EQ(ActivePageId(d), kPageSpherical);
    EXPECT_EQ(Tabs(d).Count(), 3);
    EXPECT_FALSE(Find<QPushButton>(d, "apply")->isEnabled());
    EXPECT_FALSE(Find<QComboBox>(d, "displaySelector")->isVisible());
    EXPECT_TRUE(Find<QComboBox>(d, "batteryList")->isEnabled());
    EXPECT_TRUE(dialog->PreviewPending());

    auto noBattery = Open(false);
    EXPECT_FALSE(Find<QComboBox>(*noBattery, "batteryList")->isEnabled());
}

TEST_F(LumoraDlgTest, FocusListHoldsCentresRegionsAndSeventyFiveTimeZones)
{
    auto dialog = Open();
    auto* focus = Find<CSeparatorComboBox>(*dialog, "focusList");
    ASSERT_EQ(focus->count(), 83);
    for (int i = 8; i < 83; ++i)
        EXPECT_EQ(focus->itemText(i).size(), 61) << focus->itemText(i).toStdString();
    focus->setCurrentIndex(20);
    EXPECT_EQ(focus->SeparatorRows(), (std::vector<int>{0, 4, 7}));

    struct Case {
        const char* zone;
        int value;
    };
    const Case cases[] = {
        {"(GMT-03:30) Newfoundland", -52}, {"(GMT+05:45) Kathmandu", 86},
        {"(GMT+04:30) Kabul", 67},         {"(GMT+06:30) Rangoon", 97},
        {"(GMT+09:30) Darwin", 142},       {"(GMT+09:30) Adelaide", 142},
        {"(GMT) Casablanca, Monrovia", 0}, {"(GMT-12:00) International", -180},
        {"(GMT+13:00) Nuku'alofa", -165},  {"(GMT-11:00) Midway Island, Samoa", -165},
    };
    for (const Case& c : cases) {
        const int index = focus->findText(QString::fromUtf8(c.zone), Qt::MatchStartsWith);
        ASSERT_GE(index, 8) << c.zone;
        EXPECT_EQ(focus->itemData(index).toInt(), c.value) << c.zone;
    }
}

TEST_F(LumoraDlgTest, StoredCentreSelectsTheFirstEntryWithItsValue)
{
    struct Case {
        int centerOn;
        const char* shown;
    };
    const Case cases[] = {
        {15, "(GMT+01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague"},
        {-165, "(GMT-11:00) Midway Island, Samoa"},
        {1003, "Sunset"},
        {12345, "Current Time Zone"}, // no entry carries it: entry 0
    };
    for (const Case& c : cases) {
        Store([&](CSettings& s) { s.configurations[0]->CenterOn = c.centerOn; });
        auto dialog = Open();
        EXPECT_EQ(Find<QComboBox>(*dialog, "focusList")->currentText().trimmed(), QString::fromUtf8(c.shown));
    }
}

TEST_F(LumoraDlgTest, PerDisplayModeAddsThePictureTabAndEditsTheFirstDisplay)
{
    auto dialog = Open();
    const QWidget& d = *dialog;
    ClickMode(d, 2);
    auto* selector = Find<QComboBox>(d, "displaySelector");
    EXPECT_TRUE(selector->isVisible());
    ASSERT_EQ(selector->count(), 2);
    EXPECT_EQ(selector->itemText(0), QStringLiteral("(1) - DELL U2415"));
    EXPECT_EQ(selector->itemText(1), QStringLiteral("(2) - Generic Monitor"));
    EXPECT_EQ(Tabs(d).Count(), 4);
    EXPECT_EQ(Tabs(d).PageId(3), kPagePicture);
    EXPECT_EQ(dialog->CurrentConfig()->MonitorName, monitors.displayNames[0]);
    EXPECT_TRUE(Find<QPushButton>(d, "apply")->isEnabled());

    // The second display: its own, new configuration; the first keeps its edit.
    Find<QSlider>(d, "cloudFactor")->setValue(40);
    Choose(selector, 1);
    EXPECT_EQ(dialog->CurrentConfig()->MonitorName, monitors.displayNames[1]);
    EXPECT_EQ(Find<QSlider>(d, "cloudFactor")->value(), 90);
    Choose(selector, 0);
    EXPECT_EQ(Find<QSlider>(d, "cloudFactor")->value(), 40);

    // Picture view on this display, then back to one configuration for all.
    PickPage(d, kPagePicture);
    EXPECT_EQ(dialog->CurrentConfig()->Image, 1);
    ClickMode(d, 0);
    EXPECT_EQ(Tabs(d).Count(), 3);
    EXPECT_FALSE(selector->isVisible());
    EXPECT_EQ(dialog->CurrentConfig()->MonitorName, u"Default");
    EXPECT_EQ(ActivePageId(d), kPageSpherical);
    EXPECT_EQ(dialog->WorkingCopy().configurations.size(), 3u);
}

TEST_F(LumoraDlgTest, PerDisplayModeWithoutDisplaysEditsTheDefault)
{
    monitors = CMonitorList();
    Store([](CSettings& s) { s.Multiple = 1; });
    auto dialog = Open();
    EXPECT_TRUE(Find<QRadioButton>(*dialog, "mode2")->isChecked());
    EXPECT_EQ(Find<QComboBox>(*dialog, "displaySelector")->count(), 0);
    EXPECT_EQ(dialog->CurrentConfig()->MonitorName, u"Default");
    EXPECT_EQ(dialog->WorkingCopy().configurations.size(), 1u);
}

// A monitor's EDID (or a compositor) names it with whatever bytes it likes:
// the list shows control characters escaped, while the configuration keeps
// the name as the display gives it.
TEST_F(LumoraDlgTest, DisplayNamesFromOutsideAreListedEscaped)
{
    monitors = CMonitorList();
    monitors.InsertMonitor({0, 0, 800, 600}, u"EVIL\x1b[2J\x07\x9b", u"1");
    monitors.BuildDisplayNames();
    Store([](CSettings& s) { s.Multiple = 1; });
    auto dialog = Open();
    auto* selector = Find<QComboBox>(*dialog, "displaySelector");
    ASSERT_EQ(selector->count(), 1);
    EXPECT_EQ(selector->itemText(0), QStringLiteral("(1) - EVIL\\x1b[2J\\x07\\u009b"));
    EXPECT_EQ(dialog->CurrentConfig()->MonitorName, monitors.displayNames[0]);
}

TEST_F(LumoraDlgTest, StoredViewPicksThePage)
{
    struct Case {
        int multiple, spherical, moon, image;
        int page;
    };
    const Case cases[] = {
        {0, 1, 0, 0, kPageSpherical}, {0, 1, 1, 0, kPageMoon},
        {0, 0, 1, 0, kPageFlat},      {0, 0, 0, 1, kPageFlat}, // a picture outside per-display mode: the map
        {1, 0, 0, 1, kPagePicture},
    };
    for (const Case& c : cases) {
        Store([&](CSettings& s) {
            s.Multiple = c.multiple;
            CDisplayConfig* config = s.ConfigForMonitor(c.multiple ? monitors.displayNames[0] : u"Default");
            config->Spherical = c.spherical;
            config->Moon = c.moon;
            config->Image = c.image;
        });
        auto dialog = Open();
        EXPECT_EQ(ActivePageId(*dialog), c.page) << c.spherical << c.moon << c.image;
        // Loading a page is not picking it: no change to apply.
        EXPECT_FALSE(Find<QPushButton>(*dialog, "apply")->isEnabled());
    }
}

TEST_F(LumoraDlgTest, PagesSetTheViewAndTheirVisibleControls)
{
    struct Case {
        int page;
        int spherical, moon, image;
        bool focusShown, imagesShown;
    };
    const Case cases[] = {
        {kPageMoon, 1, 1, 0, false, true},
        {kPageFlat, 0, 0, 0, true, true},
        {kPagePicture, 0, 0, 1, false, false},
        {kPageSpherical, 1, 0, 0, true, true},
    };
    Store([](CSettings& s) { s.Multiple = 1; });
    auto dialog = Open();
    const QWidget& d = *dialog;
    for (const Case& c : cases) {
        PickPage(d, c.page);
        const CDisplayConfig& config = *dialog->CurrentConfig();
        EXPECT_EQ(config.Spherical, c.spherical) << c.page;
        EXPECT_EQ(config.Moon, c.moon) << c.page;
        EXPECT_EQ(config.Image, c.image) << c.page;
        EXPECT_EQ(Find<QComboBox>(d, "focusList")->isVisible(), c.focusShown) << c.page;
        EXPECT_EQ(Find<QComboBox>(d, "dayList")->isVisible(), c.imagesShown) << c.page;
        EXPECT_EQ(Find<QComboBox>(d, "nightList")->isVisible(), c.imagesShown) << c.page;
        EXPECT_EQ(Find<QSlider>(d, "nightShadow")->isVisible(), c.imagesShown) << c.page;
        EXPECT_EQ(Find<QSlider>(d, "cloudFactor")->isVisible(), c.imagesShown) << c.page;
    }
}

TEST_F(LumoraDlgTest, NightBrightnessDefaultsFollowPageAndNightImage)
{
    auto dialog = Open();
    const QWidget& d = *dialog;
    auto* night = Find<QComboBox>(d, "nightList");
    auto* brightness = Find<QSlider>(d, "nightShadow");
    const int simple = night->findData(-1);
    const int nightEarth = night->findData(2);

    // A night image chosen: the globe page counts alone, the Moon page with the map.
    struct ImageCase {
        int page;
        int entry;
        int expected;
    };
    for (const ImageCase& c : {ImageCase{kPageSpherical, nightEarth, 50}, ImageCase{kPageSpherical, simple, 0},
                               ImageCase{kPageFlat, simple, 20}, ImageCase{kPageFlat, nightEarth, 70},
                               ImageCase{kPageMoon, simple, 20}, ImageCase{kPageMoon, nightEarth, 70}}) {
        PickPage(d, c.page);
        Choose(night, c.entry);
        EXPECT_EQ(brightness->value(), c.expected) << "page " << c.page;
    }

    // A page picked: on activation the Moon page counts with the globe.
    struct PageCase {
        int entry;
        int page;
        int expected;
    };
    for (const PageCase& c :
         {PageCase{simple, kPageFlat, 20}, PageCase{simple, kPageSpherical, 0}, PageCase{simple, kPageMoon, 0},
          PageCase{nightEarth, kPageFlat, 70}, PageCase{nightEarth, kPageMoon, 50}}) {
        Choose(night, c.entry);
        PickPage(d, c.page);
        EXPECT_EQ(brightness->value(), c.expected) << "page " << c.page;
    }
}

// Angle of view, the offsets and the Moon camera catch the handle at 0 while
// it is dragged near the centre; keys and the wheel move them exactly, and a
// slider keeps its value when another one moves.
TEST_F(LumoraDlgTest, CentredSlidersSnapOnlyWhileDragged)
{
    Store([](CSettings& s) { s.configurations[0]->AngleOfView = 150; });
    auto dialog = Open();
    const QWidget& d = *dialog;
    auto* angle = Find<QSlider>(d, "angleOfView");
    EXPECT_EQ(angle->value(), 150);
    Find<QSlider>(d, "cloudFactor")->setValue(30);
    EXPECT_EQ(angle->value(), 150);

    struct Case {
        const char* slider;
        int dragTo;
        int expected;
    };
    for (const Case& c : {Case{"angleOfView", 199, 0}, Case{"angleOfView", 200, 200}, Case{"sphereOffsetX", -19, 0},
                          Case{"sphereOffsetY", 25, 25}, Case{"moonOffsetX", 19, 0}, Case{"moonOffsetY", -20, -20},
                          Case{"moonCameraX", 74, 0}, Case{"moonCameraY", -75, -75}}) {
        auto* slider = Find<QSlider>(d, c.slider);
        // What a drag does: the handle is down while its position follows the mouse.
        slider->setSliderDown(true);
        slider->setSliderPosition(c.dragTo);
        slider->setSliderDown(false);
        EXPECT_EQ(slider->value(), c.expected) << c.slider << " dragged to " << c.dragTo;
    }

    PickPage(d, kPageSpherical);
    angle->setValue(0);
    angle->setFocus();
    QTest::keyClick(angle, Qt::Key_Right);
    EXPECT_EQ(angle->value(), 1);
    QTest::keyClick(angle, Qt::Key_Right);
    EXPECT_EQ(angle->value(), 2);
    // One notch of the wheel: three steps.
    QWheelEvent wheel(QPointF(5, 5), angle->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(angle, &wheel);
    EXPECT_EQ(angle->value(), 5);
    EXPECT_TRUE(Find<QPushButton>(d, "apply")->isEnabled());
}

TEST_F(LumoraDlgTest, OkStoresWhatTheControlsShowAndCancelStoresNothing)
{
    {
        const std::string before = ReadText(settingsFile);
        auto dialog = Open();
        Find<QSlider>(*dialog, "cloudFactor")->setValue(30);
        Choose(Find<QComboBox>(*dialog, "updateList"), 0);
        QTest::mouseClick(Find<QPushButton>(*dialog, "cancel"), Qt::LeftButton);
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_EQ(ReadText(settingsFile), before);
        EXPECT_TRUE(posted.empty());
    }
    {
        auto dialog = Open();
        const QWidget& d = *dialog;
        Find<QSlider>(d, "cloudFactor")->setValue(30);
        Find<QSlider>(d, "sphericalLatitude")->setValue(-45);
        Choose(Find<QComboBox>(d, "updateList"), 0);
        Choose(Find<QComboBox>(d, "batteryList"), 1);
        Choose(Find<QComboBox>(d, "dayList"), 1);
        Choose(Find<QComboBox>(d, "focusList"), 3);
        PickPage(d, kPageMoon);
        Find<QSlider>(d, "moonZoom")->setValue(700);
        QTest::mouseClick(Find<QPushButton>(d, "ok"), Qt::LeftButton);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    }
    EXPECT_EQ(posted, std::vector<unsigned>{1});
    CSettings stored(store.Hive());
    EXPECT_EQ(stored.UpdateFreq, 10000);
    EXPECT_EQ(stored.UpdateFreqBattery, 60000);
    const CDisplayConfig& config = *stored.configurations[0];
    EXPECT_EQ(config.CloudFactor, 30);
    EXPECT_EQ(config.SphericalLatitude, -45);
    EXPECT_EQ(config.DaytimeImage, -2);
    EXPECT_EQ(config.CenterOn, 1004);
    EXPECT_EQ(config.Spherical, 1);
    EXPECT_EQ(config.Moon, 1);
    EXPECT_EQ(config.MoonZoom, 700);
    EXPECT_EQ(config.NightShadow, 50);
}

// Nothing stored yet (a start that could not store them): Cancel leaves no
// settings file, and OK records the images beside the program, which the
// screen saver and the compositions read from the settings.
TEST_F(LumoraDlgTest, FirstOpeningCancelWritesNothingAndOkRecordsTheImages)
{
    fs::remove(settingsFile);
    {
        auto dialog = Open();
        SettlePreview(*dialog);
        QTest::mouseClick(Find<QPushButton>(*dialog, "cancel"), Qt::LeftButton);
    }
    EXPECT_FALSE(fs::exists(settingsFile));
    {
        auto dialog = Open();
        QTest::mouseClick(Find<QPushButton>(*dialog, "ok"), Qt::LeftButton);
    }
    EXPECT_EQ(CSettings(store.Hive()).Images, ImagesFolderBesideProgram());
}

TEST_F(LumoraDlgTest, ApplyThenCancelKeepsWhatApplySaved)
{
    auto dialog = Open();
    Find<QSlider>(*dialog, "cloudFactor")->setValue(25);
    auto* apply = Find<QPushButton>(*dialog, "apply");
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(posted, std::vector<unsigned>{1});
    Find<QSlider>(*dialog, "cloudFactor")->setValue(60);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(CSettings(store.Hive()).configurations[0]->CloudFactor, 25);
}

TEST_F(LumoraDlgTest, BatteryIntervalStaysAsStoredWithoutABattery)
{
    Store([](CSettings& s) { s.UpdateFreqBattery = 1234; });
    auto dialog = Open(false);
    QTest::keyClick(dialog.get(), Qt::Key_Return); // Enter is OK
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(CSettings(store.Hive()).UpdateFreqBattery, 1234);
}

TEST_F(LumoraDlgTest, DisplayChangeKeepsUncollectedEdits)
{
    auto dialog = Open();
    Choose(Find<QComboBox>(*dialog, "updateList"), 4);
    monitors.InsertMonitor({3200, 0, 4000, 600}, u"Third", u"");
    monitors.BuildDisplayNames();
    dialog->OnDisplaysChanged();
    EXPECT_EQ(Find<QComboBox>(*dialog, "updateList")->currentText(), QStringLiteral("Every hour"));
    EXPECT_EQ(Find<QComboBox>(*dialog, "displaySelector")->count(), 3);
    EXPECT_TRUE(dialog->PreviewPending());
}

// The preview: the real engine draws the globe into the active page.
TEST_F(LumoraDlgTest, PreviewShowsTheGlobeAndFollowsTheView)
{
    // Centred on Greenwich, not on the machine's time zone.
    Store([](CSettings& s) { s.configurations[0]->CenterOn = 0; });
    auto dialog = Open();
    SettlePreview(*dialog);
    ASSERT_EQ(dialog->PreviewRenders(), 1);
    const cv::Mat& globe = dialog->PreviewImage();
    auto* preview = dialog->ActivePreviewPage()->Preview();
    EXPECT_EQ(globe.cols, preview->PictureSize().width());
    EXPECT_EQ(globe.rows, preview->PictureSize().height());
    // Lit green land in the middle (the day side faces noon at Greenwich),
    // black space in the corner.
    const cv::Vec4b centre = globe.at<cv::Vec4b>(globe.rows / 2, globe.cols / 2);
    EXPECT_GT(centre[1], 60);
    EXPECT_GT(centre[1], centre[2]);
    const cv::Vec4b corner = globe.at<cv::Vec4b>(2, 2);
    EXPECT_LT(corner[0] + corner[1] + corner[2], 60);
    // What the page shows is that picture, 1:1.
    const QImage shown = preview->Picture();
    EXPECT_EQ(shown.pixel(globe.cols / 2, globe.rows / 2) & 0xFFFFFF, qRgb(centre[2], centre[1], centre[0]) & 0xFFFFFF);

    // The flat map fills the whole preview: no black corner.
    PickPage(*dialog, kPageFlat);
    SettlePreview(*dialog);
    EXPECT_EQ(dialog->PreviewRenders(), 2);
    const cv::Vec4b mapCorner = dialog->PreviewImage().at<cv::Vec4b>(2, dialog->PreviewImage().cols / 2);
    EXPECT_GT(mapCorner[0] + mapCorner[1] + mapCorner[2], 60);
    // The three rendered pages share one picture.
    EXPECT_EQ(Find<CViewPage>(*dialog, "sphericalPage")->Preview()->Picture().constBits(),
              Find<CViewPage>(*dialog, "flatPage")->Preview()->Picture().constBits());
}

TEST_F(LumoraDlgTest, CompositionFinishedRedrawsUnlessARefreshIsPending)
{
    auto dialog = Open();
    EXPECT_TRUE(dialog->PreviewPending());
    dialog->OnCompositionFinished(); // the pending timer will draw
    SettlePreview(*dialog);
    EXPECT_EQ(dialog->PreviewRenders(), 1);
    dialog->OnCompositionFinished();
    EXPECT_TRUE(dialog->PreviewPending());
    // A composition while that preview is drawn: one more afterwards, not two.
    dialog->OnCompositionFinished();
    dialog->OnCompositionFinished();
    SettlePreview(*dialog);
    EXPECT_EQ(dialog->PreviewRenders(), 3);
}

TEST_F(LumoraDlgTest, PicturePageShowsTheChosenFileFittedOrCropped)
{
    Store([](CSettings& s) { s.Multiple = 1; });
    // A wide red picture: letterboxed it leaves black bands above and below.
    const std::string wide = (images / "wide.png").string();
    ASSERT_TRUE(cv::imwrite(wide, cv::Mat(20, 200, CV_8UC3, cv::Scalar(0, 0, 255))));
    auto dialog = Open();
    const QWidget& d = *dialog;
    SettlePreview(*dialog);
    PickPage(d, kPagePicture);
    auto* apply = Find<QPushButton>(d, "apply");
    apply->setEnabled(false);

    chosenPicture.clear(); // cancelled: nothing changes
    QTest::mouseClick(Find<QPushButton>(d, "browse"), Qt::LeftButton);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(dialog->CurrentConfig()->ImagePath.empty());

    chosenPicture = QString::fromStdString(wide);
    QTest::mouseClick(Find<QPushButton>(d, "browse"), Qt::LeftButton);
    SettlePreview(*dialog);
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(dialog->CurrentConfig()->ImagePath, utf8util::Utf16FromUtf8(wide));
    auto topMiddle = [&] { return dialog->PreviewImage().at<cv::Vec4b>(1, dialog->PreviewImage().cols / 2); };
    EXPECT_EQ(topMiddle()[2], 255); // cropped (the default): red fills the area

    QTest::mouseClick(Find<QCheckBox>(d, "imageCrop"), Qt::LeftButton);
    SettlePreview(*dialog);
    EXPECT_EQ(dialog->CurrentConfig()->ImageCrop, 0);
    EXPECT_EQ(topMiddle()[2], 0); // fitted: a black band
    const cv::Mat& fitted = dialog->PreviewImage();
    EXPECT_EQ(fitted.at<cv::Vec4b>(fitted.rows / 2, fitted.cols / 2)[2], 255);
}

TEST_F(LumoraDlgTest, LabelsCarryMnemonicsForTheirControls)
{
    auto dialog = Open();
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text().contains(QLatin1Char('&')) && !label->text().contains(QLatin1String("&&"))) {
            EXPECT_NE(label->buddy(), nullptr) << label->text().toStdString();
        }
    }
    // Alt+T reaches the cloud slider.
    QApplication::setActiveWindow(dialog.get());
    QTest::keyClick(dialog.get(), Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), Find<QSlider>(*dialog, "cloudFactor"));
}

// Alt plus a letter reaches one control: no two visible controls of a page
// share a letter, and Alt+A applies on every page.
TEST_F(LumoraDlgTest, NoShortcutLetterIsSharedOnAPage)
{
    Store([](CSettings& s) { s.Multiple = 1; });
    auto dialog = Open();
    QApplication::setActiveWindow(dialog.get());
    for (int pageId : {kPageSpherical, kPageMoon, kPageFlat, kPagePicture}) {
        PickPage(*dialog, pageId);
        std::map<QChar, QString> letters;
        std::vector<QWidget*> controls;
        for (QWidget* w : dialog->findChildren<QWidget*>())
            if (w->isVisible() && (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)))
                controls.push_back(w);
        for (QWidget* w : controls) {
            const QString text = w->property("text").toString();
            const int amp = text.indexOf(QLatin1Char('&'));
            if (amp < 0 || amp + 1 >= text.size() || text.at(amp + 1) == QLatin1Char('&'))
                continue;
            const QChar letter = text.at(amp + 1).toLower();
            const auto [it, added] = letters.emplace(letter, text);
            EXPECT_TRUE(added) << "page " << pageId << ": Alt+" << QString(letter).toStdString() << " is \""
                               << it->second.toStdString() << "\" and \"" << text.toStdString() << "\"";
        }
        auto* apply = Find<QPushButton>(*dialog, "apply");
        apply->setEnabled(true);
        posted.clear();
        QTest::keyClick(dialog.get(), Qt::Key_A, Qt::AltModifier);
        // A mnemonic shows the button pressed for a moment, then clicks it.
        for (int i = 0; i < 100 && posted.empty(); ++i)
            QTest::qWait(10);
        EXPECT_EQ(posted, std::vector<unsigned>{1}) << "Alt+A on page " << pageId;
        EXPECT_FALSE(apply->isEnabled());
    }
}

// "Focused on" drops down as a list of 20 rows with a scroll bar, not as a
// pop-up of all 83 entries over the screen.
TEST_F(LumoraDlgTest, FocusListDropsDownTwentyRowsWithAScrollBar)
{
    auto dialog = Open();
    auto* focus = Find<QComboBox>(*dialog, "focusList");
    focus->showPopup();
    QAbstractItemView* view = focus->view();
    ASSERT_TRUE(view->isVisible());
    const int rowHeight = view->sizeHintForRow(9);
    ASSERT_GT(rowHeight, 0);
    const int rows = view->viewport()->height() / rowHeight;
    EXPECT_LE(rows, 20);
    EXPECT_GE(rows, 15);
    EXPECT_TRUE(view->verticalScrollBar()->isVisible());
    // Beside the list (below it, or above where the screen ends), not over it.
    // (Qt lets the popup's frame touch the list's edge.)
    const QRect list = QRect(focus->mapToGlobal(QPoint()), focus->size()).adjusted(0, 2, 0, -2);
    const QRect popup(view->window()->mapToGlobal(QPoint()), view->window()->size());
    EXPECT_FALSE(popup.intersects(list)) << lumora_test::RectText(popup) << " over " << lumora_test::RectText(list)
                                         << " screen " << lumora_test::RectText(focus->screen()->geometry());
    focus->hidePopup();
}

// Stored values no entry offers: an interval shows (and OK stores) the
// default, not the list's first and most expensive entry; images show what
// the renderer draws for them.
TEST_F(LumoraDlgTest, UnknownStoredValuesShowWhatTheyStandFor)
{
    Store([](CSettings& s) {
        s.UpdateFreq = 12345;
        s.UpdateFreqBattery = 0;
        s.configurations[0]->NighttimeImage = 7;
        s.configurations[0]->DaytimeImage = 5;
    });
    {
        auto dialog = Open();
        EXPECT_EQ(Find<QComboBox>(*dialog, "updateList")->currentText(), QStringLiteral("Every 5 minutes"));
        EXPECT_EQ(Find<QComboBox>(*dialog, "batteryList")->currentText(), QStringLiteral("Every hour"));
        EXPECT_EQ(Find<QComboBox>(*dialog, "nightList")->currentText(), QStringLiteral("Simple shadows"));
        EXPECT_EQ(Find<QComboBox>(*dialog, "dayList")->currentText(), QStringLiteral("Topographic"));
        QTest::mouseClick(Find<QPushButton>(*dialog, "ok"), Qt::LeftButton);
    }
    CSettings stored(store.Hive());
    EXPECT_EQ(stored.UpdateFreq, 300000);
    EXPECT_EQ(stored.UpdateFreqBattery, 3600000);
    EXPECT_EQ(stored.configurations[0]->NighttimeImage, -1);
    EXPECT_EQ(stored.configurations[0]->DaytimeImage, -1);

    // A second display with an unknown night image: its own value, not the
    // first display's choice left in the list.
    Store([](CSettings& s) {
        s.Multiple = 1;
        s.ConfigForMonitor(TwoDisplays().displayNames[0])->NighttimeImage = 2;
        s.ConfigForMonitor(TwoDisplays().displayNames[1])->NighttimeImage = 9;
    });
    auto dialog = Open();
    auto* night = Find<QComboBox>(*dialog, "nightList");
    EXPECT_EQ(night->currentText(), QStringLiteral("Night Earth"));
    Choose(Find<QComboBox>(*dialog, "displaySelector"), 1);
    EXPECT_EQ(night->currentText(), QStringLiteral("Simple shadows"));
}

// Browse starts where the user keeps pictures, never in the program folder.
TEST_F(LumoraDlgTest, BrowseStartsInThePictureFolderThenPicturesThenHome)
{
    const fs::path home = fs::path(store.Path()) / "home";
    const fs::path pictures = home / "Bilder";
    const fs::path albums = home / "albums";
    fs::create_directories(pictures);
    fs::create_directories(albums);
    // The user's folders file lives in this test's own configuration folder.
    const std::string config = (home / ".config").string();
    fs::create_directories(config);
    lumora_test::CScopedEnv env;
    env.Set("HOME", home.string()).Set("XDG_CONFIG_HOME", config);
    struct Case {
        std::string imagePath;
        bool picturesFolder; // XDG_PICTURES_DIR names an existing folder
        fs::path expected;
    };
    const Case cases[] = {
        {(albums / "earth.png").string(), true, albums},      // the current picture's folder
        {(home / "gone" / "x.png").string(), true, pictures}, // its folder is gone: Pictures
        {"", true, pictures},
        {"", false, home}, // no Pictures folder: home
    };
    Store([](CSettings& s) { s.Multiple = 1; });
    for (const Case& c : cases) {
        {
            std::ofstream dirs(config + "/user-dirs.dirs");
            dirs << "XDG_PICTURES_DIR=\"$HOME/" << (c.picturesFolder ? "Bilder" : "Missing") << "\"\n";
        }
        Store([&](CSettings& s) {
            s.ConfigForMonitor(monitors.displayNames[0])->ImagePath = utf8util::Utf16FromUtf8(c.imagePath);
        });
        auto dialog = Open();
        PickPage(*dialog, kPagePicture);
        browseFolders.clear();
        QTest::mouseClick(Find<QPushButton>(*dialog, "browse"), Qt::LeftButton);
        ASSERT_EQ(browseFolders.size(), 1u);
        EXPECT_EQ(fs::path(browseFolders[0].toStdString()), c.expected) << c.imagePath;
    }
}

// The Picture page says which file it shows, that none is chosen, or that
// the chosen one cannot be read.
TEST_F(LumoraDlgTest, PicturePageSaysWhichFileItShows)
{
    const std::string good = (images / "picture.png").string();
    ASSERT_TRUE(cv::imwrite(good, cv::Mat(20, 40, CV_8UC3, cv::Scalar(0, 255, 0))));
    const std::string broken = (images / "broken.jpg").string();
    std::ofstream(broken) << "not a picture";
    Store([](CSettings& s) { s.Multiple = 1; });
    auto dialog = Open();
    PickPage(*dialog, kPagePicture);
    SettlePreview(*dialog);
    auto* state = Find<QLabel>(*dialog, "pictureState");
    EXPECT_TRUE(state->text().startsWith(QStringLiteral("No picture chosen"))) << state->text().toStdString();

    struct Case {
        std::string path;
        const char* start;
    };
    for (const Case& c : {Case{good, "Showing "}, Case{broken, "Cannot read "},
                          Case{(images / "missing.png").string(), "Cannot read "}}) {
        chosenPicture = QString::fromStdString(c.path);
        QTest::mouseClick(Find<QPushButton>(*dialog, "browse"), Qt::LeftButton);
        SettlePreview(*dialog);
        EXPECT_TRUE(state->text().startsWith(QString::fromUtf8(c.start))) << state->text().toStdString();
        EXPECT_TRUE(state->text().contains(QString::fromStdString(fs::path(c.path).filename().string())))
            << state->text().toStdString();
        EXPECT_TRUE(state->toolTip().contains(QString::fromStdString(c.path))) << state->toolTip().toStdString();
        EXPECT_TRUE(state->isVisible());
    }
}

// The first preview loads the full-size images, seconds on a real first
// start: the dialog is painted and answers meanwhile, with a note where the
// preview will be.
TEST_F(LumoraDlgTest, PreviewIsDrawnWhileTheDialogStaysResponsive)
{
    // Another render holds the engine, as a slow first load would.
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, release = false;
    CGenerator holder;
    {
        CImageCatalogue catalogue;
        catalogue.imagesFolder = utf8util::Utf16FromUtf8(images.string());
        FillRequestFromConfig(holder, CDisplayConfig(), catalogue, MarchNoon());
    }
    holder.SetDrawHook([&](const CRenderRequest&) {
        std::unique_lock<std::mutex> guard(lock);
        holding = true;
        changed.notify_all();
        // Never for ever: a dialog that waits on the engine would hang here.
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return release; });
    });
    std::thread other([&] {
        cv::Mat image(16, 32, CV_8UC4);
        holder.Generate(image);
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return holding; }));
    }

    auto dialog = Open();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(100); // the preview timer fires: its render waits for the engine
    EXPECT_LT(clock.elapsed(), 3000) << "the dialog waited for the render";
    EXPECT_TRUE(dialog->PreviewPending());
    CMyStatic* preview = dialog->ActivePreviewPage()->Preview();
    EXPECT_TRUE(preview->Picture().isNull());
    EXPECT_EQ(preview->Placeholder(), QStringLiteral("Preparing the Earth\u2026"));
    // The note is painted: inside the frame, pixels of the text stand out
    // from the background.
    const QImage shot = preview->grab().toImage();
    const QRect inside = preview->contentsRect().adjusted(2, 2, -2, -2);
    const QRgb background = shot.pixel(inside.topLeft());
    int textPixels = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            textPixels += std::abs(qGray(p) - qGray(background)) > 60;
        }
    EXPECT_GT(textPixels, 50);
    // Edits meanwhile are taken and drawn after the running preview.
    Find<QSlider>(*dialog, "cloudFactor")->setValue(20);
    EXPECT_TRUE(Find<QPushButton>(*dialog, "apply")->isEnabled());

    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    changed.notify_all();
    other.join();
    SettlePreview(*dialog);
    EXPECT_EQ(dialog->PreviewRenders(), 2);
    EXPECT_FALSE(preview->Picture().isNull());
}

// Settings that cannot be stored: a folder the user may not write, as after
// a `sudo lumora` made it root's, and a settings file the user may not read
// (the dialog then opens as on the first start). OK and Apply say so, the
// dialog stays open with its edits, nothing is posted and the file stays as
// it was. The user is "nobody" in a child process when the tests run as
// root; otherwise the permission bits refuse the user alike.
TEST_F(LumoraDlgTest, SettingsThatCannotBeStoredAreReported)
{
    using fs::perms;
    const bool root = geteuid() == 0;
    const perms othersMayEnter =
        perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
    struct Case {
        const char* name;
        perms folder; // the store folder's mode while the child runs
        perms file;   // registry.txt's mode meanwhile
    };
    for (const Case& c : {Case{"read-only", root ? othersMayEnter : perms::owner_read | perms::owner_exec,
                               perms::owner_read | perms::owner_write | perms::others_read},
                          Case{"unreadable", root ? othersMayEnter : perms::owner_all, perms::none}}) {
        const std::string before = ReadText(settingsFile);
        fs::permissions(settingsFile, c.file);
        fs::permissions(store.Path(), c.folder);
        EXPECT_EQ(lumora_test::RunTestInChild(
                      "LumoraDlgChild.SaveRefused",
                      {"LUMORA_DIALOG_STORE=" + store.Path(), std::string("LUMORA_DIALOG_CASE=") + c.name}, true),
                  0)
            << c.name;
        fs::permissions(store.Path(), perms::owner_all, fs::perm_options::add);
        fs::permissions(settingsFile, perms::owner_read | perms::owner_write);
        EXPECT_EQ(ReadText(settingsFile), before) << c.name;
        EXPECT_EQ(CSettings(store.Hive()).configurations[0]->CloudFactor, 90) << c.name;
    }
}

// Each refusal says its real cause; a command offered to mend the folder
// quotes it for the shell, whatever the folder's name holds.
TEST(LumoraDlg, SaveFailuresSayTheirCause)
{
    const QString folder = QStringLiteral("/home/o'brien/.config/lumora");
    const struct {
        LSTATUS status;
        const char* says;
    } cases[] = {
        {ERROR_ACCESS_DENIED, "sudo chown -R \"$USER\": '/home/o'\\''brien/.config/lumora'\n"},
        {ERROR_WRITE_PROTECT, "is on a read-only file system"},
        {ERROR_DISK_FULL, "is full"},
        {ERROR_CANTWRITE, "cannot be written"},
    };
    for (const auto& c : cases) {
        const QString text = SettingsNotSavedText(c.status, folder.toStdString());
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.says))) << text.toStdString();
        EXPECT_TRUE(text.contains(folder + QStringLiteral("/registry.txt"))) << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("sudo")), c.status == ERROR_ACCESS_DENIED) << text.toStdString();
    }
}

TEST(LumoraDlgChild, SaveRefused)
{
    const char* folder = std::getenv("LUMORA_DIALOG_STORE");
    const char* name = std::getenv("LUMORA_DIALOG_CASE");
    if (!lumora_test::InChildTest() || !folder || !name)
        GTEST_SKIP() << "runs as a child of SettingsThatCannotBeStoredAreReported";
    const bool unreadable = std::string(name) == "unreadable";
    UniqueHKEY hive(RegOpenStoreAt(folder));
    EXPECT_EQ(CSettings(hive.get()).noStoredSettings, unreadable) << "an unreadable file reads as no settings";
    OptionsDialogEnvironment env;
    env.hive = hive.get();
    env.monitors = TwoDisplays;
    env.hasBattery = [] { return true; };
    env.clock = MarchNoon;
    std::vector<QString> errors;
    env.showError = [&errors](QWidget*, const QString& text) { errors.push_back(text); };
    std::vector<unsigned> posted;
    CLumoraDlg dialog([&posted](unsigned command) { posted.push_back(command); }, env);
    dialog.show();
    dialog.findChild<QSlider*>(QStringLiteral("cloudFactor"))->setValue(30);
    auto* apply = dialog.findChild<QPushButton*>(QStringLiteral("apply"));
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("could not save the settings"))) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QString::fromUtf8(folder) + QStringLiteral("/registry.txt")))
        << errors[0].toStdString();
    // What mends either case: the folder back from root, and the bits back.
    EXPECT_TRUE(errors[0].contains(QStringLiteral("sudo chown -R"))) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("chmod -R u+rwX"))) << errors[0].toStdString();
    EXPECT_TRUE(apply->isEnabled());
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(dialog.CurrentConfig()->CloudFactor, 30);
}

// No label paints a box of its own: beside its text lie the pixels of the
// surface it sits on, the dialog or the lighter frame around the views.
TEST_F(LumoraDlgTest, LabelsDrawNoBoxesOnTheDialogOrTheViewFrame)
{
    Store([](CSettings& s) { s.Multiple = 1; });
    auto dialog = Open();
    int checked = 0;
    for (int pageId : {kPageSpherical, kPageMoon, kPageFlat, kPagePicture}) {
        PickPage(*dialog, pageId);
        SettlePreview(*dialog);
        const QImage shot = dialog->grab().toImage();
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            QString text = label->text();
            text.remove(QLatin1Char('&'));
            const QRect r(label->mapTo(dialog.get(), QPoint()), label->size());
            if (!label->isVisible() || label->wordWrap()
                || r.width() - label->fontMetrics().horizontalAdvance(text) < 6)
                continue; // no blank strip beside the text
            const bool right = label->alignment() & Qt::AlignRight;
            const QPoint inside(right ? r.left() + 1 : r.right() - 1, r.center().y());
            const QPoint outside(right ? r.left() - 2 : r.right() + 2, r.center().y());
            // Only where the label's neighbour is the surface itself.
            QWidget* beside = dialog->childAt(outside);
            if (beside && !qobject_cast<QGroupBox*>(beside) && !dynamic_cast<CTabPageSSL*>(beside)
                && !dynamic_cast<CTabCtrlSSL*>(beside))
                continue;
            EXPECT_EQ(QColor(shot.pixel(inside)).name().toStdString(), QColor(shot.pixel(outside)).name().toStdString())
                << pageId << " " << text.toStdString() << " at " << inside.x() << "," << inside.y();
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
}

// The dialog on common laptop screens, less a panel of 32 pixels: a
// 1366 x 768 screen at 125 % (Qt's own scaling, as a desktop set to 125 %
// gives it) and a 1280 x 720 one. Each case is a child process with the
// offscreen platform's screen set to that size.
TEST_F(LumoraDlgTest, FitsCommonLaptopScreens)
{
    struct Case {
        const char* name;
        int width, height;
        const char* scale;
    };
    for (const Case& c : {Case{"1366x768 at 125 %", 1366, 768 - 32, "1.25"}, Case{"1280x720", 1280, 720 - 32, "1"}}) {
        const std::string config = store.Path() + "/screen.json";
        std::ofstream(config) << "{ \"screens\": [ { \"name\": \"laptop\", \"x\": 0, \"y\": 0, \"width\": " << c.width
                              << ", \"height\": " << c.height << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96 } ] }";
        EXPECT_EQ(lumora_test::RunTestInChild("LumoraDlgChild.FitsTheScreen",
                                              {"QT_QPA_PLATFORM=offscreen:configfile=" + config,
                                               std::string("QT_SCALE_FACTOR=") + c.scale,
                                               "LUMORA_DIALOG_IMAGES=" + images.string()},
                                              false),
                  0)
            << c.name;
    }
}

TEST(LumoraDlgChild, FitsTheScreen)
{
    const char* images = std::getenv("LUMORA_DIALOG_IMAGES");
    if (!lumora_test::InChildTest() || !images)
        GTEST_SKIP() << "runs as a child of FitsCommonLaptopScreens";
    CTempStore store("fit");
    {
        CSettings settings(store.Hive());
        settings.Images = utf8util::Utf16FromUtf8(images);
        settings.Multiple = 1; // every page, the Picture page too
        settings.Save();
    }
    OptionsDialogEnvironment env;
    env.hive = store.Hive();
    env.monitors = TwoDisplays;
    env.hasBattery = [] { return true; };
    env.clock = MarchNoon;
    CLumoraDlg dialog([](unsigned) {}, env);
    dialog.show();
    QTest::qWait(50);
    const QRect area = dialog.screen()->availableGeometry();
    // Room for a title bar and borders, which the window manager adds.
    const int titleBar = 2 * dialog.fontMetrics().height();
    std::printf("screen %d x %d (logical), dialog %d x %d, natural %d x %d, %s rows\n", area.width(), area.height(),
                dialog.width(), dialog.height(), dialog.NaturalSize().width(), dialog.NaturalSize().height(),
                dialog.CompactLayout() ? "closed-up" : "natural");
    EXPECT_LE(dialog.height() + titleBar, area.height());
    EXPECT_LE(dialog.width(), area.width());
    auto backdrop = [](QWidget* child) {
        const auto* frame = qobject_cast<QFrame*>(child);
        return qobject_cast<QGroupBox*>(child) || dynamic_cast<CTabCtrlSSL*>(child)
               || (frame && frame->frameShape() == QFrame::HLine);
    };
    auto* tabs = dialog.findChild<CTabCtrlSSL*>(QStringLiteral("viewTabs"));
    ASSERT_EQ(tabs->Count(), 4);
    for (int index = 0; index < tabs->Count(); ++index) {
        tabs->TabBar()->setCurrentIndex(index);
        QWidget* page = tabs->PageAt(index);
        lumora_test::ExpectNoOverlapsOrCuts(&dialog, index, backdrop);
        lumora_test::ExpectNoOverlapsOrCuts(page, index, backdrop);
        EXPECT_TRUE(tabs->geometry().contains(page->geometry().translated(tabs->pos())));
        auto* preview = static_cast<CViewPage*>(page)->Preview();
        EXPECT_GE(preview->height(), 100) << index;
        EXPECT_GE(preview->width(), 250) << index;
        // Every page's preview is as large as the first one's.
        EXPECT_EQ(preview->size(), static_cast<CViewPage*>(tabs->PageAt(0))->Preview()->size()) << index;
        EXPECT_EQ(page->size(), tabs->PageAt(0)->size()) << index;
    }
    for (const char* button : {"ok", "cancel", "apply"}) {
        auto* b = dialog.findChild<QPushButton*>(QString::fromLatin1(button));
        EXPECT_TRUE(b->isVisible()) << button;
        EXPECT_TRUE(dialog.rect().contains(b->geometry())) << button;
    }
    // A user who makes the window larger than its natural size gets a
    // larger preview.
    tabs->TabBar()->setCurrentIndex(0);
    CMyStatic* preview = static_cast<CViewPage*>(tabs->PageAt(0))->Preview();
    const QSize before = preview->size();
    const int widthBefore = dialog.width();
    dialog.resize(dialog.NaturalSize() + QSize(100, 80));
    QTest::qWait(20);
    EXPECT_FALSE(dialog.CompactLayout());
    EXPECT_EQ(preview->width(), before.width() + dialog.width() - widthBefore);
    EXPECT_GT(preview->height(), before.height());
    lumora_test::ExpectNoOverlapsOrCuts(&dialog, 9, backdrop);
}

// Nothing overlaps or is cut, with the font at 100, 150 and 200 %.
TEST_F(LumoraDlgTest, LayoutHoldsAtLargerFonts)
{
    lumora_test::ForEachFontScale([&](double scale) {
        Store([](CSettings& s) { s.Multiple = 1; });
        auto dialog = Open();
        std::vector<QWidget*> containers = {dialog.get()};
        for (const char* page : {"sphericalPage", "moonPage", "flatPage", "picturePage"})
            containers.push_back(Find<QWidget>(*dialog, page));
        const CDialogUnits units(dialog->font());
        std::printf("font %s: %d x %d pixels per 4 x 8 units, dialog %d x %d\n",
                    dialog->font().toString().toUtf8().constData(), units.BaseX(), units.BaseY(), dialog->width(),
                    dialog->height());
        // The frame around the view tabs and the line under the modes are
        // drawn behind other controls on purpose.
        auto backdrop = [](QWidget* child) {
            const auto* frame = qobject_cast<QFrame*>(child);
            return qobject_cast<QGroupBox*>(child) || dynamic_cast<CTabCtrlSSL*>(child)
                   || (frame && frame->frameShape() == QFrame::HLine);
        };
        for (QWidget* container : containers)
            lumora_test::ExpectNoOverlapsOrCuts(container, scale, backdrop);
        // The tab control's pages hold the whole preview.
        auto* page = Find<CViewPage>(*dialog, "sphericalPage");
        EXPECT_TRUE(page->rect().contains(page->Preview()->geometry()));
        EXPECT_GE(Tabs(*dialog).height() - Tabs(*dialog).TabBar()->height(), page->height());
        // The view buttons share one width that holds every title.
        const QTabBar* bar = Tabs(*dialog).TabBar();
        for (int i = 0; i < bar->count(); ++i) {
            EXPECT_EQ(bar->tabRect(i).width(), bar->tabRect(0).width()) << scale;
            EXPECT_GT(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i))) << scale;
        }
        EXPECT_LE(bar->tabRect(bar->count() - 1).right(), Tabs(*dialog).width()) << scale;
    });
}

} // namespace
