/*
 * Finds a starting folder for choosing a picture by trying places in turn, and words a picture's
 * state as a sentence for the user.
 */
#include "options/PictureChoice.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString PictureStartFolder(const QString& currentPicture)
{
    if (!currentPicture.isEmpty()) {
        const QFileInfo file(currentPicture);
        // Tests the folder, not the file: a deleted /pics/a.png still leads to /pics.
        if (file.absoluteDir().exists())
            return file.absolutePath();
    }
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

QString PictureStateText(PictureState state, const QString& name)
{
    switch (state) {
    case PictureState::None: return QStringLiteral("No picture chosen yet: pick one with Browse...");
    case PictureState::Loading: return QStringLiteral("Reading %1\u2026").arg(name);
    case PictureState::Shown: return QStringLiteral("Showing %1").arg(name);
    case PictureState::Unreadable:
        return QStringLiteral("Cannot read %1: it is missing, unreadable or not a picture Lumora can decode.")
            .arg(name);
    }
    // Reached only by a value outside the enumeration, since each case returns.
    return {};
}
