// Where the options dialog's controls go. The layout is the dialog template's
// (dialog units, 592 x 376) wherever the screen has room for it. A dialog made
// larger gives the room to the preview. On a screen too small for it (a
// 1366 x 768 laptop at 125 %, 1280 x 720) the preview gives up height and
// width first; when that is not enough, the rows above and below the views
// close up as well (the intervals stacked beside the modes, the sliders and
// buttons right under each other), so every control and OK, Cancel and Apply
// stay on the screen.

#include "options/LumoraDlg.h"

#include "options/LumoraDlgViews.h"
#include "ui/DialogUnits.h"
#include "ui/MyStatic.h"
#include "ui/SeparatorComboBox.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSlider>
#include <QTabBar>

#include <algorithm>

namespace {

// The template's size, dialog units.
constexpr int kDialogWidth = 592;
constexpr int kDialogHeight = 376;
// Width of a view tab button, horizontal dialog units: an inch on the
// desktop the dialog's proportions were drawn for.
constexpr int kViewTabWidth = 64;
// Where the view tabs start and where the rows below them start, vertical
// dialog units.
constexpr int kTabsTop = 89;
constexpr int kLowerTop = 298;
// The tab control's pages are inset by this many pixels on each side.
constexpr int kTabMargin = 2;

} // namespace

QRect CLumoraDlg::AvailableArea() const
{
    if (m_env.availableArea)
        return m_env.availableArea(this);
    // A dialog without a parent opens on the screen under the mouse.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = this->screen();
    return screen ? screen->availableGeometry() : QRect();
}

void CLumoraDlg::LayoutControls()
{
    const CDialogUnits u(font());
    // The views are picked with push buttons of one width sitting on the
    // frame's top edge; a title longer than that widens all of them.
    m_viewTabs->SetTabLook(true, u.X(kViewTabWidth));

    // A tab bar taller than the template's makes the view area taller, never
    // the pages lower than their 180 units.
    const int band = m_viewTabs->TabBar()->sizeHint().height();
    m_naturalPageHeight = std::max(u.Y(CViewPage::kNaturalHeight), u.Y(195) - band - 2 * kTabMargin);
    m_minimumPageHeight = 0;
    for (CViewPage* page : RenderedPages())
        m_minimumPageHeight = std::max(m_minimumPageHeight, page->MinimumHeight(u));
    // The Picture page comes and goes; measure one of its kind.
    m_minimumPageHeight = std::max(m_minimumPageHeight, CImageTab().MinimumHeight(u));

    const int naturalWidth = u.X(kDialogWidth);
    const QSize natural(naturalWidth, ArrangeControls(false, m_naturalPageHeight, naturalWidth));
    const int minimumWidth = naturalWidth - u.X(CViewPage::kNaturalPreviewWidth - CViewPage::kMinimumPreviewWidth);
    const QSize minimum(minimumWidth, ArrangeControls(true, m_minimumPageHeight, minimumWidth));
    m_naturalSize = natural;
    setMinimumSize(minimum);

    // The window's frame (title bar, borders) is the window manager's and not
    // known before the window is shown: leave room for a generous one.
    const int titleBar = 2 * fontMetrics().height();
    const int border = u.X(2);
    QSize size = natural;
    const QRect area = AvailableArea();
    if (area.isValid()) {
        size = size.boundedTo(QSize(area.width() - 2 * border, area.height() - titleBar - border));
        size = size.expandedTo(minimum);
    }
    resize(size);
    FitControls(size);
}

void CLumoraDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (m_naturalSize.isValid())
        FitControls(event->size());
}

void CLumoraDlg::FitControls(const QSize& size)
{
    if (size == m_arrangedSize)
        return;
    m_arrangedSize = size;
    const QSize before = ActivePreviewPage() ? ActivePreviewPage()->Preview()->size() : QSize();
    // The natural rows while the page can give up the height alone.
    const int deficit = m_naturalSize.height() - size.height();
    if (deficit <= m_naturalPageHeight - m_minimumPageHeight) {
        m_compactLayout = false;
        ArrangeControls(false, m_naturalPageHeight - deficit, size.width());
    } else {
        const int compactHeight = ArrangeControls(true, m_naturalPageHeight, size.width());
        m_compactLayout = true;
        ArrangeControls(true, std::max(m_minimumPageHeight, m_naturalPageHeight - (compactHeight - size.height())),
                        size.width());
    }
    // A preview of another size is drawn again, at its new size.
    if (ActivePreviewPage() && ActivePreviewPage()->Preview()->size() != before && isVisible())
        SchedulePreview();
}

