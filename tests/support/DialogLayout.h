#pragma once

// Layout checks shared by the dialog tests: a dialog laid out in dialog
// units must keep its proportions whatever the font, so every control stays
// inside its container, no text is cut and no two controls overlap. Header
// only; include it in test sources that use Qt widgets.

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QRect>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumora_test {

inline std::string RectText(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x"
           + std::to_string(r.height());
}

// Runs `body` with the application font at 100, 150 and 200 % of its size,
// and restores the font afterwards.
inline void ForEachFontScale(const std::function<void(double scale)>& body)
{
    const QFont original = QApplication::font();
    for (double scale : {1.0, 1.5, 2.0}) {
        QFont font = original;
        font.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(font);
        body(scale);
    }
    QApplication::setFont(original);
}

// Checks the visible direct children of `container`: each lies inside it, a
// label or button is at least as wide as its text needs, and none overlaps
// another. `isBackdrop` names children drawn behind others on purpose (a
// frame around a group, a line), which are left out. `scale` only labels
// the failures.
inline void ExpectNoOverlapsOrCuts(QWidget* container, double scale,
                                   const std::function<bool(QWidget*)>& isBackdrop = {})
{
    std::vector<QWidget*> controls;
    for (QWidget* child : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isHidden() && !(isBackdrop && isBackdrop(child)))
            controls.push_back(child);
    }
    auto name = [](const QWidget* w) {
        return (w->objectName().isEmpty() ? w->property("text").toString() : w->objectName()).toStdString();
    };
    for (QWidget* control : controls) {
        EXPECT_TRUE(container->rect().contains(control->geometry()))
            << scale << " " << name(control) << " " << RectText(control->geometry()) << " outside "
            << container->objectName().toStdString() << " " << RectText(container->rect());
        const auto* label = qobject_cast<QLabel*>(control);
        if ((label && !label->wordWrap()) || qobject_cast<QAbstractButton*>(control)) {
            EXPECT_GE(control->width(), control->sizeHint().width()) << scale << " " << name(control);
        }
        for (QWidget* other : controls) {
            if (other != control && other > control) {
                EXPECT_FALSE(control->geometry().intersects(other->geometry()))
                    << scale << " " << name(control) << " " << RectText(control->geometry()) << " overlaps "
                    << name(other) << " " << RectText(other->geometry()) << " hint "
                    << RectText(QRect(QPoint(), control->sizeHint()));
            }
        }
    }
}

} // namespace lumora_test
