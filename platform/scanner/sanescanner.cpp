/*
 * Drives scanners through the SANE C library, from listing devices and setting options by name to
 * turning the raw bytes of a scan into a QImage. A counted Session keeps the library running, and
 * one has to be alive for as long as a Scanner is in use. A Scanner opens one device and finds its
 * options through a name table, which is rebuilt when a changed setting alters the option list.
 * The devices' own words for colour and source are sorted into a few enum values, and a setting is
 * made by looking for a word that maps to the wanted value. Both ways of acquiring go through
 * readImage and end in finishAcquisition, on success and on failure alike.
 */
#include "platform/scanner/sanescanner.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <QHash>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace wk::scanner {
namespace {

// Held around the user count, sane_init, sane_exit and the device listing, so that no thread lists
// devices while another shuts the library down.
std::mutex& libraryMutex() {
    static std::mutex m;
    return m;
}
// The number of live Session objects, read and changed only with libraryMutex held. The step from
// 0 to 1 starts the library and the step from 1 to 0 ends it.
int& libraryUsers() {
    static int users = 0;
    return users;
}

QString statusText(SANE_Status status) {
    return QString::fromUtf8(sane_strstatus(status));
}

// Keeps the SANE status beside the text, because callers tell an empty feeder or a cancelled scan
// from a real failure by the status.
[[noreturn]] void fail(const QString& what, SANE_Status status) {
    throw ScannerError(what + QStringLiteral(": ") + statusText(status), status);
}

// False for a duplex feeder: sourceOf looks for "duplex" first, so "ADF Duplex" maps to
// Source::Duplex. Callers that mean either kind have to test for both.
bool isFeeder(const QString& word) {
    return sourceOf(word) == Source::Feeder;
}

}  // namespace

ScannerError::ScannerError(const QString& message, int status)
    : std::runtime_error(message.toStdString()), status_(status) {}

// An empty feeder reports this status; acquirePages takes it as the normal end of a stack.
bool ScannerError::noDocuments() const {
    return status_ == SANE_STATUS_NO_DOCS;
}
// Covers a cancel reported by SANE as well as the one readImage raises itself from
// cancelRequested_, since both carry the same status.
bool ScannerError::cancelled() const {
    return status_ == SANE_STATUS_CANCELLED;
}

// The device name is added in brackets so that two scanners of the same model can be told apart.
// When vendor and model are both blank, the name stands alone.
QString DeviceInfo::label() const {
    QString text = (vendor + u' ' + model).trimmed();
    if (text.isEmpty()) {
        return name;
    }
    return text + QStringLiteral(" (") + name + u')';
}

// ---- Session ------------------------------------------------------------------------

Session::Session() {
    std::lock_guard lock(libraryMutex());
    if (libraryUsers() == 0) {
        SANE_Int version = 0;
        const SANE_Status status = sane_init(&version, nullptr);
        if (status != SANE_STATUS_GOOD) {
            // Throws before the count is raised, so a failed start leaves it at 0 and the next
            // Session tries sane_init again. The destructor does not run for an object whose
            // constructor threw.
            fail(QStringLiteral("The scanner interface could not be started"), status);
        }
    }
    ++libraryUsers();
}

// The session copied from is already counted, so the library is running and only the count has to
// grow.
Session::Session(const Session&) {
    std::lock_guard lock(libraryMutex());
    ++libraryUsers();
}

// Both sides are already counted and stay alive, so the count must not change here.
Session& Session::operator=(const Session&) {
    return *this;
}

Session::~Session() {
    std::lock_guard lock(libraryMutex());
    // sane_exit also closes device handles that are still open, so each Scanner has to be
    // destroyed before the last Session goes.
    if (--libraryUsers() == 0) {
        sane_exit();
    }
}

// The list belongs to SANE and holds only until the next listing or sane_exit, so its texts are
// copied into QStrings while the lock is held. SANE_FALSE asks for network devices as well as
// local ones.
QList<DeviceInfo> Session::devices() const {
    std::lock_guard lock(libraryMutex());
    const SANE_Device** list = nullptr;
    const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
    if (status != SANE_STATUS_GOOD) {
        fail(QStringLiteral("The scanners could not be listed"), status);
    }
    QList<DeviceInfo> result;
    for (const SANE_Device** d = list; d && *d; ++d) {
        result.append({QString::fromUtf8((*d)->name), QString::fromUtf8((*d)->vendor),
                       QString::fromUtf8((*d)->model), QString::fromUtf8((*d)->type)});
    }
    return result;
}

