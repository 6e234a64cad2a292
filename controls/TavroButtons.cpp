/*
 * Implements the glyph button and the shared glyphs it shows. Setting a kind fetches that kind's
 * bitmap from a process-wide cache, which draws it on first demand at a size chosen by screen
 * width. Each bitmap holds its images side by side; the button cuts out the one for its state and
 * places it beside the caption when painting. A click runs the window's handlers first and then
 * the button's own action, an order kept by reconnecting whenever a new handler is added. Escape
 * handling hangs on a shortcut owned by the window, renewed when the button changes windows.
 */
#include "controls/TavroButtons.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QShortcut>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <array>

namespace wk::controls {
namespace {

// The words are indexed by the enum's numeric value, so their order must follow the enum's
// exactly. A kind added without a word here would leave a null pointer in the last entry.
const char* kindWord(TTavroBitBtnKind kind) {
    static const std::array<const char*, kTavroBitBtnKindCount> words = {
        "",       "OK",  "CANCEL", "HELP",  "YES",  "NO",    "CLOSE",    "ABORT", "RETRY",
        "IGNORE", "ALL", "SEARCH", "PRINT", "VIEW", "EMAIL", "CALENDAR", "NONE"};
    return words[static_cast<std::size_t>(kind)];
}

// A null glyph marks a slot not yet drawn; set is then 0, and otherwise 1 to 3.
struct CacheSlot {
    QPixmap glyph;
    int set = 0;
};

// Built on first call and returned by reference, so drawing, freeing and resetting all act on the
// same entries.
std::array<CacheSlot, kTavroBitBtnKindCount>& cache() {
    static std::array<CacheSlot, kTavroBitBtnKindCount> entries;
    return entries;
}

// The glyphs go with the application object, before the platform they were drawn for.
void freeCache() {
    // The array itself outlives this call; emptying the slots leaves only null pixmaps for static
    // destruction.
    for (CacheSlot& slot : cache()) {
        slot = CacheSlot{};
    }
}

// A width above 0 stands in for the real screen; 0 means that the screen is asked.
int& pretendWidth() {
    static int width = 0;
    return width;
}

int currentScreenWidth() {
    if (pretendWidth() > 0) {
        return pretendWidth();
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the width of 1024 leads to set 3.
    return screen ? screen->geometry().width() : 1024;
}

// One picture of a kind in the square-ish area r, in colour c.
void drawSymbol(QPainter& p, TTavroBitBtnKind kind, const QRectF& r, const QColor& c) {
    // Symbols are laid out in a unit square that pt() maps to the largest square centred in r. For
    // r at (1, 1) sized 14 by 14, s is 14, the pen is 2 wide and pt(0.5, 0.5) is (8, 8).
    const qreal s = std::min(r.width(), r.height());
    // The lower limit keeps strokes visible in very small areas.
    const qreal pw = std::max<qreal>(1.5, s / 7.0);
    const QPointF o(r.center().x() - s / 2, r.center().y() - s / 2);
    auto pt = [&](qreal x, qreal y) { return o + QPointF(x * s, y * s); };
    QPen pen(c, pw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // Reset on each call, because bkView leaves its fill on the painter and drawGlyphBitmap draws
    // three times with one painter.
    p.setBrush(Qt::NoBrush);
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(std::max(6, int(s * 0.85)));

    switch (kind) {
        case TTavroBitBtnKind::bkCustom:
            break;
        case TTavroBitBtnKind::bkOK:
        case TTavroBitBtnKind::bkYes: {
            QPainterPath path(pt(0.15, 0.55));
            path.lineTo(pt(0.4, 0.8));
            path.lineTo(pt(0.88, 0.2));
            p.drawPath(path);
            break;
        }
        case TTavroBitBtnKind::bkAll: {
            // The same tick twice, the second a quarter of the square further right.
            for (qreal dx : {0.0, 0.25}) {
                QPainterPath path(pt(0.05 + dx, 0.55));
                path.lineTo(pt(0.25 + dx, 0.8));
                path.lineTo(pt(0.6 + dx, 0.2));
                p.drawPath(path);
            }
            break;
        }
        case TTavroBitBtnKind::bkCancel:
        case TTavroBitBtnKind::bkAbort:
            p.drawLine(pt(0.2, 0.2), pt(0.8, 0.8));
            p.drawLine(pt(0.8, 0.2), pt(0.2, 0.8));
            if (kind == TTavroBitBtnKind::bkAbort) {
                p.drawEllipse(QRectF(pt(0.05, 0.05), pt(0.95, 0.95)));
            }
            break;
        case TTavroBitBtnKind::bkNo:
            p.drawEllipse(QRectF(pt(0.12, 0.12), pt(0.88, 0.88)));
            p.drawLine(pt(0.25, 0.75), pt(0.75, 0.25));
            break;
        case TTavroBitBtnKind::bkHelp:
            p.setFont(font);
            p.drawText(QRectF(pt(0, 0), pt(1, 1)), Qt::AlignCenter, QStringLiteral("?"));
            break;
        case TTavroBitBtnKind::bkClose:
            p.drawRect(QRectF(pt(0.2, 0.1), pt(0.7, 0.9)));
            p.drawLine(pt(0.55, 0.5), pt(0.95, 0.5));
            p.drawLine(pt(0.8, 0.35), pt(0.95, 0.5));
            p.drawLine(pt(0.8, 0.65), pt(0.95, 0.5));
            break;
        case TTavroBitBtnKind::bkRetry: {
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
            // The arc runs from 60 to 340 degrees, and the arrow head below sits at its 60 degree
            // end.
            p.drawArc(QRectF(pt(0.15, 0.15), pt(0.85, 0.85)), 60 * 16, 280 * 16);
            p.drawLine(pt(0.68, 0.2), pt(0.78, 0.42));
            p.drawLine(pt(0.68, 0.2), pt(0.9, 0.18));
            break;
        }
        case TTavroBitBtnKind::bkIgnore:
            p.drawLine(pt(0.1, 0.5), pt(0.9, 0.5));
            p.drawLine(pt(0.65, 0.25), pt(0.9, 0.5));
            p.drawLine(pt(0.65, 0.75), pt(0.9, 0.5));
            break;
        case TTavroBitBtnKind::bkSearch:
            p.drawEllipse(QRectF(pt(0.1, 0.1), pt(0.62, 0.62)));
            p.drawLine(pt(0.58, 0.58), pt(0.9, 0.9));
            break;
        case TTavroBitBtnKind::bkPrint:
            p.drawRect(QRectF(pt(0.1, 0.4), pt(0.9, 0.75)));
            p.drawRect(QRectF(pt(0.28, 0.1), pt(0.72, 0.4)));
            p.drawRect(QRectF(pt(0.28, 0.65), pt(0.72, 0.92)));
            break;
        case TTavroBitBtnKind::bkView:
            p.drawEllipse(QRectF(pt(0.05, 0.28), pt(0.95, 0.72)));
            // The fill is set after the outer outline, so only the inner circle is solid.
            p.setBrush(c);
            p.drawEllipse(QRectF(pt(0.4, 0.4), pt(0.6, 0.6)));
            break;
        case TTavroBitBtnKind::bkEmail:
            p.drawRect(QRectF(pt(0.08, 0.25), pt(0.92, 0.78)));
            p.drawLine(pt(0.08, 0.25), pt(0.5, 0.55));
            p.drawLine(pt(0.92, 0.25), pt(0.5, 0.55));
            break;
        case TTavroBitBtnKind::bkCalendar:
            p.drawRect(QRectF(pt(0.12, 0.18), pt(0.88, 0.9)));
            p.drawLine(pt(0.12, 0.38), pt(0.88, 0.38));
            p.drawLine(pt(0.32, 0.08), pt(0.32, 0.26));
            p.drawLine(pt(0.68, 0.08), pt(0.68, 0.26));
            break;
        case TTavroBitBtnKind::bkNone:
            p.drawRect(QRectF(pt(0.2, 0.2), pt(0.8, 0.8)));
            break;
    }
}

QColor kindColour(TTavroBitBtnKind kind) {
    switch (kind) {
        case TTavroBitBtnKind::bkOK:
        case TTavroBitBtnKind::bkYes:
        case TTavroBitBtnKind::bkAll:
            return QColor(0, 128, 0);
        case TTavroBitBtnKind::bkCancel:
        case TTavroBitBtnKind::bkAbort:
        case TTavroBitBtnKind::bkNo:
            return QColor(192, 0, 0);
        case TTavroBitBtnKind::bkHelp:
        case TTavroBitBtnKind::bkSearch:
        case TTavroBitBtnKind::bkView:
        case TTavroBitBtnKind::bkEmail:
        case TTavroBitBtnKind::bkCalendar:
            return QColor(0, 0, 160);
        // Takes in bkClose, bkRetry, bkIgnore, bkPrint and bkNone, and any kind added without a
        // colour.
        default:
            return QColor(64, 64, 64);
    }
}

}  // namespace

int glyphSetForScreenWidth(int screenWidth) {
    if (screenWidth <= 640) {
        return 1;
    }
    return screenWidth <= 800 ? 2 : 3;
}

QString glyphResourceName(TTavroBitBtnKind kind, int set) {
    if (kind == TTavroBitBtnKind::bkCustom) {
        return {};
    }
    // Set 1 carries no number: bkOK gives "BBTAVROOK" in set 1 and "BBTAVRO2OK" in set 2. The set
    // is not clamped here, so callers pass 1 to 3.
    const QString prefix =
        set == 1 ? QStringLiteral("BBTAVRO") : QStringLiteral("BBTAVRO%1").arg(set);
    return prefix + QLatin1String(kindWord(kind));
}

QSize glyphBitmapSize(TTavroBitBtnKind kind, int set) {
    // Sets outside 1 to 3 take the nearest one, which keeps the index into pick's array within 0
    // to 2.
    const int i = std::clamp(set, 1, 3) - 1;
    auto pick = [i](QSize a, QSize b, QSize c) { return std::array<QSize, 3>{a, b, c}[i]; };
    switch (kind) {
        case TTavroBitBtnKind::bkCustom:
            return {};
        case TTavroBitBtnKind::bkOK:
        case TTavroBitBtnKind::bkCancel:
        case TTavroBitBtnKind::bkNo:
        case TTavroBitBtnKind::bkYes:
        case TTavroBitBtnKind::bkClose:
        case TTavroBitBtnKind::bkAbort:
            // Widths cover both images, so 32 by 16 means two images of 16 by 16.
            return pick({32, 16}, {48, 24}, {56, 28});
        case TTavroBitBtnKind::bkHelp:
            return pick({32, 16}, {49, 24}, {56, 28});
        case TTavroBitBtnKind::bkSearch:
            return pick({32, 16}, {48, 24}, {48, 24});
        case TTavroBitBtnKind::bkCalendar:
            return pick({36, 18}, {48, 24}, {56, 28});
        case TTavroBitBtnKind::bkEmail:
        case TTavroBitBtnKind::bkPrint:
        case TTavroBitBtnKind::bkView:
            return pick({48, 24}, {48, 24}, {56, 28});
        case TTavroBitBtnKind::bkAll:
        case TTavroBitBtnKind::bkNone:
            return pick({36, 19}, {48, 24}, {56, 28});
        case TTavroBitBtnKind::bkIgnore:
        case TTavroBitBtnKind::bkRetry:
            // These two kinds have one size whatever the set.
            return {36, 18};
    }
    return {};
}

QPixmap drawGlyphBitmap(TTavroBitBtnKind kind, int set) {
    const QSize size = glyphBitmapSize(kind, set);
    if (size.isEmpty()) {
        return {};
    }
    QPixmap bitmap(size);
    // A new pixmap has undefined contents, so it must be cleared before anything is drawn on it.
    bitmap.fill(Qt::transparent);
    QPainter p(&bitmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Whole-number division: a width of 49 gives halves of 24 and leaves the last column over.
    // glyphImage divides the same way, so the cuts line up with the drawing.
    const qreal half = size.width() / 2;
    // One pixel is kept free on each side. A 32 by 16 bitmap gives a 14 by 14 area at (1, 1), and
    // the disabled image's grey copy starts at (17, 1).
    const QRectF normal(1, 1, half - 2, size.height() - 2);
    drawSymbol(p, kind, normal, kindColour(kind));
    // The disabled image: the same picture embossed in the shadow colours.
    drawSymbol(p, kind, normal.translated(half + 1, 1), QColor(255, 255, 255));
    // Drawn after the white copy, which stays visible only where it sticks out, one pixel right
    // and down.
    drawSymbol(p, kind, normal.translated(half, 0), QColor(128, 128, 128));
    return bitmap;
}

QPixmap cachedKindGlyph(TTavroBitBtnKind kind) {
    if (kind == TTavroBitBtnKind::bkCustom) {
        return {};
    }
    CacheSlot& slot = cache()[static_cast<std::size_t>(kind)];
    if (slot.glyph.isNull()) {
        // The static's initialiser runs once, so the clean-up routine is registered a single time
        // however many kinds are drawn.
        static const bool freedAtEnd = [] {
            qAddPostRoutine(freeCache);
            return true;
        }();
        Q_UNUSED(freedAtEnd);
        // Chosen separately for each kind at its first use. If the screen width changes in
        // between, kinds drawn later can come from a different set, while those already cached
        // keep theirs.
        slot.set = glyphSetForScreenWidth(currentScreenWidth());
        slot.glyph = drawGlyphBitmap(kind, slot.set);
    }
    return slot.glyph;
}

int cachedKindGlyphSet(TTavroBitBtnKind kind) {
    return cache()[static_cast<std::size_t>(kind)].set;
}

void resetGlyphCacheForTests(int pretendScreenWidth) {
    // Buttons hold their own pixmap handles, so those that already have a glyph keep showing it
    // after the reset.
    for (CacheSlot& slot : cache()) {
        slot = CacheSlot{};
    }
    pretendWidth() = pretendScreenWidth;
}

}  // namespace wk::controls

TTavroBitBtn::TTavroBitBtn(QWidget* parent) : QPushButton(parent) {
    // Connecting calls connectNotify at once. Without the guard it would make a second own
    // connection before ownClick_ is assigned, and each click would then run onOwnClick twice.
    reordering_ = true;
    ownClick_ = connect(this, &QPushButton::clicked, this, &TTavroBitBtn::onOwnClick);
    reordering_ = false;
}

void TTavroBitBtn::connectNotify(const QMetaMethod& signal) {
    QPushButton::connectNotify(signal);
    // The button's own action (the modal result, closing) always runs after the window's
    // click handlers, as a form closes only once its handler has returned: whenever
    // something connects to clicked, the own action moves behind it.
    if (signal == QMetaMethod::fromSignal(&QAbstractButton::clicked) && !reordering_) {
        // Qt calls slots in the order they were connected. With handler A in place, adding B gives
        // A, own action, B; dropping and remaking the own connection turns that into A, B, own
        // action. The guard keeps the connect below from entering this branch again without end.
        reordering_ = true;
        disconnect(ownClick_);
        ownClick_ = connect(this, &QPushButton::clicked, this, &TTavroBitBtn::onOwnClick);
        reordering_ = false;
    }
}

TTavroBitBtn::TTavroBitBtn(const QString& caption, TTavroBitBtnKind kind, QWidget* parent)
    : TTavroBitBtn(parent) {
    setText(caption);
    setKind(kind);
}

TTavroBitBtn::~TTavroBitBtn() = default;

void TTavroBitBtn::setKind(int value) {
    // The clamp comes before the cast so that no value outside the enum is stored: 40 becomes
    // bkNone (16) and -3 becomes bkCustom (0).
    setKind(static_cast<TTavroBitBtnKind>(std::clamp(value, 0, int(TTavroBitBtnKind::bkNone))));
}

void TTavroBitBtn::setKind(TTavroBitBtnKind kind) {
    // Setting the current kind again changes nothing, so a glyph assigned by hand survives it.
    if (kind == kind_) {
        return;
    }
    // Going to bkCustom keeps the glyph and image count already there; any other kind replaces
    // both, including a glyph set by hand.
    if (kind != TTavroBitBtnKind::bkCustom) {
        glyph_ = wk::controls::cachedKindGlyph(kind);
        numGlyphs_ = 2;
        glyphModified_ = false;
    }
    kind_ = kind;
    updateGeometry();
    update();
}

void TTavroBitBtn::setGlyph(const QPixmap& glyph) {
    // The image count is left alone. After a kind has set it to 2, a single image 16 pixels wide
    // would be cut to 8 unless setNumGlyphs(1) is called as well.
    glyph_ = glyph;
    glyphModified_ = true;
    updateGeometry();
    update();
}

void TTavroBitBtn::setNumGlyphs(int n) {
    // The lower limit also protects glyphImage, which divides by this count.
    n = std::clamp(n, 1, 4);
    if (n != numGlyphs_) {
        numGlyphs_ = n;
        updateGeometry();
        update();
    }
}

void TTavroBitBtn::setLayout(int layout) {
    layout_ = static_cast<TButtonLayout>(std::clamp(layout, 0, int(TButtonLayout::blGlyphBottom)));
    update();
}

void TTavroBitBtn::setMargin(int margin) {
    // A margin of -1 centres the content; from 0 up it is the distance from the edge on the
    // glyph's side.
    if (margin < -1 || margin == margin_) {
        return;
    }
    margin_ = margin;
    update();
}

void TTavroBitBtn::setSpacing(int spacing) {
    spacing_ = spacing;
    updateGeometry();
    update();
}

void TTavroBitBtn::setStyle(TButtonStyle style) {
    style_ = style;
    update();
}

void TTavroBitBtn::setCancel(bool cancel) {
    cancel_ = cancel;
    attachCancelShortcut();
}

void TTavroBitBtn::attachCancelShortcut() {
    // Dropping the old shortcut first leaves this button with one at most, however often this is
    // called. That matters because Qt treats two shortcuts on the same key as ambiguous and does
    // not emit activated for them.
    delete cancelShortcut_;
    cancelShortcut_ = nullptr;
    if (!cancel_) {
        return;
    }
    // The window is the parent, so Escape works wherever the focus is within it. showEvent later
    // compares this parent with the current window.
    cancelShortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), window());
    cancelShortcut_->setContext(Qt::WindowShortcut);
    // Naming the button as context ends the connection when the button is destroyed, even though
    // the shortcut belongs to the window.
    connect(cancelShortcut_, &QShortcut::activated, this, [this] {
        // click() would still act on a hidden button, so visibility has to be checked here.
        if (isVisible() && isEnabled()) {
            click();
        }
    });
}

void TTavroBitBtn::onOwnClick() {
    // Closing takes precedence: a bkClose button ignores its modal result.
    if (kind_ == TTavroBitBtnKind::bkClose) {
        // A button that is itself the top-level window does not close itself.
        if (QWidget* w = window(); w != this) {
            w->close();
        }
        return;
    }
    // Help kinds have no help topics here: they act as plain push buttons.
    if (modalResult_ != 0) {
        // In a window that is not a QDialog the modal result has no effect.
        if (auto* dialog = qobject_cast<QDialog*>(window())) {
            dialog->done(modalResult_);
        }
    }
}

QPixmap TTavroBitBtn::glyphImage(int index) const {
    if (glyph_.isNull()) {
        return {};
    }
    const int w = glyph_.width() / numGlyphs_;
    // A glyph with a single image has no disabled one, so image 0 stands in. With two images in a
    // width of 32, index 1 copies columns 16 to 31.
    if (index >= numGlyphs_) {
        index = 0;
    }
    return glyph_.copy(index * w, 0, w, glyph_.height());
}

QPixmap TTavroBitBtn::shownGlyphImage() const {
    return glyphImage(isEnabled() ? 0 : 1);
}

QSize TTavroBitBtn::sizeHint() const {
    const QSize image = glyphImage(0).size();
    const QString caption = text();
    const QSize words =
        caption.isEmpty() ? QSize() : fontMetrics().size(Qt::TextShowMnemonic, caption);
    // Spacing counts only when there are both a glyph and a caption to separate.
    const int gap = image.isEmpty() || words.isEmpty() ? 0 : spacing_;
    QSize content;
    if (layout_ == TButtonLayout::blGlyphLeft || layout_ == TButtonLayout::blGlyphRight) {
        content =
            QSize(image.width() + gap + words.width(), std::max(image.height(), words.height()));
    } else {
        content =
            QSize(std::max(image.width(), words.width()), image.height() + gap + words.height());
    }
    // A 16 by 16 glyph, spacing 4 and a caption of 30 by 13 need 50 by 16. Padding makes that 70
    // by 26, and the minimum widens it to 75 by 26.
    return (content + QSize(20, 10)).expandedTo(QSize(75, 25));
}

QSize TTavroBitBtn::minimumSizeHint() const {
    // sizeHint() is at least 75 by 25, so this comes to exactly that, and a layout may squeeze a
    // long caption.
    return sizeHint().boundedTo(QSize(75, 25));
}

void TTavroBitBtn::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Text and icon are removed so that the style paints only the button's body; both are placed
    // by hand below.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    // Only images 0 and 1 are picked for painting, even when the glyph holds more.
    const QPixmap image = isDown() ? glyphImage(0) : shownGlyphImage();
    const QString caption = text();
    const QSize textSize =
        caption.isEmpty() ? QSize() : fontMetrics().size(Qt::TextShowMnemonic, caption);
    const int gap = image.isNull() || caption.isEmpty() ? 0 : spacing_;
    QRect face = rect().adjusted(2, 2, -2, -2);
    if (isDown()) {
        // Glyph and caption are both placed from face, so this moves them together while the
        // button is held down.
        face.translate(1, 1);
    }

