// The dialog building blocks on Qt's offscreen platform: tab pages and their
// callbacks, separator lines in drop-down lists, 1:1 previews, the picture
// hand-over, the label rule, dialog units and the About box.

#include "ui/AboutDlg.h"
#include "ui/DialogRoutines.h"
#include "ui/DialogUnits.h"
#include "ui/MyStatic.h"
#include "ui/PreviewBitmap.h"
#include "ui/SeparatorComboBox.h"
#include "ui/TabCtrlSSL.h"

#include "support/QtApplication.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace {

// Records the callbacks in order, as "activated 2/12".
class RecordingTabs : public CTabCtrlSSL {
public:
    // With 2 for both arguments, the placement test below expects a gap of 2 pixels around the
    // page and under the tab bar.
    RecordingTabs() : CTabCtrlSSL(2, 2) {}
    // Done here because in the base destructor virtual calls no longer reach the overrides of this
    // class. The log is still alive while this body runs.
    ~RecordingTabs() override { DestroyAllPages(); }

    // Tests compare the whole log, so a surplus callback fails them as much as a missing or
    // misplaced one.
    std::vector<std::string> calls;

protected:
    void OnPageActivated(int index, int id) override { Record("activated", index, id); }
    void OnPageDeactivated(int index, int id) override { Record("deactivated", index, id); }
    void OnPageDestroyed(int index, int id) override { Record("destroyed", index, id); }

private:
    void Record(const char* what, int index, int id)
    {
        calls.push_back(std::string(what) + " " + std::to_string(index) + "/" + std::to_string(id));
    }
};

// One line edit and one button on a page, so focus has somewhere to go.
QWidget* FillPage(QWidget* page)
{
    // Created before the button, which puts it first in the focus order; the focus test relies on
    // that. The page owns both controls as their parent.
    auto* edit = new QLineEdit(page);
    edit->setGeometry(5, 5, 80, 20);
    auto* button = new QPushButton(QStringLiteral("Go"), page);
    button->setGeometry(5, 30, 80, 20);
    return page;
}

// Page i gets the id 10 + i, so a mix-up of index and id shows in the results. The control is
// still hidden on return: tests that ask for visibility must call show() first.
std::unique_ptr<RecordingTabs> TabsWithPages(int count)
{
    auto tabs = std::make_unique<RecordingTabs>();
    tabs->resize(400, 300);
    for (int i = 0; i < count; ++i) {
        // AddPage runs inside the check and returns the index of the new tab.
        EXPECT_EQ(tabs->AddPage(QStringLiteral("Page %1").arg(i), 10 + i), i);
        FillPage(tabs->PageAt(i));
    }
    return tabs;
}

TEST(TabCtrlSSL, FirstPageShownOthersHiddenAndPlacedBelowTheBar)
{
    auto tabs = TabsWithPages(3);
    // isVisible() is false for any child of a window that is not shown.
    tabs->show();
    EXPECT_EQ(tabs->ActivePage(), 0);
    EXPECT_TRUE(tabs->PageAt(0)->isVisible());
    EXPECT_FALSE(tabs->PageAt(1)->isVisible());
    EXPECT_FALSE(tabs->PageAt(2)->isVisible());

    const QRect page = tabs->PageAt(0)->geometry();
    EXPECT_EQ(page.left(), 2);
    EXPECT_EQ(page.top(), tabs->TabBar()->sizeHint().height() + 2);
    // QRect::right() is the last column inside, hence the extra 1: 397 for a width of 400. The
    // bottom is 297 in the same way.
    EXPECT_EQ(page.right(), 400 - 2 - 1);
    EXPECT_EQ(page.bottom(), 300 - 2 - 1);
}