// The environment variable counts only when it names a device in the list; otherwise the first
// device is taken. An empty list gives an empty string.
QString defaultDeviceName(const QList<DeviceInfo>& devices) {
    const QString wanted = qEnvironmentVariable("SANE_DEFAULT_DEVICE");
    for (const DeviceInfo& d : devices) {
        if (!wanted.isEmpty() && d.name == wanted) {
            return d.name;
        }
    }
    return devices.isEmpty() ? QString() : devices.first().name;
}

// ---- words of the devices -------------------------------------------------------------

std::optional<ColourMode> colourModeOf(const QString& word) {
    const QString w = word.toLower();
    // These have to be turned away first, because later tests would accept some of them: "Color
    // Lineart" contains "color" and would be taken for full colour.
    if (w.contains(u"halftone") || w.contains(u"dither") || w.contains(u"color lineart")) {
        return std::nullopt;
    }
    if (w.contains(u"color") || w.contains(u"colour") || w == u"rgb") {
        return ColourMode::Colour;
    }
    if (w.contains(u"gray") || w.contains(u"grey")) {
        return ColourMode::Grey;
    }
    // The short forms "mono" and "bw" must be the whole word, so that they do not match by chance
    // inside a longer one.
    if (w.contains(u"lineart") || w.contains(u"binary") || w.contains(u"black") ||
        w.contains(u"monochrome") || w == u"mono" || w == u"bw") {
        return ColourMode::Lineart;
    }
    return std::nullopt;
}

std::optional<Source> sourceOf(const QString& word) {
    const QString w = word.toLower();
    // Tested before the feeder words, because "ADF Duplex" contains "adf" too and would otherwise
    // be taken for a one-sided feeder.
    if (w.contains(u"duplex")) {
        return Source::Duplex;
    }
    // Back-side and film sources have no value of their own and are refused before the feeder
    // test; "ADF Back" would otherwise pass as a plain feeder.
    if (w.contains(u"back") || w.contains(u"transparen") || w.contains(u"film") ||
        w.contains(u"negative") || w.contains(u"slide") || w.contains(u"tma")) {
        return std::nullopt;
    }
    if (w.contains(u"adf") || w.contains(u"feeder") || w.contains(u"automatic document") ||
        w.contains(u"sheetfed")) {
        return Source::Feeder;
    }
    if (w.contains(u"flatbed") || w.contains(u"normal") || w.contains(u"platen") ||
        w.contains(u"glass")) {
        return Source::Flatbed;
    }
    return std::nullopt;
}

// ---- Scanner --------------------------------------------------------------------------

struct Scanner::Impl {
    // Stays null until sane_open succeeds; every option call needs it.
    SANE_Handle handle = nullptr;
    QHash<QString, int> index;  // option name -> option number

    // Option 0 holds the number of options, itself included, so with a count of 5 the real options
    // are 1 to 4. If the count cannot be read, the table stays empty and every lookup by name
    // finds nothing.
    void reindex() {
        index.clear();
        SANE_Int count = 0;
        if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) !=
            SANE_STATUS_GOOD) {
            return;
        }
        for (int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
            // Group headings and nameless options carry no value that could be addressed by name.
            if (d && d->name && *d->name && d->type != SANE_TYPE_GROUP) {
                index.insert(QString::fromUtf8(d->name), i);
            }
        }
    }

    // Asks SANE for the descriptor on each call instead of keeping it, so the flags and limits are
    // those in force now. The number is written only when the name is known.
    const SANE_Option_Descriptor* descriptor(const QString& name, int* number = nullptr) const {
        const auto it = index.constFind(name);
        if (it == index.constEnd()) {
            return nullptr;
        }
        if (number) {
            *number = it.value();
        }
        return sane_get_option_descriptor(handle, it.value());
    }
};

Scanner::Scanner(const QString& deviceName) : name_(deviceName), d_(std::make_unique<Impl>()) {
    const QByteArray name = deviceName.toUtf8();
    const SANE_Status status = sane_open(name.constData(), &d_->handle);
    if (status != SANE_STATUS_GOOD) {
        fail(QStringLiteral("The scanner \"%1\" could not be opened").arg(deviceName), status);
    }
    // Has to follow sane_open, since the option list is read through the open handle.
    d_->reindex();
}

