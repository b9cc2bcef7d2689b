#include "engine/OpenGLEgl.h"

#include <GL/glew.h>

#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <map>
#include <mutex>

namespace {

// Debian's GLEW is built for GLX. On an EGL context it loads every GL entry
// point and then reports that it found no GLX display.
constexpr GLenum kGlewNoGlxDisplay = 4;

// Contexts of ours alive on each EGL display. The display is terminated when
// its last one goes: a software renderer keeps worker threads and memory per
// display (Mesa's llvmpipe: a rasteriser thread per core), which should not
// outlive the drawing, and a display initialised anew makes them anew, with
// the priority of the thread that makes the next context. The lock is held
// from initialising a display until its new context is counted.
std::mutex g_displayLock;
std::map<EGLDisplay, int> g_contextsOnDisplay;

// With g_displayLock held.
void TerminateUnlessUsed(EGLDisplay display)
{
    const auto contexts = g_contextsOnDisplay.find(display);
    if (contexts != g_contextsOnDisplay.end()) {
        if (contexts->second > 0)
            return;
        g_contextsOnDisplay.erase(contexts);
    }
    eglTerminate(display);
}

const char* EglErrorText(EGLint code)
{
    switch (code) {
    case EGL_SUCCESS: return "The last function succeeded without error.";
    case EGL_NOT_INITIALIZED: return "EGL is not initialized, or could not be initialized, for the specified display.";
    case EGL_BAD_ACCESS: return "EGL cannot access a requested resource.";
    case EGL_BAD_ALLOC: return "EGL failed to allocate resources for the requested operation.";
    case EGL_BAD_ATTRIBUTE: return "An unrecognized attribute or attribute value was passed in the attribute list.";
    case EGL_BAD_CONTEXT: return "An EGLContext argument does not name a valid EGL rendering context.";
    case EGL_BAD_CONFIG: return "An EGLConfig argument does not name a valid EGL frame buffer configuration.";
    case EGL_BAD_CURRENT_SURFACE: return "The current surface of the calling thread is no longer valid.";
    case EGL_BAD_DISPLAY: return "An EGLDisplay argument does not name a valid EGL display connection.";
    case EGL_BAD_SURFACE: return "An EGLSurface argument does not name a valid surface configured for GL rendering.";
    case EGL_BAD_MATCH: return "Arguments are inconsistent.";
    case EGL_BAD_PARAMETER: return "One or more argument values are invalid.";
    case EGL_BAD_NATIVE_PIXMAP: return "A NativePixmapType argument does not refer to a valid native pixmap.";
    case EGL_BAD_NATIVE_WINDOW: return "A NativeWindowType argument does not refer to a valid native window.";
    case EGL_CONTEXT_LOST:
        return "A power management event has occurred. The application must destroy all contexts and reinitialise "
               "OpenGL state.";
    default: return "Unknown EGL error.";
    }
}

bool HasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const std::size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        const bool startsWord = p == list || p[-1] == ' ';
        const bool endsWord = p[length] == ' ' || p[length] == '\0';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

// Framebuffer entry points: core names where the driver has them, the EXT
// extension otherwise (a plain 2.1 driver may offer only that).
struct FramebufferCalls {
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebufferTexture2D;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage;
};

bool GetFramebufferCalls(FramebufferCalls& calls)
{
    if (GLEW_VERSION_3_0 || GLEW_ARB_framebuffer_object) {
        calls = {glGenFramebuffers,         glDeleteFramebuffers,     glBindFramebuffer,  glFramebufferTexture2D,
                 glFramebufferRenderbuffer, glCheckFramebufferStatus, glGenRenderbuffers, glDeleteRenderbuffers,
                 glBindRenderbuffer,        glRenderbufferStorage};
    } else if (GLEW_EXT_framebuffer_object) {
        calls = {glGenFramebuffersEXT,      glDeleteFramebuffersEXT,      glBindFramebufferEXT,
                 glFramebufferTexture2DEXT, glFramebufferRenderbufferEXT, glCheckFramebufferStatusEXT,
                 glGenRenderbuffersEXT,     glDeleteRenderbuffersEXT,     glBindRenderbufferEXT,
                 glRenderbufferStorageEXT};
    } else {
        return false;
    }
    return calls.genFramebuffers && calls.checkFramebufferStatus && calls.genRenderbuffers;
}

} // namespace

