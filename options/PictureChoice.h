#pragma once

// The fixed picture of the Picture page: where choosing one starts, and the
// line that tells which file the preview shows.

#include <QString>

// The folder a file dialog for a new picture opens in: the folder of
// `currentPicture` when it still exists, else the user's pictures folder
// (XDG_PICTURES_DIR, usually ~/Pictures) when it exists, else the home
// folder. Never the program's own folder, where a file dialog would otherwise
// start (the program makes it its working directory).
QString PictureStartFolder(const QString& currentPicture);

// What the Picture page says about its picture: that none is chosen, the
// file being read, the file that is shown, or that it cannot be read (`name`:
// the file's name as shown).
enum class PictureState { None, Loading, Shown, Unreadable };
QString PictureStateText(PictureState state, const QString& name);
