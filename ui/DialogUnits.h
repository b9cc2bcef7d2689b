#pragma once

// Dialog layouts are given in dialog units: a quarter of the average
// character width and an eighth of the character height of the dialog's
// font. Measuring that font (QFontMetrics) keeps a dialog's proportions at
// any font size and scale factor.

#include <QFont>
#include <QRect>

class QWidget;

class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);

    int X(int units) const; // horizontal dialog units to pixels
    int Y(int units) const; // vertical dialog units to pixels
    QRect Rect(int x, int y, int width, int height) const;

    int BaseX() const { return m_baseX; } // average character width, pixels
    int BaseY() const { return m_baseY; } // character height, pixels

private:
    int m_baseX;
    int m_baseY;
};

// Places `widget` at a rectangle given in dialog units, widened where its
// text needs more room (toward the left for right-aligned text, so it still
// ends where the layout says) and never lower than its font needs.
void PlaceControl(QWidget* widget, const CDialogUnits& units, int x, int y, int width, int height,
                  bool growLeft = false);