Scanner::~Scanner() {
    if (d_->handle) {
        sane_close(d_->handle);
    }
}

QStringList Scanner::optionNames() const {
    QList<std::pair<int, QString>> ordered;
    for (auto it = d_->index.constBegin(); it != d_->index.constEnd(); ++it) {
        ordered.append({it.value(), it.key()});
    }
    // The hash has no useful order; sorting the pairs by option number first restores the order in
    // which the device lists them.
    std::sort(ordered.begin(), ordered.end());
    QStringList names;
    for (const auto& [number, name] : ordered) {
        names.append(name);
    }
    return names;
}

// Copies the descriptor into plain values, so the result stays usable after the device changes its
// options. An inactive option is still returned, with active false, and callers have to check that
// flag.
std::optional<OptionInfo> Scanner::option(const QString& name) const {
    const SANE_Option_Descriptor* d = d_->descriptor(name);
    if (!d) {
        return std::nullopt;
    }
    OptionInfo info;
    info.name = name;
    info.title = QString::fromUtf8(d->title ? d->title : "");
    switch (d->type) {
        case SANE_TYPE_BOOL:
            info.kind = OptionInfo::Kind::Bool;
            break;
        case SANE_TYPE_INT:
            info.kind = OptionInfo::Kind::Int;
            break;
        case SANE_TYPE_FIXED:
            info.kind = OptionInfo::Kind::Fixed;
            break;
        case SANE_TYPE_STRING:
            info.kind = OptionInfo::Kind::String;
            break;
        case SANE_TYPE_BUTTON:
            info.kind = OptionInfo::Kind::Button;
            break;
        default:
            info.kind = OptionInfo::Kind::Group;
            break;
    }
    info.active = SANE_OPTION_IS_ACTIVE(d->cap);
    info.settable = SANE_OPTION_IS_SETTABLE(d->cap);
    const bool fixed = d->type == SANE_TYPE_FIXED;
    // SANE's fixed-point words carry 16 bits of fraction: the word 98304 is 98304 / 65536 = 1.5.
    // Whole-number options are passed through unchanged.
    auto number = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : double(w); };
    if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
        for (const SANE_String_Const* s = d->constraint.string_list; s && *s; ++s) {
            info.choices.append(QString::fromUtf8(*s));
        }
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        const SANE_Word* list = d->constraint.word_list;
        // The first word of the list is its length, so the values stand at 1 to list[0].
        for (int i = 1; list && i <= list[0]; ++i) {
            info.values.append(number(list[i]));
        }
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        info.minimum = number(d->constraint.range->min);
        info.maximum = number(d->constraint.range->max);
        info.step = number(d->constraint.range->quant);
    }
    return info;
}

// Gives an invalid QVariant for an option that is unknown, inactive or without a value, and also
// when the device refuses the read. An option holding several numbers yields only the first.
QVariant Scanner::value(const QString& name) const {
    int number = 0;
    const SANE_Option_Descriptor* d = d_->descriptor(name, &number);
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || d->type == SANE_TYPE_BUTTON ||
        d->type == SANE_TYPE_GROUP || d->size <= 0) {
        return {};
    }
    // At least one word long, so that the memcpy below stays inside the buffer even for a short
    // string, plus a zero byte that ends any text. A string option of size 3 gets max(3, 4) + 1 =
    // 5 bytes.
    std::vector<char> buffer(std::max<std::size_t>(d->size, sizeof(SANE_Word)) + 1, 0);
    if (sane_control_option(d_->handle, number, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) !=
        SANE_STATUS_GOOD) {
        return {};
    }
    SANE_Word word = 0;
    std::memcpy(&word, buffer.data(), sizeof word);
    switch (d->type) {
        case SANE_TYPE_BOOL:
            return QVariant(word != SANE_FALSE);
        case SANE_TYPE_INT:
            return QVariant(int(word));
        case SANE_TYPE_FIXED:
            return QVariant(SANE_UNFIX(word));
        case SANE_TYPE_STRING:
            return QVariant(QString::fromUtf8(buffer.data()));
        default:
            return {};
    }
}

