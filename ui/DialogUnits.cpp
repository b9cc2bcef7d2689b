#include "ui/DialogUnits.h"

#include <QFontMetrics>
#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <algorithm>

namespace {

// Rounded a * b / c for the small positive numbers of a layout.
int Scale(int a, int b, int c)
{
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : -((-product + half) / c));
}

} // namespace

CDialogUnits::CDialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The average width over the 52 Latin letters, as the dialog templates'
    // unit was defined.
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_baseX = std::max(1, Scale(metrics.horizontalAdvance(letters), 1, 52));
    m_baseY = std::max(1, metrics.height());
}

int CDialogUnits::X(int units) const { return Scale(units, m_baseX, 4); }

int CDialogUnits::Y(int units) const { return Scale(units, m_baseY, 8); }

QRect CDialogUnits::Rect(int x, int y, int width, int height) const { return QRect(X(x), Y(y), X(width), Y(height)); }

void PlaceControl(QWidget* widget, const CDialogUnits& units, int x, int y, int width, int height, bool growLeft)
{
    QRect rect = units.Rect(x, y, width, height);
    const QSize hint = widget->sizeHint();
    // Only texts are widened: a list or a slider keeps the layout's width.
    const bool text = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget);
    if (text && hint.width() > rect.width()) {
        if (growLeft)
            rect.setLeft(rect.right() + 1 - hint.width());
        else
            rect.setWidth(hint.width());
    }
    if (hint.height() > rect.height()) {
        // Grow around the middle so rows stay aligned with their neighbours.
        const int extra = hint.height() - rect.height();
        rect.adjust(0, -extra / 2, 0, extra - extra / 2);
    }
    widget->setGeometry(rect);
}
