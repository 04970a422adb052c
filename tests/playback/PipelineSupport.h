#pragma once

#include "support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

// Steps shared by the tests that run the whole playback pipeline with our real programs.
namespace testenv {

// The extractor and its progress file in a folder of the test's own, so that tests running at
// the same time do not share one progress file.
inline QString PrivateUnrarDir() {
    const QString dir = MakeTempDir(QStringLiteral("unrar")) + QLatin1Char('/');
    QFile::copy(BinDir() + QStringLiteral("/unrar/unrar"), dir + QStringLiteral("unrar"));
    QFile(dir + QStringLiteral("unrar"))
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

// Packs `source` into volumes of `volumeSize` with tavilon-pack; the volume paths in order.
inline QStringList Pack(const QString& source, const QString& volumeSize,
                        const QStringList& extra = {}) {
    const QString out = MakeTempDir(QStringLiteral("packed"));
    QProcess pack;
    pack.start(BinDir() + QStringLiteral("/tavilon-pack"),
               QStringList{QStringLiteral("--volume-size"), volumeSize} + extra +
                   QStringList{source, out});
    EXPECT_TRUE(pack.waitForFinished(60000));
    EXPECT_EQ(pack.exitCode(), 0) << pack.readAllStandardError().toStdString();
    return QString::fromUtf8(pack.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Packs `video` into 1 MiB volumes (at least four) and overwrites the
// third one's signature and headers, so that the real extractor fails once it gets there.
inline QStringList PackWithDamagedThirdVolume(const QString& video) {
    const QStringList volumes = Pack(video, QStringLiteral("1M"));
    EXPECT_GE(volumes.size(), 4);
    if (volumes.size() < 4)
        return {};
    QFile damaged(volumes[2]);
    EXPECT_TRUE(damaged.open(QIODevice::ReadWrite));
    damaged.write(QByteArray(64, '\x5A'));
    return volumes;
}

} // namespace testenv
