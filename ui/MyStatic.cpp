#include "ui/MyStatic.h"

#include <QPainter>

#include <cmath>
#include <utility>

CMyStatic::CMyStatic(QWidget* parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
}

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

void CMyStatic::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setClipRect(contentsRect());
    painter.drawImage(contentsRect().topLeft(), m_picture);
}
