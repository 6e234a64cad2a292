#pragma once

// The video still-capture window: one capture request of the practice system. It shows
// live video from a capture device, lets the user pick and connect the device and open
// its dialogs, type a description and choose a category, and on Save writes the frame
// shown as "captureme.jpg" and the result "captureme.ok" through its token file.

#include "capture/videocapturejob.h"
#include "core/services.h"

#include <QDialog>
#include <QSize>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QLabel;
class QTabWidget;
class QTimer;
class TTavroBitBtn;

namespace wk::camera {
class CaptureControl;
}

class TVideoCaptureForm : public QDialog {
    Q_OBJECT
public:
    explicit TVideoCaptureForm(const wk::Services& services, QWidget* parent = nullptr);
    ~TVideoCaptureForm() override;

    // Controls, by their designed names.
    QLineEdit* Edit1;
    TTavroBitBtn* BitBtn4;
    QLineEdit* MaskEdit1;
    QWidget* SpinButton1;
    QComboBox* CategoryCombo;
    QLineEdit* Edit2;
    QTabWidget* PageControl1;
    QComboBox* Combo1;
    QPushButton* CmdConnect;
    QPushButton* CmdFormat;
    QPushButton* CmdSource;
    QPushButton* CmdDisplay;
    QPushButton* CmdCompress;
    QCheckBox* CheckBox1;
    TTavroBitBtn* BitBtn1;
    TTavroBitBtn* BitBtn2;
    QWidget* Panel1;  // holds the capture control
    wk::camera::CaptureControl* Capture1;
    // Says in the picture's place why there is no picture (no camera found).
    QLabel* PreviewNotice;
    QTimer* Timer1;

    // Event handlers. Failures of the device and of the frame capture escape them as
    // exceptions; the buttons' connections hand those to the program's error handling.
    void FormCreate();
    void FormShow();
    void Timer1Timer();
    void CmdConnectClick();
    void CmdFormatClick();
    void CmdSourceClick();
    void CmdDisplayClick();
    void CmdCompressClick();
    void BitBtn1Click();
    void BitBtn2Click();
    void FormClose();
    void Capture1DeviceLost(const QString& reason);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    wk::Services services_;
    wk::capture::VideoCaptureJob job_;
    // Runs an event handler through the shared handler runner, its failures logged under
    // CAPTURE.
    void runHandler(const char* name, const QString& userText,
                    const std::function<void()>& handler);
    void showRequest(const wk::capture::CaptureRequest& request);
    void disableDeviceDialogs();
    bool isTextField(QObject* object) const;
    bool Edit1KeyPress(QChar typed);

    bool shown_ = false;
    bool saving_ = false;
};

// The dispatcher's factory for this window.
std::unique_ptr<QDialog> makeVideoCaptureForm(const wk::Services& services);
