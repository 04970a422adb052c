#pragma once

#include "core/UserInteraction.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <memory>
#include <optional>
#include <thread>

class TGrowingFileSource;
class TPlayer;

// What tavilon-fetch was asked to do.
struct TFetchOptions {
    QString user;
    QString password;
    QString compressedDir;
    QString uncompressedDir;
    // Yes answers to the link check's retry question before the answer is No, and attempts of
    // a range after the host answered it with other bytes than asked for.
    int retries = 0;
    // The video's lines: links and an optional "password:" line.
    QStringList lines;
    // Where the video is read once playable (a share of its size, 0 to 1); none for no seek.
    std::optional<double> seek;
    // Whether that read takes the bytes where the download puts them (moving the download
    // there) instead of from the extracted file; none for the client's setting.
    std::optional<bool> seekAhead;
    // Whether the later volumes' heads and the video's tail come right after the first head;
    // none: as seek ahead.
    std::optional<bool> tailEarly;
};

// The headless playback: logs in, runs the playback controller's pipeline without the player
// window and reports on standard output:
//   volume <i>/<n> <percent>% <speed> overall <percent>%   once a second
//   playable <seconds> <path>                              at the first ready notification
//   seekable <fraction> <seconds> <path>                   (--seek) once SeekableBytes from
//                                                          there have been read as the player
//                                                          reads them
//   done <seconds> <path>                                  once the video is complete
// Questions are answered from the options; notices go to standard error.
class TFetchProgram : public QObject, public IUserInteraction {
    Q_OBJECT

public:
    // How often the end of the extraction is looked for once the volumes are in.
    static constexpr int CompletionCheckMs = 200;
    // The extraction counts as stopped when the video did not grow for this long.
    static constexpr int StallLimitMs = 120000;
    // A seek counts as done once this many bytes from its place can be read.
    static constexpr int64_t SeekableBytes = 2 * 1024 * 1024;
    // How often the written part of the extracted file is passed on to the seek's read.
    static constexpr int SeekWrittenCheckMs = 20;

    explicit TFetchProgram(TFetchOptions options);
    ~TFetchProgram() override;

    // Logs in and starts the download; the event loop does the rest and ends with the exit
    // code. Raises on a failure before the download starts.
    void Start();

    void ShowMessage(const QString& text) override;
    void ShowError(const QString& text) override;
    bool AskYesNo(const QString& text) override;
    bool AskText(const QString& caption, const QString& prompt, QString& value) override;
    void ShowStatus(const QString& text) override;
    void HideStatus() override;

private:
    void Progress(const QString& speedText, const QString& percentText);
    void VideoFileReady(const QString& fileName);
    void CheckCompletion();
    void StartSeek(const QString& fileName);
    void FollowWrittenPart(const QString& fileName, int64_t size);
    void Seekable(const QString& fileName);
    void StopSeek();
    int64_t VideoSize() const;
    void Fail(const QString& message);
    void Finish(int exitCode);
    double Seconds() const;

    TFetchOptions options_;
    TPlayer* player_ = nullptr;
    QElapsedTimer clock_;
    QTextStream out_;
    QTextStream err_;
    bool playable_ = false;
    // The read of the seek's place, on a thread of its own as the player's reads are.
    std::unique_ptr<TGrowingFileSource> seekSource_;
    std::thread seekReader_;
    bool seekable_ = false;
    bool ended_ = false;
    int retriesLeft_ = 0;
    int64_t lastSize_ = -1;
    QElapsedTimer sinceGrowth_;
};
