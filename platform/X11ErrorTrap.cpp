#include "platform/X11ErrorTrap.h"

#include <atomic>

#include <X11/Xlib.h>

namespace {

std::atomic<int> errorsSeen{0};

int RecordError(Display*, XErrorEvent*)
{
    ++errorsSeen;
    return 0;
}

using Handler = int (*)(Display*, XErrorEvent*);

} // namespace

CX11ErrorTrap::CX11ErrorTrap(Display* display) : display(display)
{
    XSync(display, False);   // errors of earlier requests are not ours
    errorsSeen = 0;
    previousHandler = reinterpret_cast<void*>(XSetErrorHandler(RecordError));
}

CX11ErrorTrap::~CX11ErrorTrap()
{
    XSync(display, False);
    XSetErrorHandler(reinterpret_cast<Handler>(previousHandler));
}

bool CX11ErrorTrap::Failed()
{
    XSync(display, False);
    return errorsSeen.exchange(0) != 0;
}
