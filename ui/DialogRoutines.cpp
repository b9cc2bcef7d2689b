#include "ui/DialogRoutines.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QLabel>

bool LabelIsTransparent(const QWidget* control)
{
    if (!control || qobject_cast<const QAbstractButton*>(control) || qobject_cast<const QAbstractSlider*>(control))
        return false;
    const auto* label = qobject_cast<const QLabel*>(control);
    if (!label || !label->pixmap().isNull() || !label->picture().isNull())
        return false;
    return !(label->alignment() & Qt::AlignRight);
}

void LabelColour(QWidget* control)
{
    if (!control)
        return;
    control->setAutoFillBackground(!LabelIsTransparent(control));
}

void BringToForeground(QWidget* dialog)
{
    if (!dialog)
        return;
    if (dialog->isMinimized())
        dialog->showNormal();
    dialog->raise();
    dialog->activateWindow();
}
