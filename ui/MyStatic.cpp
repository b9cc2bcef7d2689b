#include "ui/MyStatic.h"

#include <QPainter>

#include <cmath>
#include <utility>

CMyStatic::CMyStatic(QWidget* parent) : QFrame(parent) { setFrameStyle(QFrame::StyledPanel | QFrame::Sunken); }

QImage CMyStatic::SetPicture(QImage picture)
{
    std::swap(picture, m_picture);
    update();
    return picture;
}

QSize CMyStatic::PictureSize() const
{
    const qreal ratio = devicePixelRatioF();
    const QSize logical = contentsRect().size();
    return QSize(static_cast<int>(std::lround(logical.width() * ratio)),
                 static_cast<int>(std::lround(logical.height() * ratio)));
}

void CMyStatic::SetPlaceholder(const QString& text)
{
    m_placeholder = text;
    if (m_picture.isNull())
        update();
}

void CMyStatic::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setClipRect(contentsRect());
    if (m_picture.isNull()) {
        // Margins of a character, so a long message wraps inside the frame.
        const int margin = fontMetrics().averageCharWidth();
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect().adjusted(margin, margin, -margin, -margin), Qt::AlignCenter | Qt::TextWordWrap,
                         m_placeholder);
        return;
    }
    painter.drawImage(contentsRect().topLeft(), m_picture);
}
