#pragma once

// Recordings left behind: every recording being edited lives in a store folder of its
// own, removed when its recorder lets go of it normally. A program that was killed, or a
// machine that lost power, leaves the store behind with the dictation as it stood. These
// find such stores and put their recordings back where they belong.

#include <QList>
#include <QString>
#include <QStringList>

namespace wk::audio {

// The store folders in 'workFolder', by name. Only stores left behind are there while no
// recorder of this user is running.
QStringList leftBehindStores(const QString& workFolder);

// What became of one store left behind.
struct LeftRecording {
    QString store;             // its folder
    QString file;              // the WAV file the recording belonged to (empty when unreadable)
    qint64 lengthMs = 0;       // the recording's length as it stood
    bool putBack = false;      // saved into its file, and the store removed
    QString keptBecause;       // why the store was kept, when it was
    bool heldNothing = false;  // a store never given a recording: removed
};

// Puts each recording left behind in 'workFolder' back into its file when that file still
// holds no sound (the empty copy of the template a dictation starts from, never saved
// over); the store is removed once the file holds the recording. Any other store is kept
// as it is: its file has been saved over or is gone, or the store cannot be read.
QList<LeftRecording> putBackLeftRecordings(const QString& workFolder);

}  // namespace wk::audio
