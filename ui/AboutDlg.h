#pragma once

// The About box: program name and version, licence and credits for the
// imagery and the libraries. Opened modally from the options dialog and the
// tray menu.

#include <QDialog>

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