COpenGLEgl::COpenGLEgl(LogFunction log) : COpenGL(log) {}

COpenGLEgl::~COpenGLEgl()
{
    if (m_context)
        DestroyContext();
}

void COpenGLEgl::LogEglFailure(const char* call)
{
    const EGLint code = eglGetError();
    m_log("%s failed with error %d: %s", call, static_cast<int>(code), EglErrorText(code));
}

bool COpenGLEgl::CreateContext()
{
    std::lock_guard<std::mutex> lock(g_displayLock);
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));

    EGLDisplay display = EGL_NO_DISPLAY;
    auto initialize = [&](EGLDisplay candidate) {
        if (candidate == EGL_NO_DISPLAY)
            return false;
        if (!eglInitialize(candidate, nullptr, nullptr))
            return false;
        display = candidate;
        return true;
    };

    // Mesa's surfaceless platform needs no display server and no device node
    // access beyond rendering.
    if (getPlatformDisplay && HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless"))
        initialize(getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));

    // A vendor driver (for example on a headless GPU) exposes devices instead.
    if (display == EGL_NO_DISPLAY && getPlatformDisplay && HasExtension(clientExtensions, "EGL_EXT_platform_device")) {
        auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        EGLDeviceEXT devices[16];
        EGLint count = 0;
        if (queryDevices && queryDevices(16, devices, &count)) {
            for (EGLint i = 0; i < count && display == EGL_NO_DISPLAY; ++i)
                initialize(getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr));
        }
    }

    if (display == EGL_NO_DISPLAY) {
        EGLDisplay fallback = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (fallback == EGL_NO_DISPLAY) {
            LogEglFailure("eglGetDisplay");
            return false;
        }
        if (!initialize(fallback)) {
            LogEglFailure("eglInitialize");
            return false;
        }
    }

    if (!eglBindAPI(EGL_OPENGL_API)) {
        LogEglFailure("eglBindAPI");
        TerminateUnlessUsed(display);
        return false;
    }

    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    const bool surfaceless = HasExtension(extensions, "EGL_KHR_surfaceless_context");

    // Colour and depth live in frame buffer objects, so the configuration
    // only has to offer desktop OpenGL (and a pbuffer when one is needed).
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configCount) || configCount < 1) {
        if (!surfaceless || !HasExtension(extensions, "EGL_KHR_no_config_context")) {
            LogEglFailure("eglChooseConfig");
            TerminateUnlessUsed(display);
            return false;
        }
        config = EGL_NO_CONFIG_KHR;
    }

    // Ask for 2.1; drivers hand out a compatible (compatibility profile)
    // context of that version or newer.
    const bool versioned = HasExtension(extensions, "EGL_KHR_create_context");
    const EGLint versionAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, versioned ? versionAttributes : nullptr);
    if (context == EGL_NO_CONTEXT) {
        LogEglFailure("eglCreateContext");
        TerminateUnlessUsed(display);
        return false;
    }

    EGLSurface surface = EGL_NO_SURFACE;
    if (!surfaceless) {
        const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, pbufferAttributes);
        if (surface == EGL_NO_SURFACE) {
            LogEglFailure("eglCreatePbufferSurface");
            eglDestroyContext(display, context);
            TerminateUnlessUsed(display);
            return false;
        }
    }

    ++g_contextsOnDisplay[display];
    m_display = display;
    m_config = config;
    m_context = context;
    m_surface = surface;
    return true;
}

