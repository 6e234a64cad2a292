#pragma once

// The handwritten notes window: the user writes with the tablet pen or the mouse on a
// page image, which the window keeps as a JPEG file in the drop folder. Whatever way it
// closes, it writes the result file "tabletme.ok".

#include "capture/handwritingjob.h"
#include "capture/notepage.h"
#include "core/services.h"

#include <QDate>
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class TTavroBitBtn;

namespace wk::capture {
class NoteView;
class NotePaintEngine;
}  // namespace wk::capture

class THandwritingForm : public QDialog {
    Q_OBJECT
public:
    explicit THandwritingForm(const wk::Services& services, QWidget* parent = nullptr);
    ~THandwritingForm() override;

    // Set by whoever creates the window, before it is shown. Local paths.
    QString LoadImageName;  // the page to load at show; empty: start from the blank page
    QString SaveImageName;  // where OK writes and a confirmed Cancel deletes; empty: neither
    QString PatientName;    // for the print heading
    QString PatientDob;
    QDate NoteDate;  // the zero date (30/12/1899) unless set
    bool ViewOnly = false;

    // False while the painting engine paints a stroke of this window: set by the engine's
    // notifications, which reach the window that bound them at its press.
    bool PaintFinished() const { return paintFinished_; }

    // The pen colour chosen in the colour box.
    QColor penColour() const;
    void setPenColour(const QColor& colour);

    wk::capture::NotePage& page();
    wk::capture::NoteHistory& history() { return history_; }

    // Controls, under their designed names.
    QToolButton* SpeedButton1;   // "Handwriting"
    QComboBox* ColorComboBox1;   // pen colour
    QToolButton* SpeedButton10;  // "." pen 1
    QToolButton* SpeedButton11;  // "o" pen 3
    QToolButton* SpeedButton12;  // "O" pen 6
    QPushButton* SpeedButton2;   // "&Print"
    QToolButton* SpeedButton9;   // "Copy to clipboard"
    QLabel* Label1;
    QComboBox* ComboBox1;  // "Blank Paper"
    QToolButton* btn_undo;
    QToolButton* btn_redo;
    TTavroBitBtn* BitBtn1;  // "&OK"
    TTavroBitBtn* BitBtn2;  // "Cancel"
    QPushButton* Button1;   // "Paste from clipboard"
    QScrollArea* ScrollBox1;
    wk::capture::NoteView* ImageEnView1;
    QTimer* Timer1;  // maximise once, 100 ms after show
    QTimer* Timer2;  // bring to front every 10 seconds

public slots:
    void FormShow();
    void Timer1Timer();
    void Timer2Timer();
    void Image1MouseWheelDown();
    void Image1MouseWheelUp();
    void ImageEnView1MouseDown(Qt::MouseButton button, QPointF at);
    void ImageEnView1MouseUp(Qt::MouseButton button, QPointF at);
    void ImageEnView1ZoomIn(bool zoomIn, double* percent);
    void ComboBox1Change();
    void btn_undoClick();
    void btn_redoClick();
    void SpeedButton9Click();
    void Button1Click();
    void SpeedButton2Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void DoStartedPainting();
    void DoFinishedPainting();

    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    wk::Services services_;
    wk::capture::HandwritingJob job_;
    // Runs an event handler through the shared handler runner, its failures logged under
    // TABLET.
    void runHandler(const char* name, const QString& userText,
                    const std::function<void()>& handler);
    void FormClose();
    void putPage(wk::imaging::LoadedPage loaded);
    void setStayOnTop(bool onTop);
    void scrollBy(int pixels);
    void restorePenColour();
    void storePenColour() const;
    void reportFailure(const QString& where);
    void reportProblem(const QString& where, const QString& message);
    void bindEngine(wk::capture::NotePaintEngine* engine);

    QButtonGroup* modeGroup_;
    QButtonGroup* sizeGroup_;
    wk::capture::NoteHistory history_;
    QMetaObject::Connection pressConnection_;
    QMetaObject::Connection releaseConnection_;
    bool paintFinished_ = true;
    bool shown_ = false;
    bool closed_ = false;
};

namespace wk::capture {

// The dispatcher's factory. loadPath and savePath are "c:\corbeck\" followed by line 1 of
// "tabletme.msg". A name that would reach outside the drop folder, or that names a file the
// site or Watchkeep keeps there (see HandwritingJob::acceptPaths), is refused: the request
// is taken and answered with "tabletme.ok" at once, and the window returned closes as soon
// as it is shown.
std::unique_ptr<QDialog> makeHandwritingForm(const wk::Services& services, const QString& loadPath,
                                             const QString& savePath);

}  // namespace wk::capture
