/*
 * Turns the screen saver's command line into either a window or a finished task. InitInstance
 * parses into a fresh info object and hands it to StartMode, whose true result tells the caller
 * that m_window is ready for the event loop. The base class picks the mode, while
 * CMyScreenSaverApp supplies the window and the settings dialog through NewWindow and Configure.
 */
#include "saver/ScreenSaverApp.h"

#include "engine/OpenGLGlx.h"
#include "saver/ScreenSaverDialog.h"

#include <cstdio>

bool CScreenSaverApp::InitInstance(const std::vector<std::string>& args, const char* xscreensaverWindow)
{
    CScreenSaverCommandLineInfo info;
    ParseArguments(args, xscreensaverWindow, info);
    return StartMode(info);
}

void CScreenSaverApp::ParseArguments(const std::vector<std::string>& args, const char* xscreensaverWindow,
                                     CScreenSaverCommandLineInfo& info)
{
    ParseScreenSaverArguments(args, xscreensaverWindow, info);
}

bool CScreenSaverApp::StartMode(const CScreenSaverCommandLineInfo& info)
{
    switch (info.mode) {
    case CScreenSaverCommandLineInfo::kRun:
    case CScreenSaverCommandLineInfo::kPreview: {
        const bool previewMode = info.mode == CScreenSaverCommandLineInfo::kPreview;
        unsigned long parent = static_cast<unsigned long>(info.parentWindow);
        // With -root and no id in XSCREENSAVER_WINDOW, the parent arrives as 0 and becomes the
        // display's root window; an id given there is kept.
        if (previewMode && info.root && parent == 0)
            parent = kRootWindowOfDisplay;
        // "/p" without a window: nothing to draw into.
        if (previewMode && parent == 0) {
            m_startError = "no window to draw in";
            return false;
        }
        m_window = NewWindow();
        if (!m_window->CreateSaverWindow(previewMode, parent)) {
            m_startError = m_window->CreateError();
            // The reason is copied before reset() destroys the window it comes from, and Window()
            // is null after a failure.
            m_window.reset();
            return false;
        }
        return true;
    }
    case CScreenSaverCommandLineInfo::kChangePassword:
        ChangePassword(static_cast<unsigned long>(info.parentWindow));
        return false;
    default: Configure(static_cast<unsigned long>(info.parentWindow)); return false;
    }
}

bool CScreenSaverApp::ChangePassword(unsigned long)
{
    // The platform password of old Windows versions has no counterpart here;
    // the screen locker of the desktop asks for passwords.
    std::fprintf(stderr, "lumsav: changing the screen saver password is not available on this system\n");
    return false;
}

CMyScreenSaverApp::CMyScreenSaverApp(Options options) : m_options(std::move(options))
{
    // The window gets the same hive as the settings dialog, whatever hive the caller put in the
    // window's own options.
    m_options.window.hive = m_options.hive;
}

std::unique_ptr<CMyScreenSaverWnd> CMyScreenSaverApp::NewWindow()
{
    return std::make_unique<CMyScreenSaverWnd>(m_options.window);
}

void CMyScreenSaverApp::Configure(unsigned long)
{
    if (!CheckImagesPresent(&m_options.showMessage, m_options.hive))
        return;
    if (!CheckOpenGLSupport(m_options.showMessage, m_options.window.log))
        return;
    // Shown without an owner: the window id handed over belongs to another
    // program's dialog.
    CScreenSaverDialog dialog(m_options.hive);
    dialog.exec();
}
