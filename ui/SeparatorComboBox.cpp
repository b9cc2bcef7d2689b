#include "ui/SeparatorComboBox.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStyledItemDelegate>

// Draws each list item as usual, then its separator line on top.
class CSeparatorComboBox::SeparatorDelegate : public QStyledItemDelegate {
public:
    explicit SeparatorDelegate(CSeparatorComboBox* combo) : QStyledItemDelegate(combo), m_combo(combo) {}

    bool gap = false;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (gap)
            size.rheight() += kSeparatorGap;
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        if (!m_combo->HasSeparatorUnder(index.row()))
            return;
        painter->save();
        QPen pen(m_combo->penColour, m_combo->penWidth, m_combo->penStyle);
        painter->setPen(pen);
        const QRect r = option.rect;
        // r.bottom() is the item's last row of pixels; the line sits marginY
        // above the item's (exclusive) bottom edge.
        const int y = r.top() + r.height() - m_combo->marginY;
        painter->drawLine(r.left() + m_combo->marginX, y, r.left() + r.width() - m_combo->marginX, y);
        painter->restore();
    }

private:
    CSeparatorComboBox* m_combo;
};

CSeparatorComboBox::CSeparatorComboBox(QWidget* parent) : QComboBox(parent), m_delegate(new SeparatorDelegate(this))
{
    setItemDelegate(m_delegate);
}

void CSeparatorComboBox::AddSeparator(int index)
{
    if (m_separators.empty()) {
        m_delegate->gap = true;
        view()->doItemsLayout();
    }
    m_separators.push_back(index);
}

std::vector<int> CSeparatorComboBox::SeparatorRows() const
{
    std::vector<int> rows;
    const int n = count();
    for (int s : m_separators) {
        if (s < 0)
            s += n - 1;
        if (s >= 0 && s < n - 1 && s != currentIndex())
            rows.push_back(s);
    }
    return rows;
}

bool CSeparatorComboBox::HasSeparatorUnder(int row) const
{
    for (int s : SeparatorRows())
        if (s == row)
            return true;
    return false;
}
