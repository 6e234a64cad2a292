#pragma once

// The scan photo window: serves one "scanphotome.msg" request. The user scans a photo
// from a scanner, notes its date, a comment and a choice from the request's list, and OK
// hands back "scanned.jpg" and "scanphotome.ok".

#include "core/services.h"
#include "scanning/scanphotojob.h"

#include <QDialog>
#include <QImage>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolBar;
class TTavroBitBtn;

namespace wk {
class PhotoView;
namespace scanner {
class ScanControl;
}
namespace ui {
class ProgressPanel;
}
}  // namespace wk

class TScanPhotoForm : public QDialog {
    Q_OBJECT
public:
    explicit TScanPhotoForm(const wk::Services& services, QWidget* parent = nullptr);
    ~TScanPhotoForm() override;

    // The scanner chosen with "Select Scanner" in this window; empty until one is chosen,
    // and then the default device is used. Nothing about the choice is stored.
    QString chosenDevice() const { return chosenDevice_; }
    // True while a scan is running.
    bool acquiring() const { return acquiring_; }
    // True while a scanner is being chosen.
    bool choosingScanner() const { return choosingScanner_; }

    // Controls, by their designed names.
    QLineEdit* NameEdit;
    QLineEdit* MaskEdit1;
    QComboBox* DBLookupComboPlus1;
    QPlainTextEdit* Memo1;
    TTavroBitBtn* BitBtn6;  // "&OK"
    TTavroBitBtn* Cancel;
    QPushButton* BitBtn3;  // "Select Scanner"
    QPushButton* BitBtn1;  // "&Scan Photo"
    QToolBar* ILMultiImageToolBar1;
    wk::PhotoView* PMultiImage1;
    wk::ui::ProgressPanel* ScanProgress;  // how far the scan has come, while it runs

public slots:
    void BitBtn1Click();
    void BitBtn3Click();
    void BitBtn6Click();

    void reject() override;

protected:
    void FormCreate();
    void FormShow();
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool FormKeyPress(QObject* field, QKeyEvent* key);

private:
    wk::Services services_;
    // The request's work: the request, the scan, the photo and result files.
    wk::scanning::ScanPhotoJob job_;
    // Runs a handler through the shared handler runner, its failures logged under SCANPHOTO.
    void runHandler(const char* name, const QString& userText,
                    const std::function<void()>& handler);
    void buildToolBar();
    void scaleBy(int percent);
    // Acquires one picture from the chosen (or default) device, showing its progress;
    // nothing when the scan failed (the user has been told) or was cancelled.
    std::optional<QImage> acquirePhoto();
    void cancelAcquisition();
    void showScanProgress();

    QString chosenDevice_;
    QSize designedSize_;  // the window's size as laid out for this screen
    bool shown_ = false;
    bool acquiring_ = false;
    // A scanner is being chosen: the list is taken and the source dialog shown while events
    // run, and the window must not close or start a scan under them.
    bool choosingScanner_ = false;
    std::shared_ptr<wk::scanner::ScanControl> scan_;  // the scan running, while it runs
};

// The factory the dispatcher uses for each scan photo request.
std::unique_ptr<QDialog> makeScanPhotoForm(const wk::Services& services);
