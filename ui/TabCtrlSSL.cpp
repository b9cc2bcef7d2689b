#include "ui/TabCtrlSSL.h"

#include <QApplication>
#include <QResizeEvent>
#include <QTabBar>

CTabPageSSL::CTabPageSSL(QWidget* parent)
    : QWidget(parent)
{
}

CTabCtrlSSL::CTabCtrlSSL(int marginX, int marginY, QWidget* parent)
    : QWidget(parent)
    , m_marginX(marginX)
    , m_marginY(marginY)
    , m_bar(new QTabBar(this))
{
    m_bar->setExpanding(false);
    m_bar->setDrawBase(true);
    m_bar->move(0, 0);
    setFocusPolicy(Qt::NoFocus);
    connect(m_bar, &QTabBar::currentChanged, this, [this](int index) {
        if (!m_programmatic)
            OnUserChangedTab(index);
    });
}

CTabCtrlSSL::~CTabCtrlSSL()
{
    DestroyAllPages();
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
    m_programmatic = true;
    const int index = m_bar->addTab(title);
    m_programmatic = false;
    m_pages.push_back({QPointer<QWidget>(page), owned});
    m_pageIds.push_back(pageId);
    page->hide();
    page->setParent(this);
    m_bar->adjustSize();
    PlacePage(index);
    // Null stands for the page's first control, looked up when the page is
    // first shown (its controls may be added after the page).
    m_focus.emplace_back(OnPageInit(index, pageId) ? nullptr : QApplication::focusWidget());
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
    if (Count() > 1 && index == m_selected)
        ActivatePage(index + 1 < Count() ? index + 1 : index - 1);
    m_programmatic = true;
    m_bar->removeTab(index);
    m_programmatic = false;
    delete m_pages[index].page;
    m_pages.erase(m_pages.begin() + index);
    m_focus.erase(m_focus.begin() + index);
    m_pageIds.erase(m_pageIds.begin() + index);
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

int CTabCtrlSSL::ActivePage() const
{
    return m_selected;
}

int CTabCtrlSSL::PageId(int index) const
{
    return index >= 0 && index < Count() ? m_pageIds[index] : -1;
}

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

QWidget* CTabCtrlSSL::PageAt(int index) const
{
    return index >= 0 && index < Count() ? m_pages[index].page : nullptr;
}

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

bool CTabCtrlSSL::OnPageInit(int, int)
{
    return true;
}

void CTabCtrlSSL::OnPageActivated(int, int) {}

void CTabCtrlSSL::OnPageDeactivated(int, int) {}

void CTabCtrlSSL::OnPageDestroyed(int, int) {}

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
    page->setGeometry(m_marginX, band + m_marginY, width() - 2 * m_marginX, height() - 2 * m_marginY - band);
}

void CTabCtrlSSL::RememberFocus(int index)
{
    QWidget* focus = QApplication::focusWidget();
    if (focus && m_pages[index].page && m_pages[index].page->isAncestorOf(focus))
        m_focus[index] = focus;
}

void CTabCtrlSSL::GiveFocus(int index)
{
    QWidget* focus = m_focus[index];
    if (!focus) {
        QWidget* page = m_pages[index].page;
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
        OnPageDeactivated(m_selected, m_pageIds[m_selected]);
        if (QWidget* page = m_pages[m_selected].page) {
            RememberFocus(m_selected);
            page->hide();
        }
    }
    m_selected = newIndex;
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
