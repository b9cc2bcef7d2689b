#pragma once

// A drop-down list that draws dotted lines under chosen items, to group long
// lists ("Focused on": the special centres, then the regions, then the time
// zones). A separator index may be negative: -1 is the item before the last
// one, counting from the end. No line is ever drawn under the last item or
// under the current selection (the highlight would cut it).

#include <QColor>
#include <QComboBox>

#include <vector>

class CSeparatorComboBox : public QComboBox {
public:
    explicit CSeparatorComboBox(QWidget* parent = nullptr);

    // The first separator raises every list item by kSeparatorGap pixels so
    // the line has room below the text.
    void AddSeparator(int index);

    // The items a line is drawn under right now, in the order added; what the
    // drop-down list paints.
    std::vector<int> SeparatorRows() const;
    bool HasSeparatorUnder(int row) const;

    int marginX = 2;  // inset of a line from the item's sides, pixels
    int marginY = 2;  // line's distance above the item's bottom, pixels
    int penWidth = 1; // pixels
    Qt::PenStyle penStyle = Qt::DotLine;
    QColor penColour = QColor(0x40, 0x40, 0x40);

    static constexpr int kSeparatorGap = 3; // pixels

private:
    class SeparatorDelegate;
    std::vector<int> m_separators;
    SeparatorDelegate* m_delegate;
};
