#pragma once

// Draws the options dialog's previews on a thread of its own. The first
// preview loads the 8192-pixel images (seconds, more on a first start with
// no texture cache yet), and a fixed picture may be as large to decode: the
// dialog must stay painted and usable meanwhile, so it hands each preview
// over as a job and gets the picture back on its own (GUI) thread.
//
// One job runs at a time; the dialog keeps the wish for a newer preview
// while one runs and starts it when the result is in.

#include "engine/RenderRequest.h"
#include "settings/Settings.h"

#include <QObject>

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>
#include <thread>

class CGenerator;

struct PreviewJob {
    int width = 0; // device pixels
    int height = 0;
    // The Picture view fits the configuration's picture into the preview;
    // the other views render `request`.
    bool picture = false;
    CDisplayConfig config;
    CRenderRequest request;
};

struct PreviewResult {
    cv::Mat image;            // BGRA, the job's size
    bool drawn = false;       // `image` holds a frame (a picture job's: also when its file was unreadable)
    bool pictureRead = false; // picture jobs: the file was read and fitted
    std::string failure;      // rendered views: why the frame is not the Earth (empty when it is)
};

class CPreviewRenderer : public QObject {
public:
    using Finished = std::function<void(const PreviewJob& job, const PreviewResult& result)>;

    // `finished` is called on the thread that owns this object.
    CPreviewRenderer(Finished finished, QObject* parent = nullptr);
    // Waits for the job that runs: its thread uses the render engine, which
    // must not outlive the dialog unattended.
    ~CPreviewRenderer() override;

    bool Busy() const { return m_busy; }
    // Starts `job`; false while another one runs.
    bool Start(PreviewJob job);

private:
    void Run(const PreviewJob& job);

    Finished m_finished;
    // Keeps the render engine alive while the dialog is open; only the job's
    // thread uses it.
    std::unique_ptr<CGenerator> m_generator;
    std::thread m_thread;
    bool m_busy = false; // owner's thread only
};
