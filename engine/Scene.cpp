#include "engine/Scene.h"

#include <GL/glew.h>

// Until the passes are in, a frame is the cleared target.

CScene::CScene(LogFunction log)
    : m_log(log ? log : CurrentLogFunction())
{
}

CScene::~CScene() = default;

void CScene::SetLogFunction(LogFunction log)
{
    m_log = log ? log : CurrentLogFunction();
}

void CScene::Initialize()
{
    m_log("Initializing context...");
    LogRequestSettings(m_log, request);
    glEnable(GL_DEPTH_TEST);
}

void CScene::SetViewportAndProjection(int outputHeight, int viewHeight, int tileY, int tileX, int outputWidth,
                                      int viewWidth)
{
    if (viewWidth * viewHeight == 0) {
        viewWidth = outputWidth;
        viewHeight = outputHeight;
    }
    // The whole view is laid out in frame coordinates (origin bottom-left);
    // only the tile the output covers lands in the frame buffer.
    m_viewport[0] = -tileX;
    m_viewport[1] = tileY + outputHeight - viewHeight;
    m_viewport[2] = viewWidth;
    m_viewport[3] = viewHeight;
    glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
}

void CScene::LoadAndClear()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void CScene::Draw()
{
    glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
}

void CScene::Release()
{
}