TEST(TabCtrlSSL, QueriesAndIdsOutsideTheTabsFail)
{
    auto tabs = TabsWithPages(3);
    EXPECT_TRUE(tabs->ActivatePage(0)); // already selected: nothing changes
    EXPECT_TRUE(tabs->calls.empty());
    EXPECT_FALSE(tabs->ActivatePage(3));
    EXPECT_FALSE(tabs->ActivatePage(-1));
    EXPECT_EQ(tabs->PageId(3), -1);
    EXPECT_EQ(tabs->SetPageId(3, 5), -1);
    EXPECT_EQ(tabs->PageAt(-1), nullptr);
    EXPECT_FALSE(tabs->PageTitle(3, nullptr));
    EXPECT_FALSE(tabs->RemovePage(3));
    // A null page passed explicitly is refused and adds no tab. Without that argument, as in
    // TabsWithPages, the control makes a page itself.
    EXPECT_EQ(tabs->AddPage(QStringLiteral("none"), 9, nullptr), -1);
    EXPECT_EQ(tabs->Count(), 3);

    // SetPageId hands back the id it replaces. Afterwards the tab is found under 42 and no longer
    // under 11.
    EXPECT_EQ(tabs->SetPageId(1, 42), 11);
    EXPECT_EQ(tabs->IndexOfPageId(42), 1);
    EXPECT_EQ(tabs->IndexOfPageId(11), -1);
    QString title;
    EXPECT_TRUE(tabs->SetPageTitle(2, QStringLiteral("Moon")));
    EXPECT_TRUE(tabs->PageTitle(2, &title));
    EXPECT_EQ(title, QStringLiteral("Moon"));
}

TEST(TabCtrlSSL, RemovingTheSelectedTabSelectsItsNeighbour)
{
    // Traced for {1, 1}: the ids 10, 11, 12, 13 become 10, 12, 13, and index 1 now holds 12. For
    // {3, 0} they become 11, 12, 13, and the selection moves from index 3 to 2 but still shows 13.
    struct Case {
        int selected;
        int removed;
        int activeIdAfter; // page id shown afterwards
    };
    const Case cases[] = {
        {3, 3, 12}, // the last of four: the third
        {1, 1, 12}, // the second of four: the one after it
        {0, 2, 10}, // another tab: the selection stays
        {3, 0, 13}, // a tab before the selection: it moves down an index
    };
    for (const Case& c : cases) {
        auto tabs = TabsWithPages(4);
        tabs->show();
        // Switching by code runs no callbacks, so the log is still empty when the page is removed.
        ASSERT_TRUE(tabs->ActivatePage(c.selected));
        ASSERT_TRUE(tabs->RemovePage(c.removed));
        EXPECT_EQ(tabs->Count(), 3);
        EXPECT_EQ(tabs->PageId(tabs->ActivePage()), c.activeIdAfter) << c.selected << " " << c.removed;
        EXPECT_EQ(tabs->TabBar()->currentIndex(), tabs->ActivePage());
        EXPECT_TRUE(tabs->PageAt(tabs->ActivePage())->isVisible());
        // One entry, with the index and id the page had before its removal. The neighbour that
        // takes over the selection gets no "activated" call.
        EXPECT_EQ(tabs->calls, std::vector<std::string>{"destroyed " + std::to_string(c.removed) + "/"
                                                        + std::to_string(10 + c.removed)});
    }
}

TEST(TabCtrlSSL, CallerOwnedPageOutlivesTheControlButNotRemovePage)
{
    // A QPointer turns null when its widget is deleted, which lets the test see who deletes the
    // page and when.
    QPointer<QWidget> kept = FillPage(new CTabPageSSL);
    {
        auto tabs = std::make_unique<RecordingTabs>();
        ASSERT_EQ(tabs->AddPage(QStringLiteral("kept"), 7, kept.data()), 0);
        ASSERT_EQ(tabs->AddPage(QStringLiteral("owned"), 8), 1);
        QPointer<QWidget> owned = tabs->PageAt(1);
        // Destroying the control deletes the page it made itself but lets go of the caller's. That
        // page must have lost its parent by then, since a Qt parent deletes its children.
        tabs.reset();
        EXPECT_TRUE(owned.isNull());
    }
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(kept->parent(), nullptr);

    auto tabs = std::make_unique<RecordingTabs>();
    tabs->AddPage(QStringLiteral("kept"), 7, kept.data());
    // Removing a tab deletes its page even when the caller supplied it, so a caller must not use
    // or delete the page afterwards.
    ASSERT_TRUE(tabs->RemovePage(0));
    EXPECT_TRUE(kept.isNull());
}