// Returns false when the option is missing, locked or cannot hold the value, but throws when the
// device itself refuses it. The value sent may differ from the one asked for, since numbers are
// moved to the nearest permitted one.
bool Scanner::setValue(const QString& name, const QVariant& value) {
    int number = 0;
    const SANE_Option_Descriptor* d = d_->descriptor(name, &number);
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) {
        return false;
    }
    std::vector<char> buffer(std::max<std::size_t>(d->size, sizeof(SANE_Word)) + 1, 0);
    if (d->type == SANE_TYPE_STRING) {
        QByteArray text = value.toString().toUtf8();
        if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
            // Devices differ in the case of their words; take the device's own spelling.
            const std::optional<OptionInfo> info = option(name);
            const auto it =
                std::find_if(info->choices.begin(), info->choices.end(), [&](const QString& c) {
                    return c.compare(value.toString(), Qt::CaseInsensitive) == 0;
                });
            if (it == info->choices.end()) {
                return false;
            }
            text = it->toUtf8();
        }
        // The option's size counts the closing zero, so a size of 8 takes at most 7 bytes of text.
        if (text.size() >= d->size) {
            return false;
        }
        std::memcpy(buffer.data(), text.constData(), text.size());
    } else if (d->type == SANE_TYPE_BOOL) {
        const SANE_Word word = value.toBool() ? SANE_TRUE : SANE_FALSE;
        std::memcpy(buffer.data(), &word, sizeof word);
    } else if (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) {
        const bool fixed = d->type == SANE_TYPE_FIXED;
        auto toWord = [fixed](double v) { return fixed ? SANE_FIX(v) : SANE_Word(std::lround(v)); };
        SANE_Word word = toWord(value.toDouble());
        if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
            const SANE_Range* r = d->constraint.range;
            // Limits and steps are applied to raw words, the unit in which the range is given, so
            // the same arithmetic serves whole and fixed-point options.
            word = std::clamp(word, r->min, r->max);
            if (r->quant > 0) {
                // Rounds to the nearest step counted from the minimum, not from zero. With minimum
                // 75 and step 50, 190 lies 2.3 steps up, which rounds to 2 and gives 175.
                word = r->min + SANE_Word(std::lround(double(word - r->min) / r->quant)) * r->quant;
                // The maximum need not lie on a step. With minimum 75, step 50 and maximum 600,
                // asking for 600 gives 10.5 steps, rounded to 11, so 625; one step back is 575.
                if (word > r->max) {
                    word -= r->quant;
                }
            }
        } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list &&
                   d->constraint.word_list[0] > 0) {
            const SANE_Word* list = d->constraint.word_list;
            SANE_Word best = list[1];
            for (int i = 1; i <= list[0]; ++i) {
                // The 64-bit difference cannot overflow. Only a strictly nearer entry replaces the
                // best one, so a tie goes to the earlier: 150 against 100 and 200 gives 100.
                if (std::llabs(qint64(list[i]) - word) < std::llabs(qint64(best) - word)) {
                    best = list[i];
                }
            }
            word = best;
        }
        // Options holding several numbers get the same number in each.
        const int count = std::max<int>(1, d->size / int(sizeof(SANE_Word)));
        for (int i = 0; i < count; ++i) {
            std::memcpy(buffer.data() + i * sizeof word, &word, sizeof word);
        }
    } else {
        return false;
    }
    SANE_Int info = 0;
    const SANE_Status status =
        sane_control_option(d_->handle, number, SANE_ACTION_SET_VALUE, buffer.data(), &info);
    if (status != SANE_STATUS_GOOD) {
        fail(QStringLiteral("The scanner refused the setting \"%1\"").arg(name), status);
    }
    // Setting one option can add, remove or renumber others; without the rebuild, later lookups
    // could reach the wrong option.
    if (info & SANE_INFO_RELOAD_OPTIONS) {
        d_->reindex();
    }
    return true;
}

// Reads the value back, because setValue may have moved the number to a permitted one and the
// device may round it further. The result is 0 when the resolution cannot be read.
int Scanner::setResolution(int dpi) {
    setValue(QStringLiteral(SANE_NAME_SCAN_RESOLUTION), dpi);
    return resolution();
}

