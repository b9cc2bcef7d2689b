#include "ui/DialogRoutines.h"

#include "text/Printable.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QLabel>
#include <QPalette>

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
    if (!LabelIsTransparent(control))
        return;
    control->setAutoFillBackground(false);
    QPalette palette = control->palette();
    // Only the background is set: the text colour keeps following the
    // dialog's palette (a theme changed while the dialog is open).
    palette.setBrush(QPalette::Window, Qt::NoBrush);
    control->setPalette(palette);
}

QIcon LumoraIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/lumora/lumora-%1.png").arg(size), QSize(size, size));
    return icon;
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

QString ShownText(const QString& text) { return ShownText(text.toStdString()); }

QString ShownText(const std::string& text) { return QString::fromStdString(Printable(text)); }
