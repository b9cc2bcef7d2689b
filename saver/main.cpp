// lumsav: the Lumora screen saver. Runs full screen, inside a host's window
// (a preview, or xscreensaver's window), or shows its settings.
#include "platform/Log.h"
#include "text/Printable.h"
#include "saver/ScreenSaverApp.h"
#include "ui/DialogRoutines.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int g_signalPipe[2] = {-1, -1};

void Usage()
{
    std::printf("Usage: lumsav [option...]\n"
                "The Lumora screen saver: the Earth, live, on a tour of views.\n"
                "\n"
                "  /s, -s             run full screen over all displays (ends on input)\n"
                "  /p ID              draw inside the X11 window ID (a preview; decimal or 0x hex)\n"
                "  /c, /c:ID, none    show the settings\n"
                "  /a, /a:ID          change the screen saver password (not available)\n"
                "  -root              draw into $XSCREENSAVER_WINDOW, or the root window\n"
                "  -window-id ID      draw into window ID (decimal or 0x hex)\n"
                "  -fps               show the frame rate, and print it once a second\n"
                "  -verbose           write the render engine's log to standard error\n"
                "  --help, --version\n"
                "\n"
                "Run the Lumora application once first: it tells the screen saver where\n"
                "its images are. When the screen saver cannot draw, it says why on\n"
                "standard error and ends with status 1 (2 for a wrong command line).\n");
}

// The debug writer: one trimmed line per engine message on standard error.
void DebugWriter(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    const std::string line = FormatLogLine(format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", line.c_str());
}

void QuietLog(const char*, ...) {}

// Xlib ends the process on a protocol error by default. A preview whose host
// window vanishes makes the drawing thread's last frames fail that way; those
// errors are expected and harmless.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &byte, 1);
}

// A driver's or the system's words may carry control characters.
void ShowError(const std::string& text)
{
    QMessageBox::critical(nullptr, QString::fromUtf8(kSaverCaption), QString::fromStdString(PrintableLines(text)));
}

} // namespace

int main(int argc, char** argv)
{
    XInitThreads();
    std::vector<std::string> args(argv + 1, argv + argc);
    const char* hostWindow = std::getenv("XSCREENSAVER_WINDOW");
    CScreenSaverCommandLineInfo info;
    ParseScreenSaverArguments(args, hostWindow, info);
    if (info.help) {
        Usage();
        return 0;
    }
    if (info.version) {
        std::printf("lumsav %s\n", LUMORA_VERSION);
        return 0;
    }
    if (!info.error.empty()) {
        std::fprintf(stderr, "lumsav: %s (see --help)\n", Printable(info.error).c_str());
        return kExitUsage;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && wayland && *wayland) {
        std::fprintf(stderr, "lumsav: this Wayland session has no X display; the screen saver draws through X11 "
                             "and needs an X11 screen-saver host such as xscreensaver (with Xwayland, "
                             "lumsav -s also runs on its own)\n");
        return kExitFailed;
    }
    if ((!display || !*display) && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "lumsav: no X display (DISPLAY is not set)\n");
        return kExitFailed;
    }

    SetCurrentLogFunction(info.verbose ? &DebugWriter : &QuietLog);
    XSetErrorHandler(&IgnoreXError);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kSaverAppName));
    QApplication::setWindowIcon(LumoraIcon());
    QApplication::setQuitOnLastWindowClosed(false);

    CMyScreenSaverApp::Options options;
    options.window.showFrameRate = info.fps;
    options.window.log = CurrentLogFunction();
    options.window.showMessage = &ShowError;
    options.showMessage = &ShowError;
    CMyScreenSaverApp saver(options);
    if (!saver.InitInstance(args, hostWindow)) {
        // A host's window that cannot be used would otherwise leave its
        // user a black screen and no word why.
        if (!saver.StartError().empty()) {
            std::fprintf(stderr, "lumsav: %s\n", Printable(saver.StartError()).c_str());
            return kExitFailed;
        }
        return 0;
    }

    // A daemon ends its hack with SIGTERM: that is a close request like any
    // other, so the drawing thread stops before the window goes.
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, [&saver] {
            char byte;
            while (read(g_signalPipe[0], &byte, 1) == 1) {
            }
            // During the close sequence only its message box is left open.
            if (saver.Window() && !saver.Window()->Closing())
                saver.Window()->PostClose();
            else
                QApplication::closeAllWindows();
        });
        struct sigaction action {};
        action.sa_handler = &OnSignal;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaction(signal, &action, nullptr);
    }

    // 1 when the window closed because it could not draw (it has said why).
    const int status = app.exec();
    if (saver.Window() && saver.Window()->DrawingThreadAbandoned()) {
        // The drawing thread still uses the scene and the context: end the
        // process without tearing them down under it.
        std::fflush(nullptr);
        _exit(status);
    }
    return status;
}
