#pragma once

#include "store/Registry.h"
#include "settings/SaverSettings.h"

#include <QDialog>

#include <opencv2/core.hpp>

#include <memory>

class CGenerator;
class CImageCatalogue;
class CMyStatic;
class CPreviewTimer;
class CSeparatorComboBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

// The screen saver's settings window: day and night images, night brightness,
// cloud thickness, Sun reflection and whether one picture spans all
// displays, with a preview of the globe. Edits the configuration "Default"
// of the screen saver's own settings; OK saves, closing cancels.
//
// The preview always shows the same moment and view, so only the edited
// values change it. Moving a slider redraws it while the handle is dragged,
// at the pace of the renders: moves made during a render are drawn together
// by the next one.
class CScreenSaverDialog : public QDialog {
public:
    explicit CScreenSaverDialog(HKEY hive = HKEY_CURRENT_USER, QWidget* parent = nullptr);
    ~CScreenSaverDialog() override;

    void LoadControls();
    void CollectControls();
    void RefreshPreview();
    // A preview 10 ms from now (coalesces requests made meanwhile).
    void SchedulePreview();
    bool PreviewPending() const;

    CSaverSettings settings;
    CSaverDisplayConfig* currentConfig = nullptr;

    CSeparatorComboBox* DayList() const { return m_dayList; }
    QComboBox* NightList() const { return m_nightList; }
    QSlider* NightBrightness() const { return m_nightBrightness; }
    QSlider* CloudThickness() const { return m_cloudThickness; }
    QSlider* SunReflection() const { return m_sunReflection; }
    QCheckBox* Spanned() const { return m_spanned; }
    CMyStatic* Preview() const { return m_preview; }
    const cv::Mat& PreviewImage() const { return m_previewImage; }
    // Previews drawn so far.
    int PreviewsDrawn() const { return m_previewsDrawn; }

    // OK: collects the controls and saves the settings.
    void accept() override;

private:
    void BuildControls();
    void LayoutControls();
    void OnNightImageChanged();

    std::unique_ptr<CImageCatalogue> m_catalogue;
    std::unique_ptr<CGenerator> m_generator;
    cv::Mat m_previewImage;
    CPreviewTimer* m_previewTimer = nullptr;
    int m_previewsDrawn = 0;
    bool m_loading = false; // the program sets the controls, not the user

    CSeparatorComboBox* m_dayList = nullptr;
    QComboBox* m_nightList = nullptr;
    QSlider* m_nightBrightness = nullptr;
    QSlider* m_cloudThickness = nullptr;
    QSlider* m_sunReflection = nullptr;
    CMyStatic* m_preview = nullptr;
    QCheckBox* m_spanned = nullptr;
    QPushButton* m_ok = nullptr;
    // The labels, in the order of the layout table in the source.
    QLabel* m_labels[11] = {};
};
