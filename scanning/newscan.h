#pragma once

// The scan document window: serves one scan request of the practice system. It shows
// whose document is scanned, lets the user describe it, runs the scan program, shows and
// tidies the pages, hands the scan back zipped on OK, and always commits the result file
// when it closes.

#include "core/services.h"
#include "scanning/scandocumentjob.h"
#include "scanning/scanrules.h"

#include <QDialog>
#include <QHash>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;
class QToolButton;
class TScanPageView;
class TSpinButton;
class TTavroBitBtn;

class TNewScanForm : public QDialog {
    Q_OBJECT

public:
    explicit TNewScanForm(const wk::Services& services, QWidget* parent = nullptr);
    ~TNewScanForm() override;

    // ---- Controls, under their designed names ----
    QFrame* Panel1;
    QLabel* Label2;  // "Patient", or the request's caption
    QLineEdit* NameEdit;
    QLabel* Label3;
    QLineEdit* Edit1;  // comment
    QLabel* Label1;
    QLineEdit* MaskEdit1;  // date
    TSpinButton* SpinButton1;
    QLabel* Label5;
    QComboBox* CategoryCombo;  // document type
    TTavroBitBtn* BitBtn1;     // "&Scan  Pages"

    QWidget* ToolBar;
    QLabel* Label4;
    QLineEdit* MaskEdit2;  // pages to add
    TSpinButton* SpinButton3;
    QCheckBox* CheckBox3;   // "&Colour?"
    QCheckBox* CheckBox4;   // "Duple&x?"
    TTavroBitBtn* BitBtn5;  // "Select Scanner"
    TTavroBitBtn* BitBtn2;  // "Con&figure Scanner"
    QLabel* Label6;         // page counter
    TSpinButton* SpinButton2;

    QWidget* ToolStrip;
    QToolButton* SpeedButton2;   // Zoom In
    QToolButton* SpeedButton3;   // Zoom Out
    QToolButton* SpeedButton9;   // Zoom Whole Page
    QToolButton* SpeedButton10;  // Zoom Page Width
    QToolButton* SpeedButton4;   // Rotate Left
    QToolButton* SpeedButton5;   // Rotate Right
    QToolButton* SpeedButton11;  // Invert Image
    QToolButton* SpeedButton16;  // Crop Image
    QToolButton* SpeedButton8;   // Previous Page
    QToolButton* SpeedButton7;   // Next Page
    TScanPageView* ImageEnView2;
    QListWidget* ImageEnMView1;  // page strip, used by the last-page removal

    QFrame* Panel3;
    TTavroBitBtn* BitBtn6;       // "&OK"
    TTavroBitBtn* TavroBitBtn7;  // "Cancel"
    QCheckBox* CheckBox5;        // "send notification ?"
    QLabel* Label7;              // "to:"
    QComboBox* dxPickEdit1;      // user to notify

    QTimer* Timer1;
    QTimer* Timer2;

    // ---- State ----
    QString KnownScanTypes;
    bool AddScanTypeToList = false;
    QString ScanFileName;  // "c:\corbeck\scan.tif" once a scan run found the scan file
    wk::scanning::TScannerSettings ScannerSettings;
    int pageIndex() const { return pageIndex_; }
    int pageCount() const { return pageCount_; }
    // The counter's text: "Page k" CR " of n".
    QString pageCounterText() const { return pageCounterText_; }
    bool notesMode() const { return notesMode_; }
    bool scanRunning() const { return scanRunning_; }
    int panelScalePercent() const { return panelScale_; }
    // The lines the result file gets at close.
    QStringList resultLines() const;

    // ---- Handlers ----
    void FormCreate();
    void FormShow();
    void FormActivate();
    void FormClose();
    void Timer1Timer();
    void Timer2Timer();
    void BitBtn1Click();
    void BitBtn5Click();
    std::optional<QString> chooseScanner();
    void BitBtn2Click();
    void CategoryComboExit();
    void BitBtn6Click();
    void TavroBitBtn7Click();
    void MaskEdit1Exit();
    void SpinButton1UpClick();
    void SpinButton1DownClick();
    void stepDate(int days);
    void SpinButton3UpClick();
    void SpinButton3DownClick();
    void ReadScannerSettings();

    // Page tools.
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton9Click();
    void SpeedButton10Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void SpeedButton11Click();
    void SpeedButton16Click();
    void ImageEnView2Click();
    void SpinButton2DownClick();
    void SpinButton2UpClick();

    // Builds the panels at this scale (percent); done at creation from the screen size.
    void scalePanels(int percent);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    wk::Services services_;
    // The request's work: files, scan program, log; the window says what happens.
    wk::scanning::ScanDocumentJob job_;
    // Runs a handler through the shared handler runner, its failures logged under SCANNING.
    void runHandler(const char* name, const QString& userText,
                    const std::function<void()>& handler);
    // Connects a signal of 'sender' to a handler of this window, run through runHandler.
    template <typename Sender, typename Signal>
    void connectHandler(Sender* sender, Signal signal, const char* name, const QString& userText,
                        void (TNewScanForm::*handler)());
    void buildControls();
    void placePanelControls();
    void installKeyPreview();
    void setScanRunning(bool running);
    void showScannerSettings(const wk::scanning::StoredScannerSettings& stored);
    // The scan file a run left: its last page dropped when the settings say so, page 1 shown.
    void showNewScan();
    void showPage(int index);
    void updatePageCounter();
    void applyPageWidthZoom();
    void replaceShownPage(const QImage& image, const char* what);
    void removeLastPage();
    bool handlePreviewKey(QObject* watched, QKeyEvent* key);

    int pageIndex_ = 0;
    int pageCount_ = 0;
    QString pageCounterText_;
    bool notesMode_ = false;
    bool scanRunning_ = false;
    bool shown_ = false;
    bool closing_ = false;
    // OK has begun: no other way of closing runs from then on.
    bool okBegun_ = false;
    // A page edit is under way (its question may be up).
    bool pageEditing_ = false;
    // A scanner is being chosen: the list is taken and the source dialog shown while events
    // run, and the window must not close or start another choice under them.
    bool choosingScanner_ = false;
    bool closingByButton_ = false;  // OK or Cancel closes the window, not the title bar
    bool okEnabledBeforeRun_ = false;
    int panelScale_ = 100;
    // Where each panel control sits at 100 percent.
    QHash<QWidget*, QRect> designRects_;
    QFont designFont_;
};

// The window for the dispatcher: created for one request and released after it.
std::unique_ptr<QDialog> makeNewScanForm(const wk::Services& services);
