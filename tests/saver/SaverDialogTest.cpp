// The screen saver's settings dialog on Qt's offscreen platform, with a real
// registry store and previews rendered by the off-screen engine.
#include "saver/ScreenSaverDialog.h"
#include "support/DialogLayout.h"
#include "support/SaverImageSet.h"
#include "support/TempStore.h"
#include "ui/DialogUnits.h"
#include "ui/MyStatic.h"
#include "ui/SeparatorComboBox.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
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
        EXPECT_EQ(dialog.NightBrightness()->value(), 0); // simple shadows need no night brightness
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
    // Drawn for the preview's size and shown 1:1.
    EXPECT_EQ(first.cols, dialog.Preview()->PictureSize().width());
    EXPECT_EQ(first.rows, dialog.Preview()->PictureSize().height());
    const QImage& shown = dialog.Preview()->Picture();
    ASSERT_EQ(shown.size(), QSize(first.cols, first.rows));
    const cv::Vec4b centre = first.at<cv::Vec4b>(first.rows / 2, first.cols / 2);
    EXPECT_EQ(shown.pixel(first.cols / 2, first.rows / 2), qRgb(centre[2], centre[1], centre[0]));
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

TEST_F(SaverDialogTest, DayListCarriesItsSeparator)
{
    CScreenSaverDialog dialog(store.Hive());
    // The separator under entry 1 makes room below every entry; no line is
    // drawn while entry 1 is the last one.
    CSeparatorComboBox plain;
    plain.addItem(dialog.DayList()->itemText(0));
    EXPECT_EQ(dialog.DayList()->view()->sizeHintForRow(0),
              plain.view()->sizeHintForRow(0) + CSeparatorComboBox::kSeparatorGap);
    EXPECT_TRUE(dialog.DayList()->SeparatorRows().empty());
    dialog.DayList()->addItem(QStringLiteral("Another"), -3);
    EXPECT_EQ(dialog.DayList()->SeparatorRows(), std::vector<int>{1});
}

// A dragged slider redraws the preview while the handle is down, and moves
// made while a render runs are drawn together by the next one: the event
// loop is never held up by more than one render.
TEST_F(SaverDialogTest, DraggedSliderRedrawsCoalesced)
{
    CScreenSaverDialog dialog(store.Hive());
    dialog.show();
    ASSERT_TRUE(WaitForPreviews(dialog, 1));
    QTest::qWait(50);
    const int drawn = dialog.PreviewsDrawn();

    QSlider* slider = dialog.SunReflection();
    slider->setSliderDown(true);
    for (int value = 95; value >= 0; value -= 5)
        slider->setValue(value); // a burst of moves, as queued during a render
    EXPECT_EQ(dialog.PreviewsDrawn(), drawn);
    EXPECT_TRUE(dialog.PreviewPending());
    ASSERT_TRUE(WaitForPreviews(dialog, drawn + 1));
    QTest::qWait(50);
    EXPECT_EQ(dialog.PreviewsDrawn(), drawn + 1);
    EXPECT_EQ(dialog.currentConfig->SunBrightness, 0); // the last position was drawn
    const cv::Mat dull = dialog.PreviewImage().clone();

    // Still held down: the next move draws again.
    slider->setValue(300);
    ASSERT_TRUE(WaitForPreviews(dialog, drawn + 2));
    EXPECT_TRUE(slider->isSliderDown());
    cv::Mat difference;
    cv::absdiff(dull, dialog.PreviewImage(), difference);
    EXPECT_GT(cv::countNonZero(difference.reshape(1)), 0);
    slider->setSliderDown(false);
}

// The dialog is laid out in dialog units: at 100, 150 and 200 % font sizes
// it keeps the template's proportions, with nothing cut or overlapping.
TEST_F(SaverDialogTest, LayoutHoldsAtLargerFonts)
{
    ForEachFontScale([&](double scale) {
        CScreenSaverDialog dialog(store.Hive());
        const CDialogUnits u(dialog.font());
        EXPECT_EQ(dialog.size(), QSize(u.X(321), u.Y(332))) << scale;
        EXPECT_EQ(dialog.Preview()->geometry(), u.Rect(7, 130, 307, 175)) << scale;
        ExpectNoOverlapsOrCuts(&dialog, scale);
        if (scale == 2.0)
            dialog.grab().save(QString::fromUtf8(LUMORA_TEST_TMP) + "/saver-dialog-200.png");
    });
}

} // namespace