int Scanner::resolution() const {
    const QVariant v = value(QStringLiteral(SANE_NAME_SCAN_RESOLUTION));
    return v.isValid() ? int(std::lround(v.toDouble())) : 0;
}

QList<ColourMode> Scanner::colourModes() const {
    QList<ColourMode> modes;
    const std::optional<OptionInfo> mode = option(QStringLiteral(SANE_NAME_SCAN_MODE));
    if (mode && mode->active) {
        for (const QString& word : mode->choices) {
            const std::optional<ColourMode> m = colourModeOf(word);
            // Several words of a device can mean the same mode, so each mode is listed once, in
            // the order of its first word.
            if (m && !modes.contains(*m)) {
                modes.append(*m);
            }
        }
    }
    // A device without a lineart word can still offer it as grey at a depth of one bit.
    // setColourMode relies on this entry before it takes that route.
    if (!modes.contains(ColourMode::Lineart) && modes.contains(ColourMode::Grey)) {
        const std::optional<OptionInfo> depth = option(QStringLiteral(SANE_NAME_BIT_DEPTH));
        if (depth && depth->settable && depth->values.contains(1.0)) {
            modes.append(ColourMode::Lineart);
        }
    }
    return modes;
}

bool Scanner::setColourMode(ColourMode wanted) {
    const QString modeName = QStringLiteral(SANE_NAME_SCAN_MODE);
    const QString depthName = QStringLiteral(SANE_NAME_BIT_DEPTH);
    const std::optional<OptionInfo> mode = option(modeName);
    if (!mode || !mode->active) {
        return false;
    }
    // Takes the first word that maps to the mode. The words come from a copy made beforehand, so a
    // reindex inside setValue does not disturb the loop.
    auto choose = [&](ColourMode m) {
        for (const QString& word : mode->choices) {
            if (colourModeOf(word) == m) {
                return setValue(modeName, word);
            }
        }
        return false;
    };
    if (choose(wanted)) {
        if (wanted != ColourMode::Lineart) {
            const std::optional<OptionInfo> depth = option(depthName);
            // An earlier lineart scan made through grey may have left the depth at 1, which would
            // turn this grey or colour scan bilevel too.
            if (depth && depth->active && depth->values.contains(8.0)) {
                setValue(depthName, 8);
            }
        }
        return true;
    }
    // No lineart mode of its own: grey one bit deep is the same picture.
    if (wanted == ColourMode::Lineart && colourModes().contains(ColourMode::Lineart) &&
        choose(ColourMode::Grey)) {
        // Grey is chosen before the depth is set, since options may change with the mode. False
        // here means that the mode is already grey although lineart was not reached.
        return setValue(depthName, 1);
    }
    return false;
}

QList<Source> Scanner::sources() const {
    QList<Source> result;
    const std::optional<OptionInfo> source = option(QStringLiteral(SANE_NAME_SCAN_SOURCE));
    if (!source || !source->active) {
        // Without a source to choose from, the device is treated as a plain flatbed; setSource
        // makes the same assumption.
        return {Source::Flatbed};
    }
    for (const QString& word : source->choices) {
        const std::optional<Source> s = sourceOf(word);
        if (s && !result.contains(*s)) {
            result.append(*s);
        }
    }
    // Some devices turn duplex on with an option of its own beside the feeder source.
    if (result.contains(Source::Feeder) && !result.contains(Source::Duplex)) {
        const std::optional<OptionInfo> duplex = option(QStringLiteral("duplex"));
        const std::optional<OptionInfo> adfMode = option(QStringLiteral("adf-mode"));
        if ((duplex && duplex->kind == OptionInfo::Kind::Bool && duplex->settable) ||
            (adfMode && adfMode->choices.contains(QStringLiteral("Duplex"), Qt::CaseInsensitive))) {
            result.append(Source::Duplex);
        }
    }
    return result;
}

