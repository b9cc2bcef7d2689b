#pragma once

// Routines both settings dialogs share.

#include "store/Registry.h"

#include <QIcon>
#include <QString>

#include <string>

class QWidget;

// True when a control's text is drawn without a background of its own:
// plain labels that are left-aligned or centred. Buttons (push, check and
// radio), sliders, right-aligned labels and picture labels keep the dialog's
// background behind them.
bool LabelIsTransparent(const QWidget* control);

// Applies that rule to one control of a dialog, as the dialog sets up its
// own controls. A transparent label draws no background whatever its palette
// or an earlier setting asks, and keeps the dialog's text colour, so it
// blends into any surface it sits on (a frame, a tab pane a shade lighter
// than the dialog). The other controls are left as the style draws them:
// filling them with the dialog's colour would show as boxes on such a pane.
void LabelColour(QWidget* control);

// The programs' globe in the sizes a desktop may ask for, from the resources
// ":/lumora/lumora-N.png" that each program links in (dist/icons/lumora.qrc).
QIcon LumoraIcon();

// Brings a dialog that was just opened from the tray or another program to
// the front and gives it the keyboard focus.
void BringToForeground(QWidget* dialog);

// Text from outside (a display's name from its EDID or the compositor, a file
// name, a reason that carries one) as a dialog shows it: control characters
// escaped as Printable escapes them on a terminal, so a name cannot hide or
// reorder what the dialog says.
QString ShownText(const QString& text);
QString ShownText(const std::string& text);

// Why the settings store refused to save the settings and what mends it:
// plain text of a few lines for a message (the file and folder names
// escaped), naming what stands in the way where that can be seen. `folder`
// is the store's folder (RegStoreFolderOf).
QString SettingsNotSavedText(LSTATUS status, const std::string& folder);
