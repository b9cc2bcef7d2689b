#pragma once

// The resident program's options dialog: edits a private working copy of the
// settings (refresh intervals, how displays share configurations, and the
// view of the configuration being edited) with a live preview. Nothing is
// stored until OK or Apply; both then ask the resident program to re-read
// the settings by posting command 1. Cancel drops the working copy.

#include "displays/MonitorList.h"
#include "store/Registry.h"
#include "settings/ImageCatalogue.h"
#include "settings/Settings.h"

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QSize>

#include <opencv2/core.hpp>

#include <array>
#include <ctime>
#include <functional>
#include <memory>

class CFlatTab;
class CImageTab;
class CMoonTab;
class CPreviewRenderer;
class CPreviewTimer;
struct PreviewJob;
struct PreviewResult;
class CSeparatorComboBox;
class CSphericalOrFlatTabCtrl;
class CSphericalTab;
class CViewPage;
class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

// Posts a command to the resident program's dispatcher (1 = Reconfigure).
using CommandPoster = std::function<void(unsigned command)>;

// What the dialog takes from the outside world. Every member has a working
// default; tests replace what they must control.
struct OptionsDialogEnvironment {
    // Registry root of the settings (a test's private store).
    HKEY hive = HKEY_CURRENT_USER;
    // A snapshot of the displays; default: CMonitorList::Enumerate().
    std::function<CMonitorList()> monitors;
    // Whether the machine has a system battery whose status can be read;
    // without one the battery interval cannot be edited. Default: the
    // kernel's power supply classes.
    std::function<bool()> hasBattery;
    // The moment a preview shows, UTC; default: now.
    std::function<std::tm()> clock;
    // The part of the screen the dialog may cover, in the dialog's (logical)
    // pixels. Default: the available geometry of the screen under the
    // mouse, where a dialog without a parent opens.
    std::function<QRect(const QWidget* dialog)> availableArea;
    // Asks the user for a picture file, starting in `folder`; empty when
    // cancelled. Default: a QFileDialog with the picture filters.
    std::function<QString(QWidget* parent, const QString& folder)> choosePicture;
    // Tells the user of a failure (plain text). Default: a warning box.
    std::function<void(QWidget* parent, const QString& text)> showError;
};

class CLumoraDlg : public QDialog {
public:
    explicit CLumoraDlg(CommandPoster postCommand, QWidget* parent = nullptr);
    CLumoraDlg(CommandPoster postCommand, OptionsDialogEnvironment environment, QWidget* parent = nullptr);
    ~CLumoraDlg() override;

    // A wallpaper composition has finished (message 1026): redraw the
    // preview now unless a refresh is already pending. GUI thread only.
    void OnCompositionFinished();
    // The display arrangement changed (message 1027): re-read the displays,
    // reload the controls and schedule a preview. GUI thread only.
    void OnDisplaysChanged();

    // Command posted after OK and Apply.
    static constexpr unsigned kCommandReconfigure = 1;

    // The user picked a view page: the page is the edited configuration's
    // view from now on (called by the view tabs).
    void OnViewPageActivated(int pageId);

    // Read access for the program and its tests.
    const CSettings& WorkingCopy() const { return m_settings; }
    const CDisplayConfig* CurrentConfig() const { return m_currentConfig; }
    // A preview is scheduled, being drawn or wanted after the one drawn.
    bool PreviewPending() const;
    int PreviewRenders() const { return m_previewRenders; }
    const cv::Mat& PreviewImage() const { return m_previewImage; }

    // The preview the current view is shown in.
    CViewPage* ActivePreviewPage() const;

