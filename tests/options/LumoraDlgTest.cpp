// The options dialog on Qt's offscreen platform with a real registry store
// in a temporary folder and the real render engine drawing 64 x 32 fixture
// images: what it shows on opening, the modes and view pages, the lists, the
// slider rules, what OK, Apply and Cancel store, and the live preview.

#include "options/LumoraDlg.h"
#include "options/LumoraDlgViews.h"
#include "settings/Utf8Util.h"
#include "ui/DialogUnits.h"
#include "ui/MyStatic.h"
#include "ui/SeparatorComboBox.h"

#include "support/DialogLayout.h"
#include "support/QtApplication.h"
#include "support/TempStore.h"

#include <QCheckBox>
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

#include <filesystem>
#include <fstream>
#include <sstream>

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
    template <typename Change>
    void Store(Change change)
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
        env.choosePicture = [this](QWidget*) { return chosenPicture; };
        auto dialog = std::make_unique<CLumoraDlg>([this](unsigned command) { posted.push_back(command); },
                                                   env);
        dialog->show();
        return dialog;
    }

    // Lets the pending preview timer fire.
    static void SettlePreview(CLumoraDlg& dialog)
    {
        for (int i = 0; i < 100 && dialog.PreviewPending(); ++i)
            QTest::qWait(5);
    }

    template <typename T>
    static T* Find(const QWidget& dialog, const char* name)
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
        {"(GMT-03:30) Newfoundland", -52}, {"(GMT+05:45) Kathmandu", 86}, {"(GMT+04:30) Kabul", 67},
        {"(GMT+06:30) Rangoon", 97},       {"(GMT+09:30) Darwin", 142},   {"(GMT+09:30) Adelaide", 142},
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

TEST_F(LumoraDlgTest, StoredViewPicksThePage)
{
    struct Case {
        int multiple, spherical, moon, image;
        int page;
    };
    const Case cases[] = {
        {0, 1, 0, 0, kPageSpherical}, {0, 1, 1, 0, kPageMoon}, {0, 0, 1, 0, kPageFlat},
        {0, 0, 0, 1, kPageFlat}, // a picture outside per-display mode: the map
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
    for (const PageCase& c : {PageCase{simple, kPageFlat, 20}, PageCase{simple, kPageSpherical, 0},
                              PageCase{simple, kPageMoon, 0}, PageCase{nightEarth, kPageFlat, 70},
                              PageCase{nightEarth, kPageMoon, 50}}) {
        Choose(night, c.entry);
        PickPage(d, c.page);
        EXPECT_EQ(brightness->value(), c.expected) << "page " << c.page;
    }
}

TEST_F(LumoraDlgTest, AnySliderMoveSnapsCentredSlidersNearZero)
{
    Store([](CSettings& s) {
        s.configurations[0]->AngleOfView = 150;
        s.configurations[0]->SphereOffsetX = 19;
        s.configurations[0]->MoonCameraY = -74;
        s.configurations[0]->MoonOffsetY = 20; // outside its snap range
    });
    auto dialog = Open();
    const QWidget& d = *dialog;
    EXPECT_EQ(Find<QSlider>(d, "angleOfView")->value(), 150);
    Find<QSlider>(d, "cloudFactor")->setValue(30);
    EXPECT_EQ(Find<QSlider>(d, "angleOfView")->value(), 0);
    EXPECT_EQ(Find<QSlider>(d, "sphereOffsetX")->value(), 0);
    EXPECT_EQ(Find<QSlider>(d, "moonCameraY")->value(), 0);
    EXPECT_EQ(Find<QSlider>(d, "moonOffsetY")->value(), 20);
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

// Nothing stored yet (a first start): Cancel leaves no settings file, and
// OK records the images beside the program, which the screen saver and the
// compositions read from the settings.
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
    EXPECT_EQ(shown.pixel(globe.cols / 2, globe.rows / 2) & 0xFFFFFF,
              qRgb(centre[2], centre[1], centre[0]) & 0xFFFFFF);

    // The flat map fills the whole preview: no black corner.
    PickPage(*dialog, kPageFlat);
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
    EXPECT_EQ(dialog->PreviewRenders(), 0);
    SettlePreview(*dialog);
    EXPECT_EQ(dialog->PreviewRenders(), 1);
    dialog->OnCompositionFinished();
    EXPECT_EQ(dialog->PreviewRenders(), 2);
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
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(dialog->CurrentConfig()->ImagePath, utf8util::Utf16FromUtf8(wide));
    auto topMiddle = [&] { return dialog->PreviewImage().at<cv::Vec4b>(1, dialog->PreviewImage().cols / 2); };
    EXPECT_EQ(topMiddle()[2], 255); // cropped (the default): red fills the area

    QTest::mouseClick(Find<QCheckBox>(d, "imageCrop"), Qt::LeftButton);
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
            if (!label->isVisible() || label->wordWrap() || r.width() - label->fontMetrics().horizontalAdvance(text) < 6)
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
                    dialog->font().toString().toUtf8().constData(), units.BaseX(), units.BaseY(),
                    dialog->width(), dialog->height());
        // The frame around the view tabs and the line under the modes are
        // drawn behind other controls on purpose.
        auto backdrop = [](QWidget* child) {
            const auto* frame = qobject_cast<QFrame*>(child);
            return qobject_cast<QGroupBox*>(child) || dynamic_cast<CTabCtrlSSL*>(child) ||
                   (frame && frame->frameShape() == QFrame::HLine);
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