bool Scanner::setSource(Source wanted) {
    const QString sourceName = QStringLiteral(SANE_NAME_SCAN_SOURCE);
    const std::optional<OptionInfo> source = option(sourceName);
    if (!source || !source->active) {
        return wanted == Source::Flatbed;
    }
    auto choose = [&](Source s) {
        for (const QString& word : source->choices) {
            if (sourceOf(word) == s) {
                return setValue(sourceName, word);
            }
        }
        return false;
    };
    // Tries both ways in which devices switch duplex. A missing option only makes setValue return
    // false, and one success is enough.
    auto setSeparateDuplex = [&](bool on) {
        bool done = setValue(QStringLiteral("duplex"), on);
        const std::optional<OptionInfo> adfMode = option(QStringLiteral("adf-mode"));
        if (adfMode && adfMode->active) {
            // The call stands left of the || on purpose: with done first, a successful "duplex"
            // would skip setting "adf-mode".
            done = setValue(QStringLiteral("adf-mode"),
                            on ? QStringLiteral("Duplex") : QStringLiteral("Simplex")) ||
                   done;
        }
        return done;
    };
    if (wanted == Source::Duplex) {
        if (choose(Source::Duplex)) {
            return true;
        }
        // The feeder is selected first, and the duplex switch is touched only if that worked.
        return choose(Source::Feeder) && setSeparateDuplex(true);
    }
    if (!choose(wanted)) {
        return false;
    }
    if (wanted == Source::Feeder) {
        // Clears a duplex setting left from an earlier scan, or the feeder would go on scanning
        // both sides. The result is ignored, because a device may have neither option.
        setSeparateDuplex(false);
    }
    return true;
}

void Scanner::cancel() {
    // Set before sane_cancel, so that a read which ends because of that call already finds the
    // flag raised.
    cancelRequested_ = true;
    sane_cancel(d_->handle);
}

// Ends an acquisition: the device stops, and a cancel() that came meanwhile is used up.
void Scanner::finishAcquisition() {
    // SANE wants this call after a completed scan as well as after a broken one, as it ends the
    // scanning state before the next use.
    sane_cancel(d_->handle);
    cancelRequested_ = false;
}

QImage Scanner::acquire() {
    try {
        QImage image = readImage();
        finishAcquisition();
        return image;
    } catch (...) {
        finishAcquisition();
        throw;
    }
}

// A maxPages of 0 or less means until the feeder is empty. Returns the number of pages read, which
// can be 0.
int Scanner::acquirePages(int maxPages, const std::function<bool(const QImage&)>& page) {
    const QVariant sourceWord = value(QStringLiteral(SANE_NAME_SCAN_SOURCE));
    const bool fromFeeder =
        sourceWord.isValid() &&
        (isFeeder(sourceWord.toString()) || sourceOf(sourceWord.toString()) == Source::Duplex);
    if (maxPages <= 0 && !fromFeeder) {
        maxPages = 1;  // a flatbed never runs out of pages
    }
    int taken = 0;
    try {
        while (maxPages <= 0 || taken < maxPages) {
            QImage image;
            try {
                // Pages follow one another without finishAcquisition between them, because its
                // sane_cancel would end the whole batch.
                image = readImage();
            } catch (const ScannerError& e) {
                if (e.noDocuments()) {
                    break;
                }
                throw;
            }
            ++taken;
            // A page whose callback returns false ends the run but has already been counted.
            if (!page(image)) {
                break;
            }
        }
    } catch (...) {
        // Reached by scanner errors and by exceptions from the page callback. Pages handed over
        // earlier stay with the callback, but their count is lost.
        finishAcquisition();
        throw;
    }
    finishAcquisition();
    return taken;
}

// ---- reading one image ----------------------------------------------------------------

