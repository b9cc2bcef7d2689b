/*
 * Shows one page widget at a time under a row of tabs and carries the keyboard focus along with
 * it. A tab's index in the bar is also its index in m_pages, m_focus and m_pageIds, so AddPage and
 * RemovePage change the bar and all three lists together. The user's tab changes arrive through
 * the bar's currentChanged signal and OnUserChangedTab, which runs the callbacks; ActivatePage
 * moves the bar itself, with m_programmatic set so that the signal is ignored. Both remember the
 * focus, hide the old page, then place and show the new one.
 */
#include "ui/TabCtrlSSL.h"

#include <QApplication>
#include <QCursor>
#include <QResizeEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTabBar>

#include <algorithm>

namespace {

// Gap between two tab buttons, pixels.
constexpr int kButtonSpacing = 3;

} // namespace

// The tab bar of a CTabCtrlSSL: Qt's own, or a row of push buttons of one
// width. Selection, keyboard and mouse handling stay QTabBar's.
class CTabButtonBar : public QTabBar {
public:
    explicit CTabButtonBar(QWidget* parent) : QTabBar(parent) {}

    void SetLook(bool buttons, int fixedWidth)
    {
        m_buttons = buttons;
        // A negative width becomes 0, which tabSizeHint takes as no fixed width.
        m_fixedWidth = std::max(0, fixedWidth);
        setDrawBase(!buttons);
        setUsesScrollButtons(!buttons);
        setElideMode(Qt::ElideNone);
        // QTabBar caches its tab sizes; a changed title refreshes them.
        for (int i = 0; i < count(); ++i)
            setTabText(i, tabText(i));
        adjustSize();
        update();
    }

protected:
    // With a fixed width of 80 and titles needing 60 and 95, each tab gets 95, plus kButtonSpacing
    // in the button look. paintEvent takes that spacing off again, so the two must stay in step.
    QSize tabSizeHint(int index) const override
    {
        QSize size = NaturalSize(index);
        if (m_fixedWidth > 0) {
            int width = m_fixedWidth;
            for (int i = 0; i < count(); ++i)
                width = std::max(width, NaturalSize(i).width());
            size.setWidth(width);
        }
        if (m_buttons)
            size.rwidth() += kButtonSpacing;
        return size;
    }

    // Giving the full size as the minimum too leaves the bar's layout nothing smaller to squeeze a
    // tab into when room is short.
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

    void paintEvent(QPaintEvent* event) override
    {
        if (!m_buttons) {
            QTabBar::paintEvent(event);
            return;
        }
        QStylePainter painter(this);
        // (-1, -1) lies in no button, so nothing is drawn as hovered while the mouse is elsewhere.
        const QPoint mouse = underMouse() ? mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
        for (int i = 0; i < count(); ++i) {
            QStyleOptionButton option = ButtonOption(i);
            option.rect = tabRect(i).adjusted(0, 0, -kButtonSpacing, 0);
            if (i == currentIndex()) {
                option.state |= QStyle::State_On | QStyle::State_Sunken;
                if (hasFocus())
                    option.state |= QStyle::State_HasFocus;
            } else {
                option.state |= QStyle::State_Raised;
            }
            if (option.rect.contains(mouse))
                option.state |= QStyle::State_MouseOver;
            painter.drawControl(QStyle::CE_PushButton, option);
        }
    }

private:
    QStyleOptionButton ButtonOption(int index) const
    {
        QStyleOptionButton option;
        option.initFrom(this);
        // initFrom copies the state of the whole bar. Focus and hover belong to single buttons, so
        // they are cleared here and paintEvent sets them again where they apply.
        option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
        if (!isTabEnabled(index))
            option.state &= ~QStyle::State_Enabled;
        option.text = tabText(index);
        return option;
    }

    // What the tab needs for its title, without the spacing.
    QSize NaturalSize(int index) const
    {
        // The qualified call matters: the virtual one would come back through tabSizeHint and
        // recurse without end.
        if (!m_buttons)
            return QTabBar::tabSizeHint(index);
        const QStyleOptionButton option = ButtonOption(index);
        const QSize text = fontMetrics().size(Qt::TextShowMnemonic, option.text);
        return style()->sizeFromContents(QStyle::CT_PushButton, &option, text, this);
    }

    bool m_buttons = false;
    int m_fixedWidth = 0;
};

CTabPageSSL::CTabPageSSL(QWidget* parent) : QWidget(parent) {}

