#include "ui/PreviewTimer.h"

#include <QTimer>

CPreviewTimer::CPreviewTimer(std::function<void()> refresh, QObject* parent)
    : QObject(parent), m_refresh(std::move(refresh)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(kDelayMs);
    connect(m_timer, &QTimer::timeout, this, [this] { m_refresh(); });
}

void CPreviewTimer::Schedule() { m_timer->start(); }

void CPreviewTimer::RefreshSoon()
{
    if (!m_timer->isActive())
        m_timer->start();
}

void CPreviewTimer::RefreshUnlessPending()
{
    if (!m_timer->isActive())
        m_refresh();
}

bool CPreviewTimer::Pending() const { return m_timer->isActive(); }