TEST(TabCtrlSSL, UserTabChangeRunsCallbacksAndKeepsEachPagesFocus)
{
    auto tabs = TabsWithPages(2);
    tabs->show();
    // focusWidget() reports a widget of the active window, so without this the focus checks would
    // find nothing.
    QApplication::setActiveWindow(tabs.get());
    auto* firstButton = tabs->PageAt(0)->findChild<QPushButton*>();
    firstButton->setFocus();
    // The last check of this test depends on the first page having been left with its button
    // focused.
    ASSERT_EQ(QApplication::focusWidget(), firstButton);

    tabs->TabBar()->setCurrentIndex(1); // as a click on the tab does
    // The old page is told before the new one, each with its own index and id.
    EXPECT_EQ(tabs->calls, (std::vector<std::string>{"deactivated 0/10", "activated 1/11"}));
    EXPECT_FALSE(tabs->PageAt(0)->isVisible());
    EXPECT_TRUE(tabs->PageAt(1)->isVisible());
    // The new page's first control has the focus.
    EXPECT_EQ(QApplication::focusWidget(), tabs->PageAt(1)->findChild<QLineEdit*>());

    // Back to the first page: the button it was left on.
    tabs->calls.clear();
    ASSERT_TRUE(tabs->ActivatePage(0)); // programmatic: no callbacks
    EXPECT_TRUE(tabs->calls.empty());
    // The line edit would come first on this page, so finding the button shows that the page's
    // last focus was restored.
    EXPECT_EQ(QApplication::focusWidget(), firstButton);
}

TEST(TabCtrlSSL, ButtonTabsShareOneWidthNeverCutATitleAndSwitchOnAClick)
{
    auto tabs = std::make_unique<RecordingTabs>();
    tabs->resize(700, 300);
    const QString titles[] = {QStringLiteral("A"), QStringLiteral("A much longer title"), QStringLiteral("B")};
    for (int i = 0; i < 3; ++i)
        tabs->AddPage(titles[i], 10 + i);
    tabs->show();
    QTabBar* bar = tabs->TabBar();
    // Measured in the bar's own font, as the least width at which the longest title is not cut.
    const int longest = bar->fontMetrics().horizontalAdvance(titles[1]);
    // The fixed width acts as a minimum: the longest title wins where it is wider, and all buttons
    // then share that width.
    for (int fixed : {40, 300}) {
        SCOPED_TRACE(fixed);
        tabs->SetTabLook(true, fixed);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(bar->tabRect(i).width(), bar->tabRect(0).width());
            EXPECT_GE(bar->tabRect(i).width(), std::max(fixed, longest));
        }
        // The new look may change the bar's height, so the page has to be laid out again below it.
        EXPECT_EQ(tabs->PageAt(0)->geometry().top(), bar->sizeHint().height() + 2);
    }
    // Without a fixed width each button is as wide as its title.
    tabs->SetTabLook(true, 0);
    EXPECT_LT(bar->tabRect(0).width(), bar->tabRect(1).width());
    EXPECT_GE(bar->tabRect(1).width(), longest);

    // A real click takes the user's path, so both callbacks run, unlike with ActivatePage.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    EXPECT_EQ(tabs->ActivePage(), 2);
    EXPECT_EQ(tabs->calls, (std::vector<std::string>{"deactivated 0/10", "activated 2/12"}));
    EXPECT_TRUE(tabs->PageAt(2)->isVisible());
}

TEST(SeparatorComboBox, LinesUnderChosenItemsButNeverTheSelectionOrTheLast)
{
    // Negative positions count back from the last item: with 10 items -1 gives row 8, and -10
    // falls before row 0 and draws nothing. In the second row the line under item 4 is missing
    // because item 4 is selected.
    struct Case {
        int items;
        std::vector<int> separators;
        int selected;
        std::vector<int> drawn;
    };
    const Case cases[] = {
        {83, {0, 4, 7}, 20, {0, 4, 7}},
        {83, {0, 4, 7}, 4, {0, 7}},
        {10, {-1}, 0, {8}},
        {10, {9, -10}, 0, {}}, // the last item; before the first
    };
    for (const Case& c : cases) {
        CSeparatorComboBox combo;
        for (int i = 0; i < c.items; ++i)
            combo.addItem(QString::number(i));
        for (int s : c.separators)
            combo.AddSeparator(s);
        combo.setCurrentIndex(c.selected);
        EXPECT_EQ(combo.SeparatorRows(), c.drawn) << c.items << " items, selection " << c.selected;
    }
}

