#pragma once

// The notification-area icon and its menu. Menu commands and the icon's main
// gesture reach the program as commands posted to its main thread; the icon
// comes back by itself when the tray host restarts (Qt watches for it).
//
// The main gesture opens the options: a double click on an XEmbed tray (the
// classic system tray protocol, where a single click is easily made by
// accident), one activation on a StatusNotifierItem host (Xfce's status
// tray, KDE Plasma, GNOME's AppIndicator extension), which sends a single
// click as "Activate" and never a double click.

#include "ui/DialogRoutines.h" // LumoraIcon

#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QAction;
class QIcon;
class QMenu;

class CSystemTray : public QObject {
public:
    using CommandPoster = std::function<void(unsigned command)>;

    explicit CSystemTray(CommandPoster postCommand, QObject* parent = nullptr);
    ~CSystemTray() override;

    // Shows the icon with `tooltip`. False when the desktop has no tray right
    // now (the icon appears once one starts).
    bool Create(const QString& tooltip, const QIcon& icon);
    void RemoveIcon();
    void RestoreIcon();
    // Takes the entry of `command` out of the menu (a command this program
    // cannot carry out, such as an update check without a feed).
    void HideCommand(unsigned command);

    QMenu* Menu() const { return menu_.get(); }
    QSystemTrayIcon* Icon() const { return icon_.get(); }
    // Whether the icon is shown as a StatusNotifierItem (else XEmbed).
    bool StatusNotifierItem() const;

    // Whether an activation of the icon opens the options.
    static bool OpensOptions(QSystemTrayIcon::ActivationReason reason, bool statusNotifierItem);

    // The menu's entries, in order: text and command (0 = separator). The
    // first entry is the default one (bold, the double click's command).
    struct MenuEntry {
        const char* text;
        unsigned command;
    };
    static const MenuEntry kMenu[6];

private:
    CommandPoster post_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    bool present_ = false;
};
