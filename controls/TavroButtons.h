#pragma once

// The house push button: a glyph and a caption, like a bitmap button, with the house's
// own list of kinds. A kind sets only the glyph; the caption, the default and cancel
// roles and the modal result are set by each window on each button. Kind glyphs come
// from one of three sets of different sizes, chosen by the screen width when a kind's
// glyph is first used, and are shared by every button of that kind for the whole run.

#include <QPixmap>
#include <QPushButton>
#include <QSize>
#include <QString>

class QShortcut;

enum class TTavroBitBtnKind {
    bkCustom,
    bkOK,
    bkCancel,
    bkHelp,
    bkYes,
    bkNo,
    bkClose,
    bkAbort,
    bkRetry,
    bkIgnore,
    bkAll,
    bkSearch,
    bkPrint,
    bkView,
    bkEmail,
    bkCalendar,
    bkNone
};
inline constexpr int kTavroBitBtnKindCount = int(TTavroBitBtnKind::bkNone) + 1;

enum class TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum class TButtonStyle { bsAutoDetect, bsWin31, bsNew };

namespace wk::controls {

// The three glyph sets: 1 for screens up to 640 pixels wide, 2 up to 800, 3 above.
int glyphSetForScreenWidth(int screenWidth);
// "BBTAVRO" / "BBTAVRO2" / "BBTAVRO3" followed by the kind word; empty for bkCustom.
QString glyphResourceName(TTavroBitBtnKind kind, int set);
// Size of the whole glyph bitmap (two images side by side: normal, then disabled).
QSize glyphBitmapSize(TTavroBitBtnKind kind, int set);
// Draws the glyph bitmap of a kind in a set (not cached).
QPixmap drawGlyphBitmap(TTavroBitBtnKind kind, int set);

// The shared glyph of a kind: drawn on first use in the set the screen width picks then,
// and kept for the rest of the run. Null for bkCustom.
QPixmap cachedKindGlyph(TTavroBitBtnKind kind);
// The set the cached glyph of a kind was drawn in; 0 while not yet drawn.
int cachedKindGlyphSet(TTavroBitBtnKind kind);

// Tests only: forget every cached glyph and make the next loads see this screen width
// (0: the real screen again).
void resetGlyphCacheForTests(int pretendScreenWidth = 0);

}  // namespace wk::controls

class TTavroBitBtn : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(int Kind READ kindValue WRITE setKind)
    Q_PROPERTY(QPixmap Glyph READ Glyph WRITE setGlyph)
    Q_PROPERTY(int NumGlyphs READ NumGlyphs WRITE setNumGlyphs)
    Q_PROPERTY(int Layout READ layoutValue WRITE setLayout)
    Q_PROPERTY(int Margin READ Margin WRITE setMargin)
    Q_PROPERTY(int Spacing READ Spacing WRITE setSpacing)
    Q_PROPERTY(int ModalResult READ ModalResult WRITE setModalResult)
    Q_PROPERTY(bool Cancel READ Cancel WRITE setCancel)

public:
    explicit TTavroBitBtn(QWidget* parent = nullptr);
    TTavroBitBtn(const QString& caption, TTavroBitBtnKind kind, QWidget* parent = nullptr);
    ~TTavroBitBtn() override;

    TTavroBitBtnKind Kind() const { return kind_; }
    void setKind(TTavroBitBtnKind kind);
    void setKind(int kind);  // a number beyond the kinds is taken as the nearest one

    QPixmap Glyph() const { return glyph_; }
    // A glyph assigned by hand; the kind stays as it was.
    void setGlyph(const QPixmap& glyph);
    bool glyphModified() const { return glyphModified_; }

    int NumGlyphs() const { return numGlyphs_; }
    void setNumGlyphs(int n);  // 1 .. 4; above 4 is taken as 4

    TButtonLayout Layout() const { return layout_; }
    void setLayout(int layout);
    int Margin() const { return margin_; }
    void setMargin(int margin);  // below -1 is ignored
    int Spacing() const { return spacing_; }
    void setSpacing(int spacing);
    TButtonStyle Style() const { return style_; }
    void setStyle(TButtonStyle style);

    // The window's modal result set by a click (0: none). A dialog holding the button
    // is closed with it.
    int ModalResult() const { return modalResult_; }
    void setModalResult(int result) { modalResult_ = result; }

    // Escape in the holding window presses a Cancel button.
    bool Cancel() const { return cancel_; }
    void setCancel(bool cancel);

    // The image now shown: the normal one, or the disabled one while disabled.
    QPixmap shownGlyphImage() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void onOwnClick();
    void connectNotify(const QMetaMethod& signal) override;
    QMetaObject::Connection ownClick_;
    bool reordering_ = false;
    void attachCancelShortcut();
    // The kind and layout as the numbers the properties carry.
    int kindValue() const { return int(kind_); }
    int layoutValue() const { return int(layout_); }
    QPixmap glyphImage(int index) const;

    TTavroBitBtnKind kind_ = TTavroBitBtnKind::bkCustom;
    QPixmap glyph_;
    int numGlyphs_ = 1;
    TButtonLayout layout_ = TButtonLayout::blGlyphLeft;
    int spacing_ = 4;
    int margin_ = -1;
    TButtonStyle style_ = TButtonStyle::bsAutoDetect;
    bool glyphModified_ = false;
    int modalResult_ = 0;
    bool cancel_ = false;
    QShortcut* cancelShortcut_ = nullptr;
};
