#pragma once

#include "engine/Log.h"
#include "engine/RenderRequest.h"

// Turns one render request into one frame in the current OpenGL context.
// Driven by the render thread (and by the screen saver directly), in this
// order: construction (no GL), Initialize once per new context, then per
// frame SetViewportAndProjection, LoadAndClear and Draw, and Release on the
// context's thread before the context is destroyed.
class CScene {
public:
    explicit CScene(LogFunction log);
    ~CScene();
    CScene(const CScene&) = delete;
    CScene& operator=(const CScene&) = delete;

    void SetLogFunction(LogFunction log);

    // One-time set-up of a freshly created context; logs "Initializing
    // context..." and the settings dump.
    void Initialize();

    // Viewport and projection of the tile (tileX, tileY) of size
    // outputWidth x outputHeight inside a view of viewWidth x viewHeight
    // (0 = the output size).
    void SetViewportAndProjection(int outputHeight, int viewHeight, int tileY, int tileX, int outputWidth,
                                  int viewWidth);

    void LoadAndClear();
    void Draw();
    void Release();

    // The request being drawn (the render engine's copy).
    CRenderRequest request;

private:
    LogFunction m_log;
    int m_viewport[4] = {0, 0, 0, 0};  // x, y, width, height in frame pixels
};
