#pragma once

// A tab control whose pages are child widgets of its own: picking a tab hides
// the page being left and shows the one picked, each page keeps the widget
// that had the keyboard focus when it was last left, and the owner hears of
// the user's tab changes through virtual callbacks.
//
// Pages sit below the tab bar, inset by marginX/marginY pixels from the
// control's area. Pages can be owned by the control (deleted with it) or by
// the caller (only hidden and unparented when the control goes away).
// RemovePage deletes the page whoever owns it.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class QTabBar;
class CTabButtonBar;

// A page of a CTabCtrlSSL. In the dialogs, every command of a page's controls
// reaches the dialog owning the tab control; the route flags record that a
// page was set up that way. Qt connects a control's signals straight to the
// dialog, so the flags carry no behaviour of their own here; they stay so
// the owner's set-up reads the same for every page.
class CTabPageSSL : public QWidget {
public:
    explicit CTabPageSSL(QWidget* parent = nullptr);

    bool routeCommands = false;
    bool routeControlEvents = false;
    bool routeNotifications = false;
};

class CTabCtrlSSL : public QWidget {
public:
    CTabCtrlSSL(int marginX, int marginY, QWidget* parent = nullptr);
    ~CTabCtrlSSL() override;

    // Adds an existing page at the end; the caller keeps ownership. Index of
    // the new tab, or -1 when page is null.
    int AddPage(const QString& title, int pageId, QWidget* page);
    // Adds a new empty CTabPageSSL owned by the control (index, or -1).
    int AddPage(const QString& title, int pageId);

    bool RemovePage(int index);
    // Selects a tab without running OnPageActivated/OnPageDeactivated.
    bool ActivatePage(int index);
    int ActivePage() const;

    int Count() const { return static_cast<int>(m_pages.size()); }
    int PageId(int index) const;
    int SetPageId(int index, int pageId); // the previous id, or -1
    int IndexOfPageId(int pageId) const;  // first tab with the id, or -1
    QWidget* PageAt(int index) const;
    bool PageTitle(int index, QString* title) const;
    bool SetPageTitle(int index, const QString& title);

    QTabBar* TabBar() const;

    // How the tabs look. Plain tabs by default; as push buttons side by side
    // (the selected one pressed in) when `buttons` is set. A fixed width
    // (pixels, 0 = none) makes every tab that wide, or as wide as the widest
    // title needs when that is more, so no title is ever cut.
    void SetTabLook(bool buttons, int fixedWidth);

protected:
    // Called once when a page is added; true = the page's first focus widget
    // is its first child in the tab order, false = whatever has the focus now.
    virtual bool OnPageInit(int index, int pageId);
    // After the user switched to a page.
    virtual void OnPageActivated(int index, int pageId);
    // Before the user leaves a page.
    virtual void OnPageDeactivated(int index, int pageId);
    // Before a page is removed or the control is destroyed.
    virtual void OnPageDestroyed(int index, int pageId);

    // Tells every page's OnPageDestroyed (last to first), deletes the owned
    // pages, unparents the others and empties the lists. A derived class
    // calls this from its destructor so its own OnPageDestroyed still runs;
    // the base destructor calls it too (then only the base callback runs).
    void DestroyAllPages();

    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    struct TabDelete {
        QPointer<QWidget> page; // null once deleted elsewhere
        bool owned = false;
    };

    int AddPage(const QString& title, int pageId, QWidget* page, bool owned);
    void PlacePage(int index);
    void RememberFocus(int index);
    void GiveFocus(int index);
    bool FocusInPages() const;
    void OnUserChangedTab(int newIndex);

    int m_marginX;
    int m_marginY;
    CTabButtonBar* m_bar;
    std::vector<TabDelete> m_pages;
    std::vector<QPointer<QWidget>> m_focus;
    std::vector<int> m_pageIds;
    int m_selected = -1;         // the tab whose page is shown
    bool m_programmatic = false; // our own change of the bar's current tab
};