CTabCtrlSSL::CTabCtrlSSL(int marginX, int marginY, QWidget* parent)
    : QWidget(parent), m_marginX(marginX), m_marginY(marginY), m_bar(new CTabButtonBar(this))
{
    m_bar->setExpanding(false);
    m_bar->setDrawBase(true);
    m_bar->move(0, 0);
    setFocusPolicy(Qt::NoFocus);
    // The signal fires for the control's own changes as well as the user's; the flag lets only the
    // latter through.
    connect(m_bar, &QTabBar::currentChanged, this, [this](int index) {
        if (!m_programmatic)
            OnUserChangedTab(index);
    });
}

CTabCtrlSSL::~CTabCtrlSSL() { DestroyAllPages(); }

QTabBar* CTabCtrlSSL::TabBar() const { return m_bar; }

void CTabCtrlSSL::SetTabLook(bool buttons, int fixedWidth)
{
    m_bar->SetLook(buttons, fixedWidth);
    // The two looks can differ in height, so the bar is measured again and the shown page moved
    // below it. Hidden pages need no work, as they are placed when they are next shown.
    m_bar->resize(width(), m_bar->sizeHint().height());
    if (m_selected >= 0)
        PlacePage(m_selected);
}

int CTabCtrlSSL::AddPage(const QString& title, int pageId, QWidget* page)
{
    return AddPage(title, pageId, page, false);
}

int CTabCtrlSSL::AddPage(const QString& title, int pageId)
{
    return AddPage(title, pageId, new CTabPageSSL(this), true);
}

int CTabCtrlSSL::AddPage(const QString& title, int pageId, QWidget* page, bool owned)
{
    if (!page)
        return -1;
    // The first tab added becomes the bar's current one at once and fires currentChanged before
    // the lists hold its entry, so the signal must be ignored here.
    m_programmatic = true;
    const int index = m_bar->addTab(title);
    m_programmatic = false;
    m_pages.push_back({QPointer<QWidget>(page), owned});
    m_pageIds.push_back(pageId);
    // Qt shows child widgets together with their parent unless they were hidden explicitly;
    // without this, later pages could appear along with the control.
    page->hide();
    page->setParent(this);
    m_bar->adjustSize();
    PlacePage(index);
    // Null stands for the page's first control, looked up when the page is
    // first shown (its controls may be added after the page).
    m_focus.emplace_back(OnPageInit(index, pageId) ? nullptr : QApplication::focusWidget());
    // The first page is selected and shown without OnPageActivated, since no user picked it. This
    // also covers a page added after the last one was removed.
    if (index == 0) {
        m_selected = 0;
        page->show();
    }
    return index;
}

bool CTabCtrlSSL::RemovePage(int index)
{
    if (index < 0 || index >= Count())
        return false;
    OnPageDestroyed(index, m_pageIds[index]);
    // A neighbour takes over before the page goes, the next one if there is one. Removing selected
    // tab 1 of three activates tab 2, which becomes tab 1 once the lists shrink.
    if (Count() > 1 && index == m_selected)
        ActivatePage(index + 1 < Count() ? index + 1 : index - 1);
    m_programmatic = true;
    m_bar->removeTab(index);
    m_programmatic = false;
    delete m_pages[index].page;
    m_pages.erase(m_pages.begin() + index);
    m_focus.erase(m_focus.begin() + index);
    m_pageIds.erase(m_pageIds.begin() + index);
    // Equal only when the sole page was removed, as otherwise a neighbour has been activated
    // above.
    if (m_selected == index)
        m_selected = -1;
    else if (m_selected > index)
        --m_selected;
    update();
    return true;
}

bool CTabCtrlSSL::ActivatePage(int index)
{
    if (index < 0 || index >= Count())
        return false;
    if (index == m_selected)
        return true;
    // Must be asked before the old page is hidden, because hiding a widget takes the focus away
    // from it.
    const bool moveFocus = FocusInPages();
    if (m_selected >= 0 && m_pages[m_selected].page) {
        RememberFocus(m_selected);
        m_pages[m_selected].page->hide();
    }
    m_programmatic = true;
    m_bar->setCurrentIndex(index);
    m_programmatic = false;
    m_selected = index;
    if (QWidget* page = m_pages[index].page) {
        PlacePage(index);
        page->show();
        if (moveFocus)
            GiveFocus(index);
    }
    return true;
}

int CTabCtrlSSL::ActivePage() const { return m_selected; }

int CTabCtrlSSL::PageId(int index) const { return index >= 0 && index < Count() ? m_pageIds[index] : -1; }

int CTabCtrlSSL::SetPageId(int index, int pageId)
{
    if (index < 0 || index >= Count())
        return -1;
    const int previous = m_pageIds[index];
    m_pageIds[index] = pageId;
    return previous;
}

int CTabCtrlSSL::IndexOfPageId(int pageId) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_pageIds[i] == pageId)
            return i;
    return -1;
}