namespace {

// One frame as it came from the device.
struct Frame {
    SANE_Parameters p{};
    QByteArray data;
    // Whole lines that really arrived; may be lower than p.lines, so the image builders go by this
    // one.
    int lines = 0;
};

// Sample x of channel c (of channels) on a row, scaled to 0..255.
inline uchar sampleAt(const uchar* row, int depth, int channels, int x, int c) {
    const int i = x * channels + c;
    switch (depth) {
        case 1:
            // Bits run from the highest down: sample 10 is in byte 1 under the mask 0x80 >> 2 =
            // 0x20. A set bit means full brightness here, the reverse of grey bilevel data, which
            // greyImage therefore handles itself.
            return (row[i >> 3] & (0x80 >> (i & 7))) ? 255 : 0;
        case 16: {
            quint16 v;
            // SANE delivers 16-bit samples in the machine's own byte order. Copying avoids an
            // unaligned read, and the high byte is kept, so 0x8040 becomes 0x80.
            std::memcpy(&v, row + 2 * i, 2);
            return uchar(v >> 8);
        }
        default:
            return row[i];
    }
}

QImage greyImage(const Frame& f) {
    const int w = f.p.pixels_per_line;
    const auto* data = reinterpret_cast<const uchar*>(f.data.constData());
    if (f.p.depth == 1) {
        // Bilevel: a set bit is black.
        QImage image(w, f.lines, QImage::Format_Mono);
        // Index 1 is black, so the device's bits can be copied as they are, without inverting
        // them.
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        // Device rows and QImage rows may be padded differently, so only the bytes that hold
        // pixels are copied: a width of 13 needs (13 + 7) / 8 = 2.
        const int bytes = std::min<qsizetype>((w + 7) / 8, image.bytesPerLine());
        for (int y = 0; y < f.lines; ++y) {
            std::memcpy(image.scanLine(y), data + qsizetype(y) * f.p.bytes_per_line, bytes);
        }
        return image;
    }
    QImage image(w, f.lines, QImage::Format_Grayscale8);
    for (int y = 0; y < f.lines; ++y) {
        const uchar* row = data + qsizetype(y) * f.p.bytes_per_line;
        uchar* out = image.scanLine(y);
        if (f.p.depth == 8) {
            std::memcpy(out, row, w);
        } else {
            for (int x = 0; x < w; ++x) {
                out[x] = sampleAt(row, f.p.depth, 1, x, 0);
            }
        }
    }
    return image;
}

QImage colourImage(const Frame& f) {
    const int w = f.p.pixels_per_line;
    const auto* data = reinterpret_cast<const uchar*>(f.data.constData());
    QImage image(w, f.lines, QImage::Format_RGB888);
    for (int y = 0; y < f.lines; ++y) {
        const uchar* row = data + qsizetype(y) * f.p.bytes_per_line;
        uchar* out = image.scanLine(y);
        if (f.p.depth == 8) {
            // Eight-bit RGB frames have the same byte order as Format_RGB888, so a row is copied
            // whole.
            std::memcpy(out, row, qsizetype(w) * 3);
        } else {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    out[3 * x + c] = sampleAt(row, f.p.depth, 3, x, c);
                }
            }
        }
    }
    return image;
}

// Three separate colour frames (three-pass scanners) into one picture.
QImage combinedImage(const Frame* planes[3]) {
    const int w = planes[0]->p.pixels_per_line;
    int lines = planes[0]->lines;
    for (int c = 1; c < 3; ++c) {
        // The shortest frame sets the height, so no row is read past the end of a plane that lost
        // lines.
        lines = std::min(lines, planes[c]->lines);
        if (planes[c]->p.pixels_per_line != w) {
            throw ScannerError(QStringLiteral("The scanner sent colour frames of different sizes"));
        }
    }
    QImage image(w, lines, QImage::Format_RGB888);
    for (int y = 0; y < lines; ++y) {
        uchar* out = image.scanLine(y);
        for (int c = 0; c < 3; ++c) {
            const Frame& f = *planes[c];
            const auto* row = reinterpret_cast<const uchar*>(f.data.constData()) +
                              qsizetype(y) * f.p.bytes_per_line;
            for (int x = 0; x < w; ++x) {
                // Each plane holds a single channel, hence 1 and 0 here; c only picks the byte of
                // the pixel to fill.
                out[3 * x + c] = sampleAt(row, f.p.depth, 1, x, 0);
            }
        }
    }
    return image;
}

}  // namespace

