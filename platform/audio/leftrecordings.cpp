/*
 * Tries to save the recording in each leftover store into the WAV file it came from. Stores are
 * handled one by one: an AudioError becomes text in that store's result and the loop moves on. The
 * engine recovered from a store lives for one pass, so whether the folder stays must be settled
 * before the pass ends.
 */
#include "platform/audio/leftrecordings.h"

#include "platform/audio/soundengine.h"
#include "platform/audio/wavfile.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

namespace wk::audio {

QStringList leftBehindStores(const QString& workFolder) {
    QStringList stores;
    const QDir dir(workFolder);
    // A plain file named store-1 is passed over: only folders match.
    for (const QString& name : dir.entryList({QStringLiteral("store-*")}, QDir::Dirs, QDir::Name)) {
        stores.append(dir.filePath(name));
    }
    return stores;
}

QList<LeftRecording> putBackLeftRecordings(const QString& workFolder) {
    QList<LeftRecording> results;
    for (const QString& store : leftBehindStores(workFolder)) {
        LeftRecording left;
        left.store = store;
        std::unique_ptr<SoundEngine> engine;
        try {
            engine = SoundEngine::recover(store);
        } catch (const AudioError& e) {
            // A store made but never given a recording holds nothing worth keeping.
            const QFileInfo sound(QDir(store).filePath(QStringLiteral("sound.raw")));
            if (!sound.exists() || sound.size() == 0) {
                // If removal fails, heldNothing stays false and the recovery error is reported
                // instead.
                left.heldNothing = QDir(store).removeRecursively();
            }
            if (!left.heldNothing) {
                left.keptBecause = QString::fromLocal8Bit(e.what());
            }
            results.append(left);
            continue;
        }
        left.file = engine->sourcePath();
        left.lengthMs = engine->lengthMs();
        try {
            if (left.file.isEmpty() || !QFileInfo(left.file).isFile()) {
                left.keptBecause = QStringLiteral("its file is gone");
            } else if (readWavFrames(left.file) != 0) {
                left.keptBecause = QStringLiteral("its file holds a recording already");
            } else {
                engine->save(left.file);
                left.putBack = true;
            }
        } catch (const AudioError& e) {
            left.keptBecause = QString::fromLocal8Bit(e.what());
        }
        if (!left.putBack) {
            // Must precede the engine's destruction, which otherwise removes the folder with its
            // unsaved sound.
            engine->keepStoreFolder();
        }
        results.append(left);
    }
    return results;
}

}  // namespace wk::audio
