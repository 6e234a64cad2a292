#pragma once

// What "captureme.msg" asks of the video still-capture window, read without a window.

#include <QString>
#include <QStringList>

namespace wk::capture {

// Line 1 is the name shown in the name field; every further line up to the end of the
// file is one category of the category list, in file order (empty lines included).
struct CaptureRequest {
    QString name;
    QStringList categories;
};

CaptureRequest captureRequestFromLines(const QStringList& lines);

}  // namespace wk::capture
