// The screen saver's settings dialog on Qt's offscreen platform, with a real
// registry store and previews rendered by the off-screen engine.
#include "saver/ScreenSaverDialog.h"
#include "support/SaverImageSet.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <opencv2/core.hpp>

namespace {

using namespace lumora_test;

bool KeyExists(HKEY hive, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(hive, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    UniqueHKEY closer(key);
    return true;
}

class SaverDialogTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "SaverDialogTest";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }

    // Runs the events until the dialog has drawn `count` previews.
    static bool WaitForPreviews(CScreenSaverDialog& dialog, int count)
    {
        for (int i = 0; i < 600 && dialog.PreviewsDrawn() < count; ++i)
            QTest::qWait(20);
        return dialog.PreviewsDrawn() >= count;
    }

    static void Choose(QComboBox* list, int value)
    {
        const int index = list->findData(value);
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    CTempStore store{"saver-dialog"};
    CSaverImageSet images{store.Hive()};
};

TEST_F(SaverDialogTest, DefaultsAndOkStoresThem)
{
    {
        CScreenSaverDialog dialog(store.Hive());
        EXPECT_EQ(dialog.windowTitle(), "Lumora Screen Saver");
        EXPECT_EQ(dialog.NightList()->currentText(), "Land lights");
        EXPECT_EQ(dialog.DayList()->currentText(), "Topographic");
        EXPECT_EQ(dialog.NightBrightness()->value(), 50);
        EXPECT_EQ(dialog.CloudThickness()->value(), 90);
        EXPECT_EQ(dialog.SunReflection()->value(), 100);
        EXPECT_EQ(dialog.SunReflection()->maximum(), 300);
        EXPECT_FALSE(dialog.Spanned()->isChecked());
        dialog.accept();
    }
    ASSERT_TRUE(KeyExists(store.Hive(), "SOFTWARE\\Lumora\\ScreenSaver"));
    CSaverSettings stored(CSaverSettings::kScreenSaverSubPath, store.Hive());
    EXPECT_EQ(stored.noStoredSettings, 0);
    EXPECT_EQ(stored.Stretched, 0);
    EXPECT_TRUE(stored.Images.empty());
    const CSaverDisplayConfig& config = *stored.ConfigForMonitor(u"Default");
    EXPECT_EQ(config.NighttimeImage, 0);
    EXPECT_EQ(config.DaytimeImage, -1);
    EXPECT_EQ(config.CloudFactor, 90);
    EXPECT_EQ(config.NightShadow, 50);
    EXPECT_EQ(config.SunBrightness, 100);
}

TEST_F(SaverDialogTest, EditsReachTheStoreOnlyWithOk)
{
    {
        CScreenSaverDialog dialog(store.Hive());
        Choose(dialog.NightList(), -1);
        EXPECT_EQ(dialog.NightBrightness()->value(), 0);  // simple shadows need no night brightness
        Choose(dialog.NightList(), 2);
        EXPECT_EQ(dialog.NightBrightness()->value(), 50);
        Choose(dialog.DayList(), -2);
        dialog.CloudThickness()->setValue(20);
        dialog.SunReflection()->setValue(250);
        dialog.Spanned()->setChecked(true);
        dialog.reject();
    }
    EXPECT_FALSE(KeyExists(store.Hive(), "SOFTWARE\\Lumora\\ScreenSaver"));
    {
        CScreenSaverDialog dialog(store.Hive());
        Choose(dialog.NightList(), 2);
        Choose(dialog.DayList(), -2);
        dialog.CloudThickness()->setValue(20);
        dialog.SunReflection()->setValue(250);
        dialog.Spanned()->setChecked(true);
        QTest::mouseClick(dialog.findChild<QPushButton*>(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    CSaverSettings stored(CSaverSettings::kScreenSaverSubPath, store.Hive());
    EXPECT_EQ(stored.Stretched, 1);
    const CSaverDisplayConfig& config = *stored.ConfigForMonitor(u"Default");
    EXPECT_EQ(config.NighttimeImage, 2);
    EXPECT_EQ(config.DaytimeImage, -2);
    EXPECT_EQ(config.CloudFactor, 20);
    EXPECT_EQ(config.NightShadow, 50);
    EXPECT_EQ(config.SunBrightness, 250);

    // The next dialog starts from what was stored.
    CScreenSaverDialog again(store.Hive());
    EXPECT_EQ(again.NightList()->currentText(), "Night Earth");
    EXPECT_EQ(again.DayList()->currentText(), "Topographic & Bathymetric");
    EXPECT_TRUE(again.Spanned()->isChecked());
}

TEST_F(SaverDialogTest, PreviewFollowsTheValuesNotTheClock)
{
    CScreenSaverDialog dialog(store.Hive());
    dialog.show();
    ASSERT_TRUE(WaitForPreviews(dialog, 1));
    const cv::Mat first = dialog.PreviewImage().clone();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.cols, dialog.Preview()->contentsRect().width());
    EXPECT_GT(cv::countNonZero(first.reshape(1) > 40), static_cast<int>(first.total() / 20));
    dialog.grab().save(QString::fromUtf8(LUMORA_TEST_TMP) + "/saver-dialog.png");

    // The same values later draw the same picture: a fixed moment.
    dialog.RefreshPreview();
    cv::Mat difference;
    cv::absdiff(first, dialog.PreviewImage(), difference);
    EXPECT_EQ(cv::countNonZero(difference.reshape(1)), 0);

    // The check box is read at the next collection; it draws nothing.
    const int drawn = dialog.PreviewsDrawn();
    QTest::mouseClick(dialog.Spanned(), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_EQ(dialog.PreviewsDrawn(), drawn);

    // Night brightness changes the picture.
    Choose(dialog.NightList(), -1);
    ASSERT_TRUE(WaitForPreviews(dialog, drawn + 1));
    cv::absdiff(first, dialog.PreviewImage(), difference);
    EXPECT_GT(cv::countNonZero(difference.reshape(1)), 0);
}

} // namespace