int CLumoraDlg::ArrangeControls(bool compact, int pageHeight, int width)
{
    const CDialogUnits u(font());
    // What the dialog has beyond its natural width: the preview takes it, the
    // controls right of it move along, the rows above stay centred.
    const int dx = width - u.X(kDialogWidth);
    const int centre = dx / 2;
    auto place = [&u](QWidget* w, int x, int y, int w_, int h, bool growLeft, int shiftX, int shiftY) {
        PlaceControl(w, u, x, y, w_, h, growLeft);
        w->move(w->x() + shiftX, w->y() + shiftY);
    };
    const int modeWidths[] = {129, 179, 145};
    const int modeRows[] = {33, 43, 54};

    // Above the views: the intervals, the modes, the line with the display
    // selector on it.
    int tabsTop = u.Y(kTabsTop);
    if (!compact) {
        place(m_updateLabel, 151, 17, 36, 8, true, centre, 0);
        place(m_updateList, 189, 14, 80, 12, false, centre, 0);
        place(m_batteryLabel, 284, 17, 51, 8, true, centre, 0);
        place(m_batteryList, 337, 14, 80, 12, false, centre, 0);
        // The three modes are stacked 10 units apart; a radio button whose
        // font and indicator need more keeps the rows apart by its own height.
        int modeY = u.Y(modeRows[0]);
        for (int mode = 0; mode < 3; ++mode) {
            QAbstractButton* radio = m_modeGroup->button(mode);
            place(radio, 227, modeRows[mode], modeWidths[mode], 10, false, centre, 0);
            const int rowHeight = std::max(u.Y(10), radio->sizeHint().height());
            radio->setGeometry(radio->x(), modeY, radio->width(), rowHeight);
            if (mode < 2)
                modeY += std::max(rowHeight, u.Y(modeRows[mode + 1]) - u.Y(modeRows[mode]));
        }
        m_line->setGeometry(u.X(7), u.Y(78), u.X(578) + dx, 2);
        // The display selector sits on the line, hiding it behind itself.
        place(m_displaySelector, 230, 72, 127, 12, false, centre, 0);
    } else {
        // The two intervals stacked at the left, the modes beside them.
        const int top = u.Y(7);
        const int listHeight = std::max(u.Y(12), m_updateList->sizeHint().height());
        int intervalY = top;
        for (auto [label, list] : {std::pair<QLabel*, QComboBox*>{m_updateLabel, m_updateList},
                                   std::pair<QLabel*, QComboBox*>{m_batteryLabel, m_batteryList}}) {
            place(label, 7, 0, 51, 8, true, 0, 0);
            label->move(label->x(), intervalY + (listHeight - label->height()) / 2);
            place(list, 62, 0, 80, 12, false, 0, 0);
            list->setGeometry(list->x(), intervalY, list->width(), listHeight);
            intervalY += listHeight + u.Y(3);
        }
        int modeY = top;
        for (int mode = 0; mode < 3; ++mode) {
            QAbstractButton* radio = m_modeGroup->button(mode);
            place(radio, 227, 0, modeWidths[mode], 10, false, centre, 0);
            const int rowHeight = std::max(u.Y(10), radio->sizeHint().height());
            radio->setGeometry(radio->x(), modeY, radio->width(), rowHeight);
            modeY += rowHeight;
        }
        const int selectorTop = std::max(intervalY, modeY + u.Y(3));
        const int selectorHeight = std::max(u.Y(12), m_displaySelector->sizeHint().height());
        place(m_displaySelector, 230, 0, 127, 12, false, centre, 0);
        m_displaySelector->setGeometry(m_displaySelector->x(), selectorTop, m_displaySelector->width(), selectorHeight);
        m_line->setGeometry(u.X(7), selectorTop + selectorHeight / 2, u.X(578) + dx, 2);
        tabsTop = selectorTop + selectorHeight + u.Y(3);
    }

    // The views: the tab control with its pages, in a frame.
    const int band = m_viewTabs->TabBar()->sizeHint().height();
    const int tabsHeight = band + pageHeight + 2 * kTabMargin;
    m_viewTabs->setGeometry(u.X(21), tabsTop, u.X(557) + dx, tabsHeight);
    m_viewFrame->setGeometry(u.X(14), tabsTop + band / 2, u.X(564) + dx, tabsHeight - band / 2 + u.Y(4));
    // The tab control places the page it shows; the hidden ones get the same
    // place now, so each is laid out before it is shown.
    const QRect pageRect(kTabMargin, band + kTabMargin, m_viewTabs->width() - 2 * kTabMargin, pageHeight);
    for (CViewPage* page :
         {RenderedPages()[0], RenderedPages()[1], RenderedPages()[2], static_cast<CViewPage*>(m_picturePage.get())})
        if (page) {
            page->setGeometry(pageRect);
            page->Layout(u);
        }
    const int frameBottom = m_viewFrame->geometry().bottom() + 1;

    // Below the views: "Focused on" and the images at the left, the two
    // sliders and the buttons at the right.
    if (!compact) {
        // The lower rows keep their distance below the view tabs: lower when
        // a taller tab bar pushes the frame down, and with the page as it
        // is higher or lower than its natural height.
        const int naturalFrameBottom = frameBottom - (pageHeight - m_naturalPageHeight);
        const int shift =
            std::max(0, naturalFrameBottom + u.Y(6) - u.Y(kLowerTop)) + (pageHeight - m_naturalPageHeight);
        place(m_focusLabel, 33, 302, 40, 8, true, 0, shift);
        place(m_focusList, 82, 299, 164, 12, false, 0, shift);
        place(m_dayLabel, 36, 321, 37, 8, true, 0, shift);
        place(m_dayList, 82, 318, 164, 12, false, 0, shift);
        place(m_nightLabel, 32, 340, 41, 8, true, 0, shift);
        place(m_nightList, 82, 337, 164, 12, false, 0, shift);
        place(m_nightShadowLabel, 310, 301, 71, 8, true, dx, shift);
        place(m_nightShadow, 394, 298, 168, 15, false, dx, shift);
        place(m_sliderTexts[0], 396, 314, 12, 8, false, dx, shift);
        place(m_sliderTexts[1], 546, 314, 14, 8, true, dx, shift);
        place(m_cloudLabel, 300, 330, 81, 8, true, dx, shift);
        place(m_cloudFactor, 394, 327, 168, 15, false, dx, shift);
        place(m_sliderTexts[2], 396, 343, 12, 8, false, dx, shift);
        place(m_sliderTexts[3], 546, 343, 14, 8, true, dx, shift);
        place(m_ok, 427, 354, 50, 14, false, dx, shift);
        place(m_cancel, 481, 354, 50, 14, false, dx, shift);
        place(m_apply, 535, 354, 50, 14, false, dx, shift);
        return std::max(u.Y(kDialogHeight) + shift, m_apply->geometry().bottom() + 1 + u.Y(8));
    }

    const int top = frameBottom + u.Y(4);
    const int listHeight = std::max(u.Y(12), m_focusList->sizeHint().height());
    int leftY = top;
    const struct {
        QLabel* label;
        QWidget* list;
        int labelX, labelWidth;
    } rows[] = {
        {m_focusLabel, m_focusList, 33, 40}, {m_dayLabel, m_dayList, 36, 37}, {m_nightLabel, m_nightList, 32, 41}};
    for (const auto& row : rows) {
        place(row.label, row.labelX, 0, row.labelWidth, 8, true, 0, 0);
        row.label->move(row.label->x(), leftY + (listHeight - row.label->height()) / 2);
        place(row.list, 82, 0, 164, 12, false, 0, 0);
        row.list->setGeometry(row.list->x(), leftY, row.list->width(), listHeight);
        leftY += listHeight + u.Y(2);
    }
    const int sliderHeight = m_nightShadow->sizeHint().height();
    const int textHeight = m_sliderTexts[0]->sizeHint().height();
    int rightY = top;
    const struct {
        QLabel* label;
        QSlider* slider;
        QLabel *minText, *maxText;
        int labelX, labelWidth;
    } sliders[] = {{m_nightShadowLabel, m_nightShadow, m_sliderTexts[0], m_sliderTexts[1], 310, 71},
                   {m_cloudLabel, m_cloudFactor, m_sliderTexts[2], m_sliderTexts[3], 300, 81}};
    for (const auto& row : sliders) {
        place(row.slider, 394, 0, 168, 15, false, dx, 0);
        row.slider->setGeometry(row.slider->x(), rightY, row.slider->width(), sliderHeight);
        place(row.label, row.labelX, 0, row.labelWidth, 8, true, dx, 0);
        row.label->move(row.label->x(), rightY + (sliderHeight - row.label->height()) / 2);
        place(row.minText, 396, 0, 12, 8, false, dx, 0);
        place(row.maxText, 546, 0, 14, 8, true, dx, 0);
        for (QLabel* text : {row.minText, row.maxText})
            text->setGeometry(text->x(), rightY + sliderHeight, text->width(), textHeight);
        rightY += sliderHeight + textHeight + u.Y(2);
    }
    const int buttonTop = rightY + u.Y(1);
    for (auto [button, x] : {std::pair<QPushButton*, int>{m_ok, 427}, std::pair<QPushButton*, int>{m_cancel, 481},
                             std::pair<QPushButton*, int>{m_apply, 535}}) {
        place(button, x, 0, 50, 14, false, dx, 0);
        button->move(button->x(), buttonTop);
    }
    return std::max(leftY, m_apply->geometry().bottom() + 1) + u.Y(5);
}