    // The size the dialog has on a screen large enough for it, and whether
    // the rows above and below the views are closed up to fit a small one.
    QSize NaturalSize() const { return m_naturalSize; }
    bool CompactLayout() const { return m_compactLayout; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildControls();
    // Sizes the dialog for the screen it opens on (LumoraDlgLayout.cpp).
    void LayoutControls();
    QRect AvailableArea() const;
    // Places the controls for a dialog of `size`.
    void FitControls(const QSize& size);
    // Places every control for the natural or the closed-up rows, pages of
    // `pageHeight` pixels and a dialog `width` pixels wide; gives the
    // dialog's height.
    int ArrangeControls(bool compact, int pageHeight, int width);
    void ConnectControls();
    void FillLists();

    void LoadControls();
    void CollectControls();
    void FillDisplayList();
    void SchedulePreview();
    void RefreshPreviewNow();
    void RefreshPreview();
    void OnPreviewFinished(const PreviewJob& job, const PreviewResult& result);
    void UpdateControlVisibility();

    void CreatePicturePage();
    void RemovePicturePage();
    void BrowsePicture();

    void OnDisplaySelected();
    void OnModeClicked();
    void OnNightImageChanged();
    void OnSliderMoved();
    void OnApply();
    void OnOk();
    // Collects and stores the working copy; on failure the user is told and
    // false comes back, the dialog and its edits stay as they are.
    bool SaveWorkingCopy();
    void ShowAbout();
    void EnableApply();

    int ActivePageId() const;
    // The globe, Moon and flat pages, which show one rendered picture.
    std::array<CViewPage*, 3> RenderedPages() const;
    void SetSlider(QSlider* slider, int value);

    CommandPoster m_postCommand;
    OptionsDialogEnvironment m_env;
    CImageCatalogue m_catalogue;
    CSettings m_settings;                         // the working copy
    CDisplayConfig* m_currentConfig = nullptr;    // inside m_settings
    std::unique_ptr<CPreviewRenderer> m_renderer; // keeps the render engine alive while open
    bool m_previewWanted = false;                 // a refresh came while a preview was drawn
    cv::Mat m_previewImage;
    CMonitorList m_monitors;
    CPreviewTimer* m_previewTimer = nullptr;
    int m_configMode = 0; // 0 one for all, 1 spanned, 2 one per display
    int m_previewRenders = 0;
    bool m_loading = false; // controls are being set by the program, not the user
    // Layout, pixels (LumoraDlgLayout.cpp).
    QSize m_naturalSize;
    QSize m_arrangedSize;
    int m_naturalPageHeight = 0;
    int m_minimumPageHeight = 0;
    bool m_compactLayout = false;

    // Controls (owned by the dialog as Qt children).
    QComboBox* m_updateList = nullptr;
    QComboBox* m_batteryList = nullptr;
    QLabel* m_updateLabel = nullptr;
    QLabel* m_batteryLabel = nullptr;
    QButtonGroup* m_modeGroup = nullptr;
    CSeparatorComboBox* m_displaySelector = nullptr;
    QFrame* m_line = nullptr;
    QGroupBox* m_viewFrame = nullptr;
    CSphericalOrFlatTabCtrl* m_viewTabs = nullptr;
    QLabel* m_focusLabel = nullptr;
    CSeparatorComboBox* m_focusList = nullptr;
    QLabel* m_dayLabel = nullptr;
    CSeparatorComboBox* m_dayList = nullptr;
    QLabel* m_nightLabel = nullptr;
    QComboBox* m_nightList = nullptr;
    QLabel* m_nightShadowLabel = nullptr;
    QSlider* m_nightShadow = nullptr;
    QLabel* m_cloudLabel = nullptr;
    QSlider* m_cloudFactor = nullptr;
    QLabel* m_sliderTexts[4] = {}; // "Min", "Max", "Off", "Max"
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_apply = nullptr;
    // The fourteen sliders (dialog, globe page, Moon page) in one table, in
    // the order of the range table in LumoraDlg.cpp.
    QSlider* m_sliders[14] = {};

    // Pages: the dialog owns them; the tab control only shows them.
    std::unique_ptr<CSphericalTab> m_sphericalPage;
    std::unique_ptr<CMoonTab> m_moonPage;
    std::unique_ptr<CFlatTab> m_flatPage;
    std::unique_ptr<CImageTab> m_picturePage; // only in mode 2
};
