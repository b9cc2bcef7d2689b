#include "ui/DialogRoutines.h"

#include "text/Printable.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QLabel>
#include <QPalette>

#include <filesystem>
#include <system_error>

#include <unistd.h>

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

namespace {

// The first part of `folder`'s path that stands in the way of writing
// there: a file where a folder should be, or a folder the user may not
// write in. Empty when none is seen.
QString WhatStandsInTheWay(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path existing = fs::path(folder);
    while (!existing.empty() && !fs::exists(fs::symlink_status(existing, error)) && existing.has_parent_path()
           && existing.parent_path() != existing)
        existing = existing.parent_path();
    const QString shown = ShownText(existing.string());
    if (!fs::is_directory(existing, error))
        return QStringLiteral("%1 is a file, not a folder").arg(shown);
    const std::string file = folder + "/registry.txt";
    if (existing == fs::path(folder) && fs::exists(file, error) && ::access(file.c_str(), W_OK) != 0)
        return QStringLiteral("%1 may not be written").arg(ShownText(file));
    if (::access(existing.c_str(), W_OK) != 0)
        return QStringLiteral("%1 may not be written in").arg(shown);
    return QString();
}

// `text` as one word of a shell command: in single quotes, each quote in it
// closed, escaped and opened again.
QString ShellQuoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

QString SettingsNotSavedText(LSTATUS status, const std::string& folder)
{
    const QString shownFolder = ShownText(folder);
    const QString file = shownFolder + QStringLiteral("/registry.txt");
    QString text = QStringLiteral("Lumora could not save the settings.\n\n");
    if (status == ERROR_ACCESS_DENIED) {
        // Both commands: a file of root's after a sudo run needs the first,
        // one the user made unreadable (mode 000) the second.
        return text
               + QStringLiteral("You may not read or write %1 or its folder. This happens when Lumora was "
                                "once run with sudo: the settings then belong to root. Give them back to "
                                "your account with:\n\n    sudo chown -R \"$USER\": %2\n"
                                "    chmod -R u+rwX %2")
                     .arg(file, ShellQuoted(shownFolder));
    }
    if (status == ERROR_WRITE_PROTECT)
        return text + QStringLiteral("%1 is on a read-only file system.").arg(file);
    if (status == ERROR_DISK_FULL)
        return text + QStringLiteral("The disk that holds %1 is full.").arg(file);
    const QString inTheWay = WhatStandsInTheWay(folder);
    if (!inTheWay.isEmpty())
        return text + QStringLiteral("%1 cannot be written: %2.").arg(file, inTheWay);
    return text
           + QStringLiteral("%1 or its folder cannot be written (is the disk full, or the file system read-only?).")
                 .arg(file);
}
