#pragma once

// Two routines both settings dialogs share.

class QWidget;

// True when a control's text is drawn without a background of its own:
// plain labels that are left-aligned or centred. Buttons (push, check and
// radio), sliders, right-aligned labels and picture labels keep the dialog's
// background behind them.
bool LabelIsTransparent(const QWidget* control);

// Applies that rule to one control: the others fill their background with
// the palette's window colour. Qt's labels draw no background of their own
// by default, so a dialog whose pages share the window colour needs no call;
// on a page drawn in another colour (a tab pane) only the transparent ones
// blend in.
void LabelColour(QWidget* control);

// Brings a dialog that was just opened from the tray or another program to
// the front and gives it the keyboard focus.
void BringToForeground(QWidget* dialog);
