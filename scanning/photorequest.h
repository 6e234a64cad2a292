#pragma once

// What "scanphotome.msg" asks of the scan photo window, read without a window.

#include <QString>
#include <QStringList>

namespace wk::scanning {

// Line 1 is the patient's name; every further line up to the end of the file is one
// choice of the pick list, in file order (an empty line gives an empty choice).
struct PhotoRequest {
    QString name;
    QStringList choices;
};

PhotoRequest photoRequestFromLines(const QStringList& lines);

}  // namespace wk::scanning