// The pixels of list rows as the drop-down's item painter draws them.
TEST(SeparatorComboBox, DrawsADottedLineTwoPixelsAboveTheItemBottom)
{
    CSeparatorComboBox combo;
    for (int i = 0; i < 5; ++i)
        combo.addItem(QStringLiteral("Item %1").arg(i));
    // Selects a row that is not painted below, as a selected item would lose its line.
    combo.setCurrentIndex(4);
    QAbstractItemView* view = combo.view();
    const int plainHeight = view->sizeHintForRow(0);
    combo.AddSeparator(1);
    // Row 0 has no line itself but grows by the gap as well.
    const int rowHeight = view->sizeHintForRow(0);
    EXPECT_EQ(rowHeight, plainHeight + CSeparatorComboBox::kSeparatorGap);

    // Rows 1 (with a line) and 2 (without), white behind them.
    const int width = 120;
    // Holds two list rows, one above the other: row 1 starts at y = 0 and row 2 at y = rowHeight.
    QImage rows(width, 2 * rowHeight, QImage::Format_RGB32);
    rows.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&rows);
        for (int row : {1, 2}) {
            QStyleOptionViewItem option;
            option.initFrom(view);
            // A highlight would cover the white ground that the pixel count relies on.
            option.state &= ~QStyle::State_Selected;
            option.rect = QRect(0, (row - 1) * rowHeight, width, rowHeight);
            combo.itemDelegate()->paint(&painter, option, combo.model()->index(row, 0));
        }
    }
    auto darkPixels = [&](int y) {
        int dark = 0;
        // Greys from 21 to 99 count, which takes in the line's 64 and leaves out black text and
        // the white ground.
        for (int x = 0; x < width; ++x)
            if (qGray(rows.pixel(x, y)) < 100 && qGray(rows.pixel(x, y)) > 20)
                ++dark;
        return dark;
    };
    const int dots = darkPixels(rowHeight - 2);
    // Dotted, inset by 2 pixels on each side: about every other pixel.
    EXPECT_GT(dots, width / 4);
    // With 2 pixels left free at each end, 116 of the 120 remain and about 58 are dots, well
    // between 30 and 90.
    EXPECT_LT(dots, width * 3 / 4);
    // Column 0 lies in the inset, so the line's grey must not appear there.
    EXPECT_NE(qGray(rows.pixel(0, rowHeight - 2)), 64);
    EXPECT_EQ(darkPixels(2 * rowHeight - 2), 0);
}

TEST(MyStatic, PaintsThePictureUnscaledAtTheTopLeft)
{
    CMyStatic preview;
    // A frame would push the picture away from pixel (0, 0). The white background set below marks
    // whatever the picture does not cover.
    preview.setFrameStyle(QFrame::NoFrame);
    preview.resize(400, 250);
    preview.setAutoFillBackground(true);
    QPalette palette = preview.palette();
    palette.setColor(QPalette::Window, Qt::white);
    preview.setPalette(palette);

    QImage picture(307, 175, QImage::Format_RGB32);
    picture.fill(qRgb(200, 10, 10));
    // There was no picture before, so a null image comes back.
    EXPECT_TRUE(preview.SetPicture(picture).isNull());
    const QImage shown = preview.grab().toImage();
    EXPECT_EQ(shown.pixel(0, 0), qRgb(200, 10, 10));
    // The last pixel of a 307 x 175 picture is (306, 174). White directly to the right and below
    // rules out scaling and a shift.
    EXPECT_EQ(shown.pixel(306, 174), qRgb(200, 10, 10));
    EXPECT_EQ(shown.pixel(307, 174), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(306, 175), qRgb(255, 255, 255));

    // The previous picture comes back to the caller.
    QImage second(10, 10, QImage::Format_RGB32);
    second.fill(Qt::black);
    EXPECT_EQ(preview.SetPicture(second).size(), QSize(307, 175));
    // PictureSize() is the room the control offers, not the size of the 10 x 10 picture it now
    // holds.
    EXPECT_EQ(preview.PictureSize(), QSize(400, 250));
}

