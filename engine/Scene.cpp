/*
 * Draws a frame by running the passes over shared matrices, meshes, programs and textures.
 * SetViewportAndProjection stores the viewport, projection and aspect that the drawing calls
 * reuse. Draw updates the Sun and Moon, then takes the flat path or the spherical one, which
 * computes its geometry before drawing back to front. Each pass builds its program before using
 * it, and a failed build latches the scene through Fatal.
 */
#include "engine/Scene.h"

#include "astro/Sidereal.h"

#include <GL/glew.h>

// m_log is declared first and so is set before the other members, which receive it with the
// fallback already applied. The map program keeps pointers to m_textures and m_sunPosition; both
// are declared ahead of it and therefore outlive it.
CScene::CScene(LogFunction log)
    : m_log(log ? log : CurrentLogFunction()), m_textures(m_log), m_mapProgram(m_log, &m_textures, &m_sunPosition),
      m_atmosphereProgram(m_log), m_universeProgram(m_log), m_sunProgram(m_log), m_moonProgram(m_log, &m_textures)
{
}

// Defaulted, so it does not call Release; the owner does that while the context is still current.
CScene::~CScene() = default;

void CScene::SetLogFunction(LogFunction log)
{
    // The parts were each handed the function at construction, so a change must reach every one of
    // them. A null function falls back to the current one, as in the constructor.
    m_log = log ? log : CurrentLogFunction();
    m_textures.SetLogFunction(m_log);
    m_mapProgram.SetLogFunction(m_log);
    m_atmosphereProgram.SetLogFunction(m_log);
    m_universeProgram.SetLogFunction(m_log);
    m_sunProgram.SetLogFunction(m_log);
    m_moonProgram.SetLogFunction(m_log);
}

void CScene::Initialize()
{
    m_log("Initializing context...");
    LogRequestSettings(m_log, request);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // Lets a vertex shader set the point size through gl_PointSize; otherwise the fixed
    // glPointSize would apply.
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    m_globe.Upload();
    m_flatMap.Upload();
    m_atmosphere.Upload();
    m_starField.Upload();
    m_sunQuad.Upload();
    m_moonSphere.Upload();
}

void CScene::PrefetchTextures()
{
    if (!m_failed)
        m_textures.Prefetch(request);
}

void CScene::SetViewportAndProjection(int outputHeight, int viewHeight, int tileY, int tileX, int outputWidth,
                                      int viewWidth)
{
    // A flat map does not compute an aspect of its own, so the last one is passed in and comes
    // back unchanged.
    CViewSetup previous;
    previous.aspectX = m_aspectX;
    previous.aspectY = m_aspectY;
    const CViewSetup setup =
        ComputeViewSetup(request, outputHeight, viewHeight, tileY, tileX, outputWidth, viewWidth, previous);
    for (int i = 0; i < 4; ++i)
        m_viewport[i] = setup.viewport[i];
    m_projection = setup.projection;
    m_aspectX = setup.aspectX;
    m_aspectY = setup.aspectY;
    glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
}

bool CScene::TexturesPrepared() { return m_failed || m_textures.Prepared(request); }

void CScene::LoadAndClear()
{
    if (m_failed)
        return;
    if (!m_textures.UpdateTextures(request)) {
        m_failed = true; // the texture set has logged why
        m_failureReason = m_textures.LastFailure().empty() ? "OpenGL rendering failed: the textures could not be loaded"
                                                           : m_textures.LastFailure();
        return;
    }
    // A failed texture load returns before this point, so the scene leaves the frame's contents
    // uncleared.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void CScene::Fatal()
{
    // Only sets the latch and does not throw, so each caller has to return by itself. Nothing in
    // the class resets the latch, not even Release.
    m_log("FATAL ERROR");
    m_failed = true;
    m_failureReason = "OpenGL rendering failed: a shader program did not build";
}

void CScene::Draw()
{
    if (m_failed)
        return;

    // Both paths need these first: centring codes use the hour angles, and the map program reads
    // m_sunPosition through its pointer.
    m_sunPosition.Update(request.date);
    m_moonPosition.Update(request.date);

    // The atmosphere pass ends with blending on, which would otherwise carry over into the next
    // frame.
    glDisable(GL_BLEND);
    glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);

    if (request.spherical)
        DrawSpherical();
    else
        DrawFlatMap(CenterLongitude(request.center, m_sunPosition.HourAngle(), m_moonPosition.HourAngle()));
}

void CScene::DrawFlatMap(double centerLongitude)
{
    // A map program that cannot be built would leave no program current; the
    // flat path latches like the globe's.
    if (!m_mapProgram.Build(request)) {
        Fatal();
        return;
    }
    m_mapProgram.Use();
    m_flatMap.Bind(m_mapProgram.PositionLocation(), m_mapProgram.TexCoordLocation());
    m_mapProgram.SetUniforms(request, nullptr, nullptr);
    // Three copies side by side make the map wrap around the centre longitude.
    for (int k = -2; k <= 2; k += 2) {
        // One unit is 180 degrees, so copies 2 units apart are a full turn apart. For centre
        // longitude 90 the shifts are -2.5, -0.5 and 1.5.
        m_model = Translate(Matrix4(), static_cast<float>(k - centerLongitude / 180.0), 0.0f, 0.0f);
        m_mvp = m_projection * m_model;
        m_mapProgram.SetModelMatrix(m_model);
        m_mapProgram.SetModelViewProjection(m_mvp);
        m_flatMap.Draw();
    }
}

