#pragma once

// Coalesces preview refreshes: a dialog asks for a refresh on every edit and
// the picture is drawn once, a moment later, with the values of then. A
// refresh blocks the event loop for one render, so edits that arrive
// meanwhile (a slider being dragged) are handled before the next one and
// collapse into it.

#include <QObject>

#include <functional>

class QTimer;

class CPreviewTimer : public QObject {
public:
    // Delay of a scheduled refresh, milliseconds.
    static constexpr int kDelayMs = 10;

    CPreviewTimer(std::function<void()> refresh, QObject* parent);

    // A refresh kDelayMs from now; a pending one is started again.
    void Schedule();
    // A refresh kDelayMs from now unless one is pending: repeated edits
    // (a drag) are drawn at the pace of the renders, never postponed.
    void RefreshSoon();
    // A refresh right now, unless one is pending (it will show this edit).
    void RefreshUnlessPending();
    bool Pending() const;

private:
    std::function<void()> m_refresh;
    QTimer* m_timer;
};