bool COpenGLEgl::MakeCurrentWithoutSurface()
{
    // The bound API is per thread and decides which context eglMakeCurrent
    // releases, so bind it on whichever thread draws this frame.
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(m_display, m_surface, m_surface, m_context)) {
        LogEglFailure("eglMakeCurrent");
        return false;
    }
    return true;
}

bool COpenGLEgl::BeginFrame(int width, int height, unsigned char* pixels)
{
    m_pixels = pixels;
    ready = false;

    if (!m_context) {
        if (!CreateContext())
            return false;
        // Reported by the first frame that gets ready, which need not be this
        // one: a context whose first frame failed still needs the caller's
        // one-time set-up.
        m_newContext = true;
    }
    if (!MakeCurrentWithoutSurface())
        return false;

    if (!m_glewReady) {
        const GLenum result = glewInit();
        if ((result != GLEW_OK && result != kGlewNoGlxDisplay) || !GLEW_VERSION_2_1) {
            EndFrame();
            return false;
        }
        m_glewReady = true;
        GLint maxSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        maxTextureSize = maxSize;
    }

    glGetError();

    FramebufferCalls fb{};
    if (!GetFramebufferCalls(fb)) {
        EndFrame();
        return false;
    }

    m_width = width;
    m_height = height;

    glGenTextures(1, &m_colourTexture);
    glBindTexture(GL_TEXTURE_2D, m_colourTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);

    fb.genRenderbuffers(1, &m_depthRenderbuffer);
    fb.bindRenderbuffer(GL_RENDERBUFFER, m_depthRenderbuffer);
    fb.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, width, height);
    fb.bindRenderbuffer(GL_RENDERBUFFER, 0);

    fb.genFramebuffers(1, &m_framebuffer);
    fb.bindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    fb.framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_colourTexture, 0);
    fb.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depthRenderbuffer);
    if (width <= 0 || height <= 0 || fb.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        // Nothing may draw into an incomplete target; leave the thread as we
        // found it so the next frame starts clean.
        EndFrame();
        return false;
    }

    ready = true;
    const bool createdNow = m_newContext;
    m_newContext = false;
    return createdNow;
}

void COpenGLEgl::DeleteFrameObjects()
{
    FramebufferCalls fb{};
    const bool haveCalls = m_glewReady && GetFramebufferCalls(fb);
    if (haveCalls) {
        fb.bindFramebuffer(GL_FRAMEBUFFER, 0);
        fb.bindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    if (m_colourTexture) {
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &m_colourTexture);
    }
    if (haveCalls && m_framebuffer)
        fb.deleteFramebuffers(1, &m_framebuffer);
    if (haveCalls && m_depthRenderbuffer)
        fb.deleteRenderbuffers(1, &m_depthRenderbuffer);
    m_colourTexture = m_framebuffer = m_depthRenderbuffer = 0;
}

bool COpenGLEgl::EndFrame()
{
    if (!m_context)
        return false;
    if (ready && m_pixels && m_colourTexture) {
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, m_colourTexture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, m_pixels);
    }
    DeleteFrameObjects();
    eglBindAPI(EGL_OPENGL_API);
    return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

bool COpenGLEgl::MakeCurrent()
{
    if (!m_context || !m_glewReady)
        return false;
    return MakeCurrentWithoutSurface();
}

void COpenGLEgl::DestroyContext()
{
    ready = false;
    if (!m_context)
        return;
    eglBindAPI(EGL_OPENGL_API);
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_surface)
        eglDestroySurface(m_display, m_surface);
    eglDestroyContext(m_display, m_context);
    // EGL hands every user of a platform the same display, so it stays
    // initialised while another context of ours is on it.
    std::lock_guard<std::mutex> lock(g_displayLock);
    --g_contextsOnDisplay[m_display];
    TerminateUnlessUsed(m_display);
    m_context = nullptr;
    m_surface = nullptr;
    m_glewReady = false;
    m_newContext = false;
    maxTextureSize = 0;
}
