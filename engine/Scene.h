#pragma once

#include "astro/MoonPosition.h"
#include "astro/SunPosition.h"
#include "engine/AtmosphereMesh.h"
#include "engine/AtmosphereProgram.h"
#include "engine/FlatMesh.h"
#include "platform/Log.h"
#include "engine/MapProgram.h"
#include "engine/Math.h"
#include "engine/MoonProgram.h"
#include "engine/RenderRequest.h"
#include "engine/SceneGeometry.h"
#include "engine/SphereMesh.h"
#include "engine/StarField.h"
#include "engine/SunProgram.h"
#include "engine/SunQuad.h"
#include "engine/TextureSet.h"
#include "engine/UniverseProgram.h"

#include <string>

// Turns one render request into one frame in the current OpenGL context:
// places the Earth, Sun, Moon and stars for the request's moment, sets up the
// camera and projection of the view (globe, Moon view or flat map) and draws
// the passes in their fixed order.
//
// Driven by the render thread (and by the screen saver directly), in this
// order: construction (no GL), Initialize once per new context, then per
// frame SetViewportAndProjection, LoadAndClear and Draw, and Release on the
// context's thread before the context is destroyed.
//
// Failure latch: once a shader program fails to build ("FATAL ERROR") or the
// textures cannot be loaded, the scene neither clears nor draws again.
class CScene {
public:
    explicit CScene(LogFunction log);
    ~CScene();
    CScene(const CScene&) = delete;
    CScene& operator=(const CScene&) = delete;

    void SetLogFunction(LogFunction log);

    // One-time set-up of a freshly created context: GL state and the meshes'
    // buffers. Logs "Initializing context..." and the settings dump.
    void Initialize();

    // Viewport and projection of the tile (tileX, tileY) of size
    // outputWidth x outputHeight inside a view of viewWidth x viewHeight
    // (0 = the output size).
    void SetViewportAndProjection(int outputHeight, int viewHeight, int tileY, int tileX, int outputWidth,
                                  int viewWidth);

    // Starts reading the images this request needs on worker threads (no
    // GL), so that creating the context and the shaders overlaps with it.
    void PrefetchTextures();

    // Whether the textures this request needs are read and decoded (by the
    // workers PrefetchTextures started, which it starts when needed), so
    // that LoadAndClear has only to upload them. Never waits; context
    // current. True after a failure as well: LoadAndClear then latches.
    bool TexturesPrepared();

    // Brings the textures up to date and clears the frame.
    void LoadAndClear();
    void Draw();
    // Draws only the star field of a spherical view, which needs no
    // texture: what a frame can show while the textures are still being
    // read. The caller clears the frame.
    void DrawStars();
    // Frees every GL object of the scene (context current).
    void Release();

    bool Failed() const { return m_failed; }
    // Why the scene latched, in one line; empty while it has not.
    const std::string& FailureReason() const { return m_failureReason; }
    // Why the clouds of the current request are missing from its frames (a
    // cloud image that could not be read), in one line; empty otherwise.
    const std::string& CloudsFailure() const { return m_textures.CloudsFailure(); }
    // Matrices and positions of the last spherical frame drawn.
    const CSceneGeometry& Geometry() const { return m_geometry; }
    const Matrix4& Projection() const { return m_projection; }

    // The request being drawn (the render engine's copy).
    CRenderRequest request;

private:
    void DrawFlatMap(double centerLongitude);
    void DrawSpherical();
    // Places the Sun, Moon and stars for the request's moment and the
    // spherical view's camera.
    void UpdateSphericalGeometry();
    // The star pass; false after a fatal error.
    bool DrawStarField(const Matrix4& viewProjection);
    void Fatal();

    LogFunction m_log;
    CTextureSet m_textures;
    CSunPosition m_sunPosition;
    CMoonPosition m_moonPosition;

    CMapProgram m_mapProgram;
    CAtmosphereProgram m_atmosphereProgram;
    CUniverseProgram m_universeProgram;
    CSunProgram m_sunProgram;
    CMoonProgram m_moonProgram;

    CSphereMesh m_globe{EarthRadius};
    CAtmosphereMesh m_atmosphere{AtmosphereRadius};
    CFlatMesh m_flatMap;
    CStarField m_starField;
    CSunQuad m_sunQuad;
    CSphereMesh m_moonSphere{MoonRadius};

    bool m_failed = false;
    std::string m_failureReason;

    Matrix4 m_model;
    Matrix4 m_view;
    Matrix4 m_projection;
    Matrix4 m_mvp;
    CSceneGeometry m_geometry;
    // Aspect correction handed to the Sun glare.
    float m_aspectX = 1.0f;
    float m_aspectY = 1.0f;
    int m_viewport[4] = {0, 0, 0, 0}; // x, y, width, height in frame pixels
};