// Null for a bad index, and also for a page that was deleted elsewhere.
QWidget* CTabCtrlSSL::PageAt(int index) const { return index >= 0 && index < Count() ? m_pages[index].page : nullptr; }

// A null title only checks the index; on a bad index the string is left untouched.
bool CTabCtrlSSL::PageTitle(int index, QString* title) const
{
    if (index < 0 || index >= Count())
        return false;
    if (title)
        *title = m_bar->tabText(index);
    return true;
}

bool CTabCtrlSSL::SetPageTitle(int index, const QString& title)
{
    if (index < 0 || index >= Count())
        return false;
    m_bar->setTabText(index, title);
    m_bar->adjustSize();
    update();
    return true;
}

bool CTabCtrlSSL::OnPageInit(int, int) { return true; }

void CTabCtrlSSL::OnPageActivated(int, int) {}

void CTabCtrlSSL::OnPageDeactivated(int, int) {}

void CTabCtrlSSL::OnPageDestroyed(int, int) {}

// A second call finds empty lists and does nothing, so a derived destructor and the base one can
// both call it.
void CTabCtrlSSL::DestroyAllPages()
{
    for (int i = Count() - 1; i >= 0; --i) {
        OnPageDestroyed(i, m_pageIds[i]);
        QWidget* page = m_pages[i].page;
        if (!page)
            continue;
        if (m_pages[i].owned) {
            delete page;
        } else {
            // The caller's object lives on, out of this control's window.
            page->hide();
            page->setParent(nullptr);
        }
    }
    m_pages.clear();
    m_focus.clear();
    m_pageIds.clear();
    m_selected = -1;
}

void CTabCtrlSSL::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_bar->resize(width(), m_bar->sizeHint().height());
    if (m_selected >= 0)
        PlacePage(m_selected);
}

// A focus given to the control itself is passed on to the shown page.
void CTabCtrlSSL::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (m_selected >= 0 && m_pages[m_selected].page)
        GiveFocus(m_selected);
}

void CTabCtrlSSL::PlacePage(int index)
{
    QWidget* page = m_pages[index].page;
    if (!page || width() <= 0 || height() <= 0)
        return;
    // The tab band is the bar's height; pages start below it.
    const int band = m_bar->sizeHint().height();
    // With margins of 4, a 300 by 200 control and a bar 25 high, the page is at (4, 29) and
    // measures 292 by 167.
    page->setGeometry(m_marginX, band + m_marginY, width() - 2 * m_marginX, height() - 2 * m_marginY - band);
}

// Must run before the page is hidden. A focus outside the page leaves the earlier entry as it was.
void CTabCtrlSSL::RememberFocus(int index)
{
    QWidget* focus = QApplication::focusWidget();
    if (focus && m_pages[index].page && m_pages[index].page->isAncestorOf(focus))
        m_focus[index] = focus;
}

void CTabCtrlSSL::GiveFocus(int index)
{
    // Null also when the remembered widget has since been deleted, as m_focus holds QPointers; the
    // search then starts afresh.
    QWidget* focus = m_focus[index];
    if (!focus) {
        QWidget* page = m_pages[index].page;
        // The focus chain is a ring through the whole window, so the loop skips widgets outside
        // the page and ends when it is back at the page.
        for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
            if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(page)) {
                focus = w;
                break;
            }
    }
    if (focus)
        focus->setFocus(Qt::TabFocusReason);
}

bool CTabCtrlSSL::FocusInPages() const
{
    // A user moving along the tab bar with the arrow keys keeps the focus
    // there, and a switch made while the focus is outside the control leaves
    // it alone; only a focus inside the page being left follows the switch.
    QWidget* current = QApplication::focusWidget();
    return current && current != m_bar && (current == this || isAncestorOf(current));
}

void CTabCtrlSSL::OnUserChangedTab(int newIndex)
{
    const bool moveFocus = FocusInPages();
    if (m_selected >= 0 && m_selected < Count()) {
        // m_selected still names the old tab here, so ActivePage gives the page being left, while
        // in OnPageActivated it gives the new one.
        OnPageDeactivated(m_selected, m_pageIds[m_selected]);
        if (QWidget* page = m_pages[m_selected].page) {
            RememberFocus(m_selected);
            page->hide();
        }
    }
    m_selected = newIndex;
    // The bar reports -1 when it has no current tab; nothing is shown then.
    if (newIndex < 0 || newIndex >= Count())
        return;
    if (QWidget* page = m_pages[newIndex].page) {
        PlacePage(newIndex);
        page->show();
        if (moveFocus)
            GiveFocus(newIndex);
    }
    OnPageActivated(newIndex, m_pageIds[newIndex]);
}