TEST(MakePreviewBitmap, WrapsBgraWithoutCopyAndConvertsOtherLayouts)
{
    // OpenCV takes rows before columns, so this is 3 wide and 2 high, and at(1, 2) is pixel (2, 1)
    // of the image. The alpha of 0 must be ignored: the pixels are expected to be opaque.
    cv::Mat bgra(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 0));
    bgra.at<cv::Vec4b>(1, 2) = cv::Vec4b(1, 2, 3, 4);
    const unsigned char* pixels = bgra.data;
    QImage wrapped = MakePreviewBitmap(bgra);
    ASSERT_EQ(wrapped.size(), QSize(3, 2));
    // The same address proves that nothing was copied. A later write to the matrix would therefore
    // show in the image.
    EXPECT_EQ(wrapped.constBits(), pixels);
    bgra.release(); // the image keeps the buffer alive
    EXPECT_EQ(wrapped.pixel(0, 0), qRgb(30, 20, 10));
    EXPECT_EQ(wrapped.pixel(2, 1), qRgb(3, 2, 1));

    cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
    const QImage converted = MakePreviewBitmap(bgr);
    EXPECT_EQ(converted.pixel(1, 1), qRgb(30, 20, 10));

    EXPECT_TRUE(MakePreviewBitmap(cv::Mat()).isNull());
    // Four channels are not enough: float pixels give a null image, as an empty matrix does.
    EXPECT_TRUE(MakePreviewBitmap(cv::Mat(2, 2, CV_32FC4)).isNull());
}

TEST(LabelColour, OnlyLeftOrCentredTextLabelsAreTransparent)
{
    QWidget dialog;
    QLabel left(QStringLiteral("&Update:"), &dialog);
    QLabel centred(QStringLiteral("Left"), &dialog);
    centred.setAlignment(Qt::AlignHCenter);
    QLabel right(QStringLiteral("&Zoom:"), &dialog);
    right.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QLabel picture(&dialog);
    QPixmap pixmap(4, 4);
    picture.setPixmap(pixmap);
    QCheckBox check(QStringLiteral("Crop"), &dialog);
    QSlider slider(&dialog);
    struct Case {
        QWidget* control;
        bool transparent;
    };
    for (const Case& c : {Case{&left, true}, Case{&centred, true}, Case{&right, false}, Case{&picture, false},
                          Case{&check, false}, Case{&slider, false}}) {
        SCOPED_TRACE(c.control->metaObject()->className());
        EXPECT_EQ(LabelIsTransparent(c.control), c.transparent);
        // Whatever was asked before, a transparent label paints no box; the
        // others keep what they had.
        c.control->setAutoFillBackground(true);
        // Red together with the fill flag set above gives each control a background of its own, so
        // both removing it and keeping it can be seen.
        QPalette before = c.control->palette();
        before.setColor(QPalette::Window, Qt::red);
        c.control->setPalette(before);
        LabelColour(c.control);
        EXPECT_EQ(c.control->autoFillBackground(), !c.transparent);
        EXPECT_EQ(c.control->palette().brush(QPalette::Window).style() == Qt::NoBrush, c.transparent);
        // The text colour is the dialog's in both cases, transparent or not.
        EXPECT_EQ(c.control->palette().color(QPalette::WindowText), dialog.palette().color(QPalette::WindowText));
    }
    // A null control must be accepted; the call has to return without a crash.
    LabelColour(nullptr);
}

TEST(DialogUnits, FollowTheFontsCharacterCell)
{
    QFont small = QApplication::font();
    small.setPixelSize(10);
    QFont large = small;
    large.setPixelSize(20);
    const CDialogUnits a(small);
    const CDialogUnits b(large);
    // Four horizontal units make one base width and eight vertical units one base height.
    EXPECT_EQ(a.X(4), a.BaseX());
    EXPECT_EQ(a.Y(8), a.BaseY());
    EXPECT_GT(b.BaseX(), a.BaseX());
    // 592 units are 148 base widths, so a base that rounds one pixel differently shifts the result
    // by 148. The tolerance is 150.
    EXPECT_NEAR(b.X(592), 2 * a.X(592), 592 / 4 + 2); // proportional up to rounding of the base
    EXPECT_EQ(a.Rect(4, 8, 8, 16), QRect(a.BaseX(), a.BaseY(), 2 * a.BaseX(), 2 * a.BaseY()));
}

TEST(AboutDlg, OkClosesIt)
{
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Lumora"));
    about.show();
    auto* ok = about.findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    // As the default button it also answers the Enter key.
    EXPECT_TRUE(ok->isDefault());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(about.isVisible());
    // Tells a proper accept from a dialog that was merely hidden.
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

} // namespace