// Reads one picture, which is a single grey or RGB frame or three frames of one colour each. The
// caller has to run finishAcquisition afterwards, also when this throws.
QImage Scanner::readImage() {
    SANE_Handle h = d_->handle;
    Frame planes[3];
    bool havePlane[3] = {false, false, false};
    QImage image;
    qint64 readBefore = 0;  // bytes of the frames already read (three-pass devices)
    for (;;) {
        // Catches a cancel that came between two frames or pages, before the device is started
        // again.
        if (cancelRequested_) {
            throw ScannerError(QStringLiteral("The scan was cancelled"), SANE_STATUS_CANCELLED);
        }
        SANE_Status status = sane_start(h);
        if (status != SANE_STATUS_GOOD) {
            fail(QStringLiteral("The scan could not start"), status);
        }
        Frame frame;
        // Asked only after sane_start, because until then SANE gives no more than an estimate.
        status = sane_get_parameters(h, &frame.p);
        if (status != SANE_STATUS_GOOD) {
            fail(QStringLiteral("The scanner gave no picture size"), status);
        }
        // Both numbers are relied on below; a zero bytes_per_line would be a division by zero when
        // the lines are counted.
        if (frame.p.bytes_per_line <= 0 || frame.p.pixels_per_line <= 0) {
            throw ScannerError(QStringLiteral("The scanner gave an empty picture size"));
        }
        if (frame.p.lines > 0) {
            frame.data.reserve(qsizetype(frame.p.lines) * frame.p.bytes_per_line);
        }
        const bool onePlane = frame.p.format == SANE_FRAME_RED ||
                              frame.p.format == SANE_FRAME_GREEN ||
                              frame.p.format == SANE_FRAME_BLUE;
        const qint64 frameBytes =
            frame.p.lines > 0 ? qint64(frame.p.lines) * frame.p.bytes_per_line : 0;
        // A single-colour frame is a third of the picture: 100 lines of 300 bytes make 30000, so
        // 90000 are expected. The total is 0 when the height is not known beforehand.
        const qint64 expected = onePlane ? 3 * frameBytes : frameBytes;
        auto report = [&] {
            if (progress_) {
                progress_(readBefore + frame.data.size(), expected);
            }
        };
        report();
        std::vector<SANE_Byte> chunk(256 * 1024);
        for (;;) {
            SANE_Int length = 0;
            status = sane_read(h, chunk.data(), SANE_Int(chunk.size()), &length);
            // Some backends end a cancelled read with a plain end of data.
            if (cancelRequested_) {
                throw ScannerError(QStringLiteral("The scan was cancelled"), SANE_STATUS_CANCELLED);
            }
            if (status == SANE_STATUS_EOF) {
                break;
            }
            if (status != SANE_STATUS_GOOD) {
                fail(QStringLiteral("The scan failed"), status);
            }
            frame.data.append(reinterpret_cast<const char*>(chunk.data()), length);
            report();
        }
        readBefore += frame.data.size();
        // A hand scanner does not know its height beforehand; a device may also deliver
        // fewer lines than it announced. Only whole lines that arrived count.
        const int arrived = int(frame.data.size() / frame.p.bytes_per_line);
        frame.lines = frame.p.lines > 0 ? std::min(frame.p.lines, arrived) : arrived;
        if (frame.lines <= 0) {
            throw ScannerError(QStringLiteral("The scanner sent no picture"));
        }
        // Read before the switch, which may move the frame away.
        const bool lastFrame = frame.p.last_frame;
        switch (frame.p.format) {
            case SANE_FRAME_GRAY:
                image = greyImage(frame);
                break;
            case SANE_FRAME_RGB:
                image = colourImage(frame);
                break;
            case SANE_FRAME_RED:
            case SANE_FRAME_GREEN:
            case SANE_FRAME_BLUE: {
                // SANE numbers red, green and blue in a row, so this gives 0, 1 or 2, and the
                // frames may arrive in any order.
                const int c = int(frame.p.format) - int(SANE_FRAME_RED);
                planes[c] = std::move(frame);
                havePlane[c] = true;
                break;
            }
            default:
                throw ScannerError(QStringLiteral("The scanner sent a picture of an unknown kind"));
        }
        if (lastFrame) {
            break;
        }
    }
    // Still null only when no grey or RGB frame came, so the picture has to be put together from
    // all three colour planes.
    if (image.isNull()) {
        if (!(havePlane[0] && havePlane[1] && havePlane[2])) {
            throw ScannerError(QStringLiteral("The scanner sent an incomplete colour picture"));
        }
        const Frame* ordered[3] = {&planes[0], &planes[1], &planes[2]};
        image = combinedImage(ordered);
    }
    const int dpi = resolution();
    if (dpi > 0) {
        // An inch is 0.0254 metres: 300 dpi becomes 11811 dots per metre. With an unknown
        // resolution the image keeps Qt's default.
        const int dotsPerMetre = int(std::lround(dpi / 0.0254));
        image.setDotsPerMeterX(dotsPerMetre);
        image.setDotsPerMeterY(dotsPerMetre);
    }
    return image;
}

}  // namespace wk::scanner
