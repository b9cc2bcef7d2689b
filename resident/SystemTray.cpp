/*
 * Builds the tray menu from the kMenu table in the constructor and shows it on a tray icon that
 * exists only once Create has run. Menu choices and the icon's main gesture both go out through
 * post_ as command numbers, so no command is carried out here. RemoveIcon and RestoreIcon hide and
 * show that same icon, with present_ remembering which of the two applies.
 */
#include "resident/SystemTray.h"

#include "resident/LumoraApp.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

const CSystemTray::MenuEntry CSystemTray::kMenu[6] = {
    {"&Options...", kCommandOptions},
    {"&Check for update...", kCommandCheckForUpdate},
    {nullptr, 0},
    {"&About Lumora", kCommandAbout},
    {nullptr, 0},
    {"E&xit", kCommandExit},
};

CSystemTray::CSystemTray(CommandPoster postCommand, QObject* parent)
    : QObject(parent), post_(std::move(postCommand)), menu_(std::make_unique<QMenu>())
{
    for (const MenuEntry& entry : kMenu) {
        if (!entry.text) {
            // A separator becomes an action too, so action i of the menu stays row i of kMenu,
            // which HideCommand relies on.
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(QString::fromUtf8(entry.text));
        const unsigned command = entry.command;
        connect(action, &QAction::triggered, this, [this, command] { post_(command); });
        if (&entry == &kMenu[0]) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            menu_->setDefaultAction(action);
        }
    }
}

CSystemTray::~CSystemTray() { RemoveIcon(); }

bool CSystemTray::Create(const QString& tooltip, const QIcon& icon)
{
    icon_ = std::make_unique<QSystemTrayIcon>(icon);
    icon_->setToolTip(tooltip);
    // The icon does not own the menu; menu_ is declared before icon_, so it is destroyed after the
    // icon that uses it.
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (OpensOptions(reason, StatusNotifierItem()))
            post_(kMenu[0].command);
    });
    icon_->show();
    // Set even when there is no tray yet, so a later RemoveIcon still hides the icon.
    present_ = true;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void CSystemTray::HideCommand(unsigned command)
{
    const QList<QAction*> actions = menu_->actions();
    for (int i = 0; i < actions.size(); ++i) {
        if (kMenu[i].command == command)
            actions[i]->setVisible(false);
    }
}

bool CSystemTray::StatusNotifierItem() const
{
    // An XEmbed icon is a window of ours inside the tray, with a place on
    // the screen; Qt's StatusNotifierItem (and KDE's) has none to tell.
    return icon_ && icon_->geometry().isEmpty();
}

bool CSystemTray::OpensOptions(QSystemTrayIcon::ActivationReason reason, bool statusNotifierItem)
{
    // Qt reports a status notifier host's "Activate" as Trigger, and an
    // XEmbed tray's single click as Trigger too, before its DoubleClick.
    return reason == QSystemTrayIcon::DoubleClick || (statusNotifierItem && reason == QSystemTrayIcon::Trigger);
}

void CSystemTray::RemoveIcon()
{
    if (icon_ && present_)
        icon_->hide();
    present_ = false;
}

void CSystemTray::RestoreIcon()
{
    if (icon_ && !present_) {
        icon_->show();
        present_ = true;
    }
}
