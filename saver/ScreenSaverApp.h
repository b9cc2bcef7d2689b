#pragma once

#include "store/Registry.h"
#include "saver/ImagesPresent.h"
#include "saver/ScreenSaverCommandLine.h"
#include "saver/ScreenSaverWnd.h"

#include <memory>
#include <string>
#include <vector>

// The caption of every message box of the screen saver.
constexpr const char* kSaverCaption = "Lumora Screen Saver";
// The application's name, the screen saver window's title.
constexpr const char* kSaverAppName = "Lumora";

// The screen saver's start: reads the command line and carries out its mode.
// Run and preview modes create the window and leave the event loop to run;
// settings and password modes do their work at once.
class CScreenSaverApp {
public:
    virtual ~CScreenSaverApp() = default;

    // The start-up sequence; true when a window was created and the event
    // loop is to run.
    bool InitInstance(const std::vector<std::string>& args, const char* xscreensaverWindow);

    virtual void ParseArguments(const std::vector<std::string>& args, const char* xscreensaverWindow,
                                CScreenSaverCommandLineInfo& info);
    virtual bool StartMode(const CScreenSaverCommandLineInfo& info);
    virtual void Configure(unsigned long parent) = 0;
    virtual bool ChangePassword(unsigned long parent);

    // The window of the run and preview modes (null in the others, or when
    // it could not be created).
    CMyScreenSaverWnd* Window() const { return m_window.get(); }
    // Why the run or preview mode could not start, in one line; empty when
    // it started or the mode needed no window.
    const std::string& StartError() const { return m_startError; }

    // Creates the window object of the run and preview modes.
    virtual std::unique_ptr<CMyScreenSaverWnd> NewWindow() = 0;

protected:
    std::unique_ptr<CMyScreenSaverWnd> m_window;
    std::string m_startError;
};

class CMyScreenSaverApp : public CScreenSaverApp {
public:
    struct Options {
        CMyScreenSaverWnd::Options window;
        SaverMessageSink showMessage; // start-up errors
        HKEY hive = HKEY_CURRENT_USER;
    };

    explicit CMyScreenSaverApp(Options options);

    void Configure(unsigned long parent) override;
    std::unique_ptr<CMyScreenSaverWnd> NewWindow() override;

private:
    Options m_options;
};