void CScene::DrawStars()
{
    if (m_failed || !request.spherical)
        return;
    // Draw may not have run yet for this request, so the positions and the geometry are computed
    // here as well. The projection must already be set.
    m_sunPosition.Update(request.date);
    m_moonPosition.Update(request.date);
    glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    UpdateSphericalGeometry();
    DrawStarField(m_projection * m_view);
}

void CScene::UpdateSphericalGeometry()
{
    CSkyPlaces sky;
    sky.sunHourAngle = m_sunPosition.HourAngle();
    sky.sunDeclination = m_sunPosition.DeclinationDegrees();
    sky.moonHourAngle = m_moonPosition.HourAngle();
    sky.moonDeclination = m_moonPosition.Declination();
    sky.moonDistanceKm = m_moonPosition.Distance();
    // The sum may be many turns; ComputeSceneGeometry reduces it before it becomes a float.
    sky.starRotation = StarRotation(request.date) + StarRotationEpoch(request.date);
    m_geometry = ComputeSceneGeometry(request, sky);
    m_view = m_geometry.view;
}

bool CScene::DrawStarField(const Matrix4& viewProjection)
{
    // Switched-off stars count as success: false is kept for a failed build, which makes
    // DrawSpherical stop.
    if (!request.stars)
        return true;
    m_model = m_geometry.stars;
    m_mvp = viewProjection * m_model;
    if (!m_universeProgram.Build(request)) {
        Fatal();
        return false;
    }
    m_universeProgram.Use();
    m_starField.Bind(m_universeProgram.PositionLocation());
    m_universeProgram.SetUniforms(request);
    m_universeProgram.SetModelViewProjection(m_mvp);
    glDisable(GL_BLEND);
    m_starField.Draw();
    return true;
}

void CScene::DrawSpherical()
{
    UpdateSphericalGeometry();
    const CSceneGeometry& g = m_geometry;
    const Matrix4 viewProjection = m_projection * m_view;

    // Both blend functions used below rely on the two terms being added.
    glBlendEquation(GL_FUNC_ADD);

    // Stars, behind everything.
    if (!DrawStarField(viewProjection))
        return;

    // Sun glare.
    m_mvp = viewProjection * g.sun;
    // A failure here or in a later pass ends the frame but leaves the passes already drawn in it.
    if (!m_sunProgram.Build(request))
        return Fatal();
    m_sunProgram.Use();
    m_sunQuad.Bind(m_sunProgram.CoordLocation());
    // The aspect factors are those of the last SetViewportAndProjection, so that call has to
    // precede drawing.
    m_sunProgram.SetUniforms(request, m_aspectX, m_aspectY);
    m_sunProgram.SetModelViewProjection(m_mvp);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    m_sunQuad.Draw();

    // Moon.
    if (!request.moonTexture.empty()) {
        m_mvp = viewProjection * g.moon;
        if (!m_moonProgram.Build(request))
            return Fatal();
        m_moonProgram.Use();
        m_moonSphere.Bind(m_moonProgram.PositionLocation(), m_moonProgram.TexCoordLocation());
        m_moonProgram.SetUniforms(g.sunPosition, g.moonPosition);
        m_moonProgram.SetModelMatrix(g.moon);
        m_moonProgram.SetModelViewProjection(m_mvp);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        m_moonSphere.Draw();
    }

    // Earth.
    m_model = g.earth;
    m_mvp = viewProjection * m_model;
    // The Earth follows the Moon even in the Moon view, where it is the farther of the two; there
    // the order relies on the depth test enabled in Initialize.
    if (!m_mapProgram.Build(request))
        return Fatal();
    m_mapProgram.Use();
    m_globe.Bind(m_mapProgram.PositionLocation(), m_mapProgram.TexCoordLocation());
    // The flat map passes null for the eye and the Sun; here both come from the geometry computed
    // for this frame.
    m_mapProgram.SetUniforms(request, &g.eye, &g.sunPosition);
    m_mapProgram.SetModelMatrix(m_model);
    m_mapProgram.SetModelViewProjection(m_mvp);
    // The glare and Moon passes turned blending on; left on, it would mix the globe with the stars
    // behind it.
    glDisable(GL_BLEND);
    m_globe.Draw();

    // Atmosphere, added on top.
    if (request.atmosphere) {
        if (!m_atmosphereProgram.Build(request))
            return Fatal();
        m_atmosphereProgram.Use();
        m_atmosphere.Bind(m_atmosphereProgram.PositionLocation());
        m_atmosphereProgram.SetUniforms(request, g.eye, g.sunPosition);
        m_atmosphereProgram.SetViewProjection(viewProjection);
        glEnable(GL_BLEND);
        // Adds the atmosphere's colour to what the frame already holds, which is why the globe
        // must be drawn first.
        glBlendFunc(GL_ONE, GL_ONE);
        m_atmosphere.Draw();
    }
}

void CScene::Release()
{
    // Touches GL objects only; the request, the geometry and the failure latch stay as they are.
    m_globe.Release();
    m_atmosphere.Release();
    m_starField.Release();
    m_flatMap.Release();
    m_sunQuad.Release();
    m_moonSphere.Release();
    m_textures.Release();
    m_mapProgram.Release();
    m_atmosphereProgram.Release();
    m_universeProgram.Release();
    m_sunProgram.Release();
    m_moonProgram.Release();
}