    const bool horizontal =
        layout_ == TButtonLayout::blGlyphLeft || layout_ == TButtonLayout::blGlyphRight;
    const int total = horizontal ? image.width() + gap + textSize.width()
                                 : image.height() + gap + textSize.height();
    const int extent = horizontal ? face.width() : face.height();
    // On a face 71 wide with content 50 wide, centring starts at 10. With margin 5, a left glyph
    // starts at 5, while a right one starts the content at 71 - 5 - 50 = 16.
    int start = margin_ < 0 ? (extent - total) / 2 : margin_;
    if (layout_ == TButtonLayout::blGlyphRight || layout_ == TButtonLayout::blGlyphBottom) {
        // Measured from the far edge: glyph last.
        start = margin_ < 0 ? (extent - total) / 2 : extent - margin_ - total;
    }

    QRect imageRect;
    QRect textRect;
    if (horizontal) {
        // The offsets differ only in which part comes first. In the right-hand case above, a
        // caption 30 wide starts at 16 and the glyph at 16 + 30 + 4 = 50, ending 5 short of the
        // edge.
        const int imageX =
            layout_ == TButtonLayout::blGlyphLeft ? start : start + textSize.width() + gap;
        const int textX =
            layout_ == TButtonLayout::blGlyphLeft ? start + image.width() + gap : start;
        imageRect = QRect(face.left() + imageX, face.top() + (face.height() - image.height()) / 2,
                          image.width(), image.height());
        // The full face height lets the centred drawing below place the caption vertically.
        textRect = QRect(face.left() + textX, face.top(), textSize.width(), face.height());
    } else {
        const int imageY =
            layout_ == TButtonLayout::blGlyphTop ? start : start + textSize.height() + gap;
        const int textY =
            layout_ == TButtonLayout::blGlyphTop ? start + image.height() + gap : start;
        imageRect = QRect(face.left() + (face.width() - image.width()) / 2, face.top() + imageY,
                          image.width(), image.height());
        // Stacked captions get the full face width and are centred across it.
        textRect = QRect(face.left(), face.top() + textY, face.width(), textSize.height());
    }
    if (!image.isNull()) {
        painter.drawPixmap(imageRect, image);
    }
    if (!caption.isEmpty()) {
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::ButtonText));
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextShowMnemonic, caption);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // Taken from rect() rather than face, so the focus frame stays put while the content
        // shifts.
        focus.rect = rect().adjusted(4, 4, -4, -4);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

void TTavroBitBtn::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // Qt sends this event only to the widget whose own parent changed. When an ancestor moves to
    // another window, the check in showEvent renews the shortcut instead.
    if (event->type() == QEvent::ParentChange && cancel_) {
        attachCancelShortcut();
    }
}

void TTavroBitBtn::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    // The button may have reached its window after Cancel was set.
    if (cancel_ && (!cancelShortcut_ || cancelShortcut_->parent() != window())) {
        attachCancelShortcut();
    }
}

void TTavroBitBtn::mouseDoubleClickEvent(QMouseEvent* event) {
    // A quick second press is a press of its own, not lost as a double click.
    mousePressEvent(event);
}
