#include "options/PreviewRenderer.h"

#include "engine/Generator.h"
#include "wallpaper/WallpaperComposer.h"

#include <utility>

CPreviewRenderer::CPreviewRenderer(Finished finished, QObject* parent)
    : QObject(parent), m_finished(std::move(finished)), m_generator(std::make_unique<CGenerator>())
{
}

CPreviewRenderer::~CPreviewRenderer()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool CPreviewRenderer::Start(PreviewJob job)
{
    if (m_busy)
        return false;
    // The last job's thread has handed its result over; it ends at once.
    if (m_thread.joinable())
        m_thread.join();
    m_busy = true;
    m_thread = std::thread([this, job = std::move(job)] { Run(job); });
    return true;
}

void CPreviewRenderer::Run(const PreviewJob& job)
{
    PreviewResult result;
    if (job.width > 0 && job.height > 0) {
        if (job.picture) {
            // Letterboxed on black, or filling the area when cropped; a file
            // that cannot be read leaves it black.
            result.image = cv::Mat(job.height, job.width, CV_8UC4, cv::Scalar(0, 0, 0, 0));
            result.pictureRead = FitPictureIntoImage(job.config, result.image);
            result.drawn = true;
        } else {
            static_cast<CRenderRequest&>(*m_generator) = job.request;
            // A fresh picture each time: the one on screen keeps its own buffer.
            result.image = cv::Mat(job.height, job.width, CV_8UC4);
            result.drawn = m_generator->Generate(result.image);
            result.failure = m_generator->FrameFailure();
            if (!result.drawn && result.failure.empty())
                result.failure = "OpenGL rendering failed";
        }
    }
    QMetaObject::invokeMethod(
        this,
        [this, job, result] {
            m_busy = false;
            m_finished(job, result);
        },
        Qt::QueuedConnection);
}
