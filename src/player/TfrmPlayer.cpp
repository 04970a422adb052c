#include "player/TfrmPlayer.h"

#include "api/Ttavilonapi.h"
#include "core/Errors.h"
#include "core/UserInteraction.h"
#include "core/Utils.h"
#include "download/TDownloader.h"
#include "download/TMultipartHttpDownloader.h"
#include "extract/TDecompressor.h"
#include "platform/OptionDefaults.h"
#include "platform/ProcessState.h"
#include "platform/WatchPositions.h"
#include "playback/TPlayer.h"
#include "playback/TVolumeBytes.h"
#include "player/BufferingDecision.h"
#include "player/TVLCPlugin2.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr int FileStripHeight = 21;
constexpr int BufferingStripHeight = 42;
constexpr int BufferingBarHeight = 17;
constexpr int BufferingBarMargin = 3;
constexpr int ToolStripHeight = 66;
constexpr QSize ToolButtonSize{59, 60};
constexpr QSize PictureSize{48, 48};
// The pictures are drawn a little smaller in the buttons, so that the caption fits below them.
constexpr QSize ButtonPictureSize{42, 42};
constexpr int BottomBarHeight = 27;
constexpr int SpeedPanelWidth = 119;
constexpr int TimeTickMs = 10;
constexpr int BufferTickMs = 1000;
constexpr int SourceTickMs = 1000;
// How long opening a window waits for the previous one to go.
constexpr int PreviousWindowWaitMs = 10000;

QPointer<TfrmPlayer> currentWindow;
std::function<void()> onPlayerWindowClosed;

QFont LabelFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    font.setBold(true);
    return font;
}

QFrame* MakePanel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameShape(QFrame::StyledPanel);
    return panel;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(LabelFont());
    return label;
}

// "General" decimal text: up to 15 significant digits, the locale's decimal separator.
QString GeneralText(double value) {
    return QLocale::system().toString(value, 'g', 15);
}

// A click on the track bar puts the thumb where the pointer is, so the video goes there, as a
// video player's track bar does (the plain slider steps a page, a thousandth, towards it).
class TTrackBarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

template <typename F> void Swallow(F&& call) {
    try {
        call();
    } catch (const std::exception&) {
    }
}

} // namespace

TfrmPlayer::TWaitingHandler::TWaitingHandler(TfrmPlayer* form) : form_(form) {
    ++form_->waitingHandlers_;
}

TfrmPlayer::TWaitingHandler::~TWaitingHandler() {
    if (form_ && --form_->waitingHandlers_ == 0 && form_->closing_)
        form_->deleteLater();
}

TfrmPlayer::TfrmPlayer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmPlayer"));
    setWindowTitle(QStringLiteral("tavilon player"));
    setWindowFlag(Qt::FramelessWindowHint);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    CreatePictures();
    CreateActions();
    CreateControls();
    CreateTimers();
    // Maximized; without a window manager (a bare X server) the screen's size stands in.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    if (!tavilonapi)
        throw Exception(QStringLiteral("The player needs the data module"));
    player_ = tavilonapi->NewPlayer();
    player_->SetOnProgress([this](const QString& size, const QString& received,
                                  const QString& speed, const QString& percent,
                                  const QString& elapsed, int position, int max) {
        DownloadProgress(size, received, speed, percent, elapsed, position, max);
    });
    player_->SetOnVideoFileReady(
        [this](TDownloader* sender, const QString& fileName) { VideoFileReady(sender, fileName); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { RememberWatchPosition(); });
}

TfrmPlayer::~TfrmPlayer() {
    StopTimers();
    ReleasePlayer();
    delete vlc_;
    vlc_ = nullptr;
}

void TfrmPlayer::StopTimers() {
    for (QTimer* timer : {tmVideo, tmBuffer, tmSource, tmSubtitles, tmExtractor})
        timer->stop();
}

// Ends the controller: its transfer is aborted; the window plays nothing more.
void TfrmPlayer::ReleasePlayer() {
    if (player_)
        player_->Release();
    player_ = nullptr;
}

// The pictures are our own; a missing one leaves the list unusable.
void TfrmPlayer::CreatePictures() {
    const QMap<int, QString> files = {{PictureClose, QStringLiteral("close.svg")},
                                      {PicturePlay, QStringLiteral("play.svg")},
                                      {PicturePause, QStringLiteral("pause.svg")},
                                      {PictureStop, QStringLiteral("stop.svg")},
                                      {PictureFullScreen, QStringLiteral("fullscreen.svg")}};
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = QStringLiteral(":/player/buttons/") + it.value();
        const QIcon icon(path);
        if (!QFileInfo::exists(path) || icon.pixmap(PictureSize).isNull())
            throw Exception(QStringLiteral("Image list not valid"));
        imMain.insert(it.key(), icon);
    }
}

void TfrmPlayer::CreateActions() {
    PlayerPlayCommand = new QAction(imMain[PicturePlay], QStringLiteral("Play"), this);
    PlayerStopCommand = new QAction(imMain[PictureStop], QStringLiteral("Stop"), this);
    PlayerViewFullScreenCommand =
        new QAction(imMain[PictureFullScreen], QStringLiteral("Full Screen"), this);
    for (QAction* action : {PlayerPlayCommand, PlayerStopCommand, PlayerViewFullScreenCommand})
        action->setEnabled(false);
    connect(PlayerPlayCommand, &QAction::triggered, this, [this] { PlayerPlayCommandExecute(); });
    connect(PlayerStopCommand, &QAction::triggered, this, [this] { PlayerStopCommandExecute(); });
    connect(PlayerViewFullScreenCommand, &QAction::triggered, this,
            [this] { PlayerViewFullScreenCommandExecute(); });
}

void TfrmPlayer::CreateControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pnFile = MakeLabel(this, "pnFile", QString());
    pnFile->setFixedHeight(FileStripHeight);
    pnFile->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pnFile->hide();
    layout->addWidget(pnFile);
    layout->addWidget(CreateTopStrips());
    layout->addWidget(CreateToolBar());
    vlcPlace_ = new QWidget(this);
    vlcPlace_->setObjectName(QStringLiteral("vlcPlace"));
    vlcPlace_->setLayout(new QVBoxLayout);
    vlcPlace_->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(vlcPlace_, 1);
    layout->addWidget(CreateBottomBar());
}

QFrame* TfrmPlayer::CreateTopStrips() {
    pnBuffering = MakePanel(this, "pnBuffering");
    pnBuffering->setFixedHeight(BufferingStripHeight);
    lbBuffering = MakeLabel(pnBuffering, "lbBuffering", QStringLiteral("Buffering...."));
    lbBufferTarget = MakeLabel(pnBuffering, "lbBufferTarget", QString());
    lbBufferTarget->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pbProgress = new QProgressBar(pnBuffering);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setRange(0, BufferBarMax);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    pbProgress->setFixedHeight(BufferingBarHeight);
    auto* captions = new QHBoxLayout;
    captions->addWidget(lbBuffering, 1);
    captions->addWidget(lbBufferTarget);
    auto* layout = new QVBoxLayout(pnBuffering);
    layout->setContentsMargins(BufferingBarMargin, 0, BufferingBarMargin, BufferingBarMargin);
    layout->setSpacing(0);
    layout->addLayout(captions);
    layout->addWidget(pbProgress);
    pnBuffering->hide();
    return pnBuffering;
}

QFrame* TfrmPlayer::CreateToolBar() {
    Panel1 = MakePanel(this, "Panel1");
    Panel1->setFixedHeight(ToolStripHeight);
    tbPlayer = new QToolBar(Panel1);
    tbPlayer->setObjectName(QStringLiteral("tbPlayer"));
    tbPlayer->setIconSize(ButtonPictureSize);
    tbPlayer->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    const auto addButton = [this](const char* name) {
        auto* button = new QToolButton(tbPlayer);
        button->setObjectName(QLatin1String(name));
        // At least the toolbar's button size; wider where the caption needs it ("Full Screen").
        button->setFixedHeight(ToolButtonSize.height());
        button->setMinimumWidth(ToolButtonSize.width());
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(ButtonPictureSize);
        button->setFocusPolicy(Qt::NoFocus);
        // The caption fits under the picture only without the style's padding.
        button->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; margin: 0px; }"));
        tbPlayer->addWidget(button);
        return button;
    };
    ToolButton20 = addButton("ToolButton20");
    ToolButton20->setDefaultAction(PlayerPlayCommand);
    btnPlayerStop = addButton("btnPlayerStop");
    btnPlayerStop->setDefaultAction(PlayerStopCommand);
    ToolButton22 = addButton("ToolButton22");
    ToolButton22->setDefaultAction(PlayerViewFullScreenCommand);
    btnClose = addButton("btnClose");
    btnClose->setText(QStringLiteral("Close"));
    btnClose->setIcon(imMain[PictureClose]);
    connect(btnClose, &QToolButton::clicked, this, [this] { btnCloseClick(); });
    auto* layout = new QHBoxLayout(Panel1);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tbPlayer);
    layout->addStretch(1);
    return Panel1;
}

QFrame* TfrmPlayer::CreateBottomBar() {
    Panel6 = MakePanel(this, "Panel6");
    Panel6->setFixedHeight(BottomBarHeight);
    tbProgress = new QSlider(Qt::Horizontal, Panel6);
    tbProgress->setObjectName(QStringLiteral("tbProgress"));
    tbProgress->setRange(0, TrackBarIdleMax);
    tbProgress->setTickPosition(QSlider::NoTicks);
    tbProgress->setFocusPolicy(Qt::NoFocus);
    auto* trackBarStyle = new TTrackBarStyle;
    trackBarStyle->setParent(tbProgress);
    tbProgress->setStyle(trackBarStyle);
    connect(tbProgress, &QSlider::valueChanged, this, [this] {
        if (!trackingTimerMove_)
            tbProgressChange();
    });
    Panel7 = MakePanel(Panel6, "Panel7");
    lbTime = MakeLabel(Panel7, "lbTime", QStringLiteral("00:00:00/00:00:00"));
    auto* timeLayout = new QHBoxLayout(Panel7);
    timeLayout->setContentsMargins(4, 0, 4, 0);
    timeLayout->addWidget(lbTime);
    Panel2 = MakePanel(Panel6, "Panel2");
    Panel2->setFixedWidth(SpeedPanelWidth);
    lbSpeed = MakeLabel(Panel2, "lbSpeed", QStringLiteral("speed"));
    lbSpeed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* speedLayout = new QHBoxLayout(Panel2);
    speedLayout->setContentsMargins(2, 0, 4, 0);
    speedLayout->addWidget(lbSpeed);
    auto* layout = new QHBoxLayout(Panel6);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tbProgress, 1);
    lbSubtitle = MakeLabel(Panel6, "lbSubtitle", QString());
    lbSubtitle->hide();
    layout->addWidget(lbSubtitle);
    layout->addWidget(Panel7);
    layout->addWidget(Panel2);
    return Panel6;
}

void TfrmPlayer::CreateTimers() {
    tmVideo = new QTimer(this);
    tmVideo->setInterval(TimeTickMs);
    connect(tmVideo, &QTimer::timeout, this, [this] { tmVideoTimer(); });
    tmBuffer = new QTimer(this);
    tmBuffer->setInterval(BufferTickMs);
    connect(tmBuffer, &QTimer::timeout, this, [this] { tmBufferTimer(); });
    tmSource = new QTimer(this);
    tmSource->setInterval(SourceTickMs);
    connect(tmSource, &QTimer::timeout, this, [this] { tmSourceTimer(); });
    tmSubtitles = new QTimer(this);
    tmSubtitles->setInterval(SubtitleTickMs);
    connect(tmSubtitles, &QTimer::timeout, this, [this] { GiveSubtitles(); });
    tmSubtitleNotice = new QTimer(this);
    tmSubtitleNotice->setSingleShot(true);
    tmSubtitleNotice->setInterval(SubtitleNoticeMs);
    connect(tmSubtitleNotice, &QTimer::timeout, lbSubtitle, &QLabel::hide);
    tmExtractor = new QTimer(this);
    tmExtractor->setInterval(ExtractorCheckMs);
    connect(tmExtractor, &QTimer::timeout, this, [this] { tmExtractorTimer(); });
    tmVideo->start();
}

// FormShow: the VLC control fills the space between the tool bar and the bottom bar.
void TfrmPlayer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (vlc_)
        return;
    vlc_ = new TVLCPlugin2(vlcPlace_);
    vlc_->setObjectName(QStringLiteral("VLC"));
    vlcPlace_->layout()->addWidget(vlc_);
    vlc_->installEventFilter(this);
    for (QWidget* child : vlc_->findChildren<QWidget*>())
        child->installEventFilter(this);
}

void TfrmPlayer::PlayLinks(const QStringList& lines) {
    const TWaitingHandler waiting(this);
    ShowBuffering();
    playbackStarted_ = false;
    player_->Links.clear();
    player_->ArchivePassword.clear();
    const QString passwordKey = QStringLiteral("password:");
    for (const QString& line : lines) {
        if (line.startsWith(passwordKey))
            player_->ArchivePassword = line.mid(passwordKey.size());
        else
            player_->Links.append(line);
    }
    lbBuffering->setText(QStringLiteral("  Checking links..."));
    try {
        player_->Start();
    } catch (...) {
        btnCloseClick();
        throw;
    }
    if (closing_)
        Abort();
    tmExtractor->start();
}

void TfrmPlayer::tmExtractorTimer() {
    const TDecompressor* decompressor = player_ ? player_->Decompressor() : nullptr;
    if (!decompressor)
        return;
    if (const QString failure = decompressor->ExtractorFailure(); !failure.isEmpty())
        EndOnExtractorFailure(failure);
}

// The video cannot be extracted any further: nothing more plays or downloads, the user reads
// why over the stopped window, and the window closes (back to the catalogue).
void TfrmPlayer::EndOnExtractorFailure(const QString& failure) {
    StopTimers();
    PlayerStopCommandExecute();
    ReleasePlayer();
    HideBuffering();
    const TWaitingHandler waiting(this);
    UserInteraction().ShowError(failure);
    if (!closing_)
        close();
}

void TfrmPlayer::DownloadProgress(const QString&, const QString&, const QString& speedText,
                                  const QString&, const QString& elapsedText, int position,
                                  int max) {
    const QString speed = speedText.trimmed();
    lbBuffering->setText(QStringLiteral("  ") + elapsedText + QStringLiteral(" (") + speed +
                         QLatin1Char(')'));
    lbSpeed->setText(speed);
    if (tmBuffer->isActive())
        return;
    pbProgress->setRange(0, max);
    pbProgress->setValue(position);
}

void TfrmPlayer::VideoFileReady(TDownloader*, const QString& fileName) {
    if (playbackStarted_ || closing_)
        return;
    playbackStarted_ = true;
    const TWaitingHandler waiting(this);
    if (SendInfo)
        RegisterVideo(fileName);
    if (closing_ || !vlc_)
        return;
    bufferStartPercent_ = 0;
    OfferWatchPosition();
    if (closing_)
        return;
    StartVideo(fileName);
    tmSubtitles->start();
    HideBuffering();
    ShowPauseCaption();
}

// A failed registration is reported and costs nothing else: the video plays all the same,
// and the registration is not tried again in this window.
void TfrmPlayer::RegisterVideo(const QString& fileName) {
    if (const TDecompressor* decompressor = player_->Decompressor())
        player_->ArchivePassword = decompressor->ArchivePassword();
    try {
        tavilonapi->SendVideoInfo(fileName, player_->Links, player_->ArchivePassword, VideoSize());
    } catch (const EAbort&) {
    } catch (const Exception& error) {
        if (!closing_)
            UserInteraction().ShowError(error.Message());
    }
}

int64_t TfrmPlayer::VideoSize() const {
    const TDecompressor* decompressor = player_->Decompressor();
    const int64_t largest = decompressor ? decompressor->LargestSize() : 0;
    if (largest > 0)
        return largest;
    const TMultipartHttpDownloader* multipart = player_->Multipart();
    return multipart ? multipart->ContentLength() : 0;
}

// The control learns what is known of the file's growth before it plays: an extracted file is
// written in order (its size on disk is right), a plain video in transfer only up to the
// downloader's Available.
void TfrmPlayer::StartVideo(const QString& fileName) {
    videoFile_ = fileName;
    const TDecompressor* decompressor = player_->Decompressor();
    extracted_ = decompressor && decompressor->LargestSize() > 0;
    finalSize_ = VideoSize();
    item_ = vlc_->Playlist().Add(fileName);
    if (finalSize_ > 0)
        vlc_->SetFinalSize(item_, finalSize_);
    vlc_->SetPollFileSize(item_, extracted_ || finalSize_ <= 0);
    volumeBytes_ = VolumeBytes();
    if (volumeBytes_)
        vlc_->SetVolumeBytes(item_, volumeBytes_, WantBytesHandler(volumeBytes_));
    tmSourceTimer();
    sinceGrowth_.start();
    tmSource->start();
    vlc_->Playlist().PlayItem(item_);
}

// With "SeekAhead" on, the player reads the video where the download puts it (a packed entry
// keeps the extracted file).
std::shared_ptr<IVolumeBytes> TfrmPlayer::VolumeBytes() const {
    if (!player_ || !SeekAheadOn())
        return nullptr;
    return player_->VideoBytes(videoFile_, finalSize_);
}

// A read that waits for absent bytes (on the player's thread) moves the download there.
std::function<void(int64_t)> TfrmPlayer::WantBytesHandler(std::shared_ptr<IVolumeBytes> bytes) {
    return [this, bytes](int64_t offset) {
        QMetaObject::invokeMethod(
            this,
            [this, bytes, offset] {
                if (player_)
                    player_->WantVideoBytes(bytes, offset);
            },
            Qt::QueuedConnection);
    };
}

void TfrmPlayer::tmSourceTimer() {
    if (!vlc_ || item_ < 0 || ended_)
        return;
    const TDownloader* downloader = player_ ? player_->Downloader() : nullptr;
    int64_t written = QFileInfo(videoFile_).size();
    if (!extracted_ && downloader && downloader->FileName() == videoFile_)
        written = std::min(written, downloader->Available());
    if (finalSize_ > 0)
        written = std::min(written, finalSize_);
    Swallow([&] { vlc_->SetWrittenSize(item_, written); });
    if (written != lastWritten_) {
        lastWritten_ = written;
        sinceGrowth_.restart();
        return;
    }
    const bool whole = finalSize_ > 0 && written >= finalSize_;
    if (!whole && DownloadFinished() && sinceGrowth_.elapsed() >= NoGrowthEndMs)
        EndIncompleteVideo(written);
}

// The extraction stopped for good: the stream ends where the good bytes end.
void TfrmPlayer::EndIncompleteVideo(int64_t written) {
    ended_ = true;
    tmSource->stop();
    Swallow([&] {
        vlc_->SetFinalSize(item_, written);
        vlc_->SetComplete(item_);
    });
    const TWaitingHandler waiting(this);
    UserInteraction().ShowError(IncompleteVideoText);
}

void TfrmPlayer::PlayerPlayCommandExecute() {
    Swallow([this] {
        if (playPicture_ == PicturePause)
            vlc_->Playlist().TogglePause();
        else
            vlc_->Playlist().Play();
        TogglePlayCaption();
    });
}

void TfrmPlayer::PlayerPlayCommandUpdate() {
    Swallow([this] {
        if (!vlc_)
            return;
        const bool enabled = vlc_->Playlist().ItemCount() >= 1;
        for (QAction* action : {PlayerPlayCommand, PlayerStopCommand, PlayerViewFullScreenCommand})
            action->setEnabled(enabled);
    });
}

void TfrmPlayer::PlayerStopCommandExecute() {
    Swallow([this] {
        if (!vlc_)
            return;
        vlc_->Playlist().Stop();
        ShowPlayCaption();
    });
}

void TfrmPlayer::PlayerViewFullScreenCommandExecute() {
    Swallow([this] {
        if (vlc_)
            vlc_->Video().ToggleFullScreen();
    });
}

void TfrmPlayer::btnCloseClick() {
    tmVideo->stop();
    PlayerStopCommandExecute();
    close();
}

// FormClose: the window goes once closed (when none of its handlers waits), and the program's
// closing handler shows the main window again.
void TfrmPlayer::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    closing_ = true;
    StopTimers();
    RememberWatchPosition();
    if (onPlayerWindowClosed)
        onPlayerWindowClosed();
    FreeWhenIdle();
}

void TfrmPlayer::FreeWhenIdle() {
    if (waitingHandlers_ == 0)
        deleteLater();
}

void TfrmPlayer::tbProgressChange() {
    Swallow([this] {
        if (vlc_ && vlc_->Playlist().ItemCount() >= 1)
            vlc_->Input().SetPosition(tbProgress->value() / static_cast<double>(TrackBarMax));
    });
}

void TfrmPlayer::tmVideoTimer() {
    PlayerPlayCommandUpdate();
    if (tmBuffer->isActive() || !vlc_)
        return;
    try {
        if (vlc_->Playlist().ItemCount() < 1)
            return;
    } catch (const std::exception&) {
        return;
    }
    trackingTimerMove_ = true;
    const auto attach = qScopeGuard([this] { trackingTimerMove_ = false; });
    try {
        VideoTick();
    } catch (const std::exception&) {
        PlayerStopCommandExecute();
    }
}

// Steps 4 to 8 of a tick: the display, then the buffering decision.
void TfrmPlayer::VideoTick() {
    IVLCInput& input = vlc_->Input();
    const double position = input.Position();
    tbProgress->setRange(0, TrackBarMax);
    tbProgress->setValue(RoundHalfEven(position * TrackBarMax));
    const double length = input.Length();
    FollowWatchPosition(input, length);
    lbTime->setText(FormatSeconds(RoundHalfEven(input.Time() / 1000)) + QLatin1Char('/') +
                    FormatSeconds(RoundHalfEven(length / 1000)));
    tmBuffer->stop();
    HideBuffering();
    TBufferingInput state;
    state.volumeInTransfer = VolumeInTransfer();
    state.userPaused = playPicture_ == PicturePlay;
    state.position = position;
    state.length = length;
    state.overallPercent = OverallPercent();
    const TAhead ahead = volumeBytes_ ? CurrentAhead(position, length) : TAhead{};
    if (volumeBytes_)
        state.overallPercent = 100 * (ahead.play + ahead.ahead);
    const TBufferingDecision decision =
        volumeBytes_ ? DecideBufferingAhead(state, ahead) : DecideBuffering(state);
    // The position, the download and the margin between them are diagnostics: they go to the
    // title strip's tooltip, so the strip keeps showing the video's title.
    if (decision.hasMargin)
        pnFile->setToolTip(GeneralText(position) + QLatin1Char(' ') +
                           GeneralText(state.overallPercent) + QLatin1Char(' ') +
                           GeneralText(decision.margin));
    if (decision.buffer)
        StartBuffering(volumeBytes_ ? 100 * ahead.ahead : state.overallPercent);
}

// The run of present bytes after the byte VLC plays (reading from the volumes).
TAhead TfrmPlayer::CurrentAhead(double position, double length) const {
    const int64_t play = PlayByte(position, vlc_->ServedOffset(item_), finalSize_);
    return Ahead(play, volumeBytes_->PresentFrom(play), finalSize_, length);
}

void TfrmPlayer::StartBuffering(double overallPercent) {
    bufferStartPercent_ = overallPercent;
    PlayerPlayCommandExecute();
    pbProgress->setRange(0, BufferBarMax);
    pbProgress->setValue(0);
    ShowBufferTarget(0);
    ShowBuffering();
    tmBuffer->start();
    tmVideo->stop();
}

void TfrmPlayer::tmBufferTimer() {
    UpdateOverallPercent();
    TBufferProgress progress;
    if (volumeBytes_) {
        IVLCInput& input = vlc_->Input();
        progress = AheadProgress(CurrentAhead(input.Position(), input.Length()),
                                 bufferStartPercent_ / 100);
    } else {
        progress = BufferProgress(OverallPercent(), bufferStartPercent_);
    }
    pbProgress->setValue(progress.bar);
    ShowBufferTarget(progress.bar);
    if (progress.resume)
        ResumeAfterBuffering();
}

void TfrmPlayer::ResumeAfterBuffering() {
    PlayerPlayCommandExecute();
    bufferStartPercent_ = 0;
    tmBuffer->stop();
    const TWaitingHandler waiting(this);
    WaitProcessingMessages(ResumeWaitMs);
    if (!closing_)
        tmVideo->start();
}

// A video left midway (kept under its first link) may continue there. A position beyond what
// has been downloaded is reached only once the download gets there.
void TfrmPlayer::OfferWatchPosition() {
    const QString key = player_->Links.value(0);
    if (key.isEmpty())
        return;
    const std::optional<TWatchPositions::TEntry> entry =
        TWatchPositions(TWatchPositions::DefaultFileName()).Find(key);
    if (!entry)
        return;
    QString question = ContinueQuestion.arg(FormatSeconds(entry->positionMs / 1000));
    const bool beyondDownload =
        entry->lengthMs <= 0 || entry->positionMs * 100.0 / entry->lengthMs > OverallPercent();
    if (!DownloadFinished() && beyondDownload)
        question += DownloadFirstText;
    if (UserInteraction().AskChoice(question, ContinueText, StartOverText))
        resumeAtMs_ = entry->positionMs;
}

// Notes where the video plays; applies Continue's time once the video has opened.
void TfrmPlayer::FollowWatchPosition(IVLCInput& input, double length) {
    const double time = input.Time();
    if (resumeAtMs_ > 0 && (time > 0 || length > 0)) {
        input.SetTime(static_cast<double>(resumeAtMs_));
        resumeAtMs_ = 0;
        return;
    }
    if (time > 0) {
        watchedMs_ = static_cast<int64_t>(time);
        watchedLengthMs_ = static_cast<int64_t>(length);
    }
}

// On close and at the program's exit. Nothing played yet (or Continue not yet applied) leaves
// what is kept as it is; a failure to write costs only the position.
void TfrmPlayer::RememberWatchPosition() {
    const QString key = player_ ? player_->Links.value(0) : QString();
    if (key.isEmpty() || watchedMs_ <= 0 || resumeAtMs_ > 0)
        return;
    try {
        TWatchPositions(TWatchPositions::DefaultFileName())
            .Remember(key, watchedMs_, watchedLengthMs_);
    } catch (const Exception& error) {
        qWarning("%s", qPrintable(error.Message()));
    }
}

// The subtitle files the listing found, once extracted: the extractor writes in archive order,
// so a file is complete when its size has held for a tick. The first that matches the video's
// name is shown (until then the first given); a .sub beside its .idx is left to the .idx.
void TfrmPlayer::GiveSubtitles() {
    const TDecompressor* decompressor = player_ ? player_->Decompressor() : nullptr;
    if (!decompressor || !vlc_)
        return;
    const QStringList& names = decompressor->SubtitleFileNames();
    for (const QString& name : names) {
        const QString base = name.left(name.lastIndexOf(QLatin1Char('.')));
        const bool pairedSub = name.endsWith(QStringLiteral(".sub"), Qt::CaseInsensitive) &&
                               names.contains(base + QStringLiteral(".idx"), Qt::CaseInsensitive);
        if (pairedSub || subtitlesGiven_.contains(name))
            continue;
        const QString path = QDir(decompressor->OutputDirectory()).filePath(name);
        const int64_t size = QFileInfo(path).size();
        const int64_t before = subtitleSizes_.value(name, -1);
        subtitleSizes_[name] = size;
        if (size <= 0 || size != before)
            continue;
        const bool matches = MatchesVideo(name);
        const bool select = !preferredSubtitleShown_ && (matches || !subtitleShown_);
        try {
            vlc_->Subtitle().AddFile(path, select);
        } catch (const Exception&) {
            return; // nothing plays (yet): the next tick tries again
        }
        subtitlesGiven_.append(name);
        subtitleShown_ = subtitleShown_ || select;
        preferredSubtitleShown_ = preferredSubtitleShown_ || (select && matches);
    }
}

// "Movie.srt" and "Movie.en.srt" match "Movie.mkv", wherever they lie in the archive.
bool TfrmPlayer::MatchesVideo(const QString& subtitleName) const {
    const QString video = QFileInfo(videoFile_).completeBaseName();
    const QString subtitle = QFileInfo(subtitleName).completeBaseName();
    return !video.isEmpty() && (subtitle.compare(video, Qt::CaseInsensitive) == 0 ||
                                subtitle.startsWith(video + QLatin1Char('.'), Qt::CaseInsensitive));
}

// The next of VLC's subtitle tracks, "Off" among them; its name shows for a moment.
void TfrmPlayer::CycleSubtitles() {
    IVLCSubtitle& subtitle = vlc_->Subtitle();
    const QList<IVLCSubtitle::TTrack> tracks = subtitle.Tracks();
    QString name = QStringLiteral("Off");
    if (tracks.size() > 1) {
        const int current = subtitle.Track();
        qsizetype index = 0;
        for (qsizetype i = 0; i < tracks.size(); ++i)
            if (tracks[i].id == current)
                index = i;
        const IVLCSubtitle::TTrack& next = tracks[(index + 1) % tracks.size()];
        subtitle.SetTrack(next.id);
        if (next.id != IVLCSubtitle::OffTrack)
            name = next.name;
    }
    lbSubtitle->setText(QStringLiteral("Subtitles: ") + name + QStringLiteral("  "));
    lbSubtitle->show();
    tmSubtitleNotice->start();
}

// How much of the buffer target (half a percentage point of the video) has arrived.
void TfrmPlayer::ShowBufferTarget(int bar) {
    lbBufferTarget->setText(
        QStringLiteral("%1 % of the buffer target  ").arg(bar * 100 / BufferBarMax));
}

void TfrmPlayer::ShowPauseCaption() {
    SetPlayCaption(PicturePause, QStringLiteral("Pause"));
}

void TfrmPlayer::ShowPlayCaption() {
    SetPlayCaption(PicturePlay, QStringLiteral("Play"));
}

void TfrmPlayer::SetPlayCaption(int picture, const QString& caption) {
    playPicture_ = picture;
    PlayerPlayCommand->setIcon(imMain[picture]);
    PlayerPlayCommand->setText(caption);
}

void TfrmPlayer::TogglePlayCaption() {
    if (playPicture_ == PicturePlay)
        ShowPauseCaption();
    else
        ShowPlayCaption();
}

void TfrmPlayer::ShowBuffering() {
    pnBuffering->show();
}

void TfrmPlayer::HideBuffering() {
    pnBuffering->hide();
    lbBufferTarget->clear();
}

bool TfrmPlayer::VolumeInTransfer() const {
    const TMultipartHttpDownloader* multipart = player_ ? player_->Multipart() : nullptr;
    return multipart && multipart->FileStream() != nullptr;
}

double TfrmPlayer::OverallPercent() const {
    const TDownloader* downloader = player_ ? player_->Downloader() : nullptr;
    return downloader ? downloader->OverallPercent() : 0;
}

void TfrmPlayer::UpdateOverallPercent() {
    if (TDownloader* downloader = player_ ? player_->Downloader() : nullptr)
        downloader->UpdateOverallPercent();
}

bool TfrmPlayer::DownloadFinished() const {
    const TDownloader* downloader = player_ ? player_->Downloader() : nullptr;
    return downloader && downloader->Finished();
}

// Keyboard: Space plays or pauses, F toggles full screen and Escape leaves it, Left and Right
// seek 10 s, Up and Down change the volume by 10 %, M mutes, S goes to the next subtitle track.
void TfrmPlayer::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_F:
    case Qt::Key_Escape:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_M:
    case Qt::Key_S:
        HandleKey(event->key());
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TfrmPlayer::HandleKey(int key) {
    if (!vlc_)
        return;
    Swallow([this, key] {
        if (key == Qt::Key_Space && PlayerPlayCommand->isEnabled())
            PlayerPlayCommandExecute();
        else if (key == Qt::Key_F)
            PlayerViewFullScreenCommandExecute();
        else if (key == Qt::Key_Escape && isFullScreen())
            PlayerViewFullScreenCommandExecute();
        else if (key == Qt::Key_Left || key == Qt::Key_Right)
            SeekBy(key == Qt::Key_Left ? -SeekStepMs : SeekStepMs);
        else if (key == Qt::Key_Up || key == Qt::Key_Down)
            vlc_->Audio().SetVolume(vlc_->Audio().Volume() +
                                    (key == Qt::Key_Up ? VolumeStep : -VolumeStep));
        else if (key == Qt::Key_M)
            vlc_->Audio().ToggleMute();
        else if (key == Qt::Key_S)
            CycleSubtitles();
    });
}

void TfrmPlayer::SeekBy(double milliseconds) {
    IVLCInput& input = vlc_->Input();
    const double length = input.Length();
    if (length <= 0)
        return;
    input.SetTime(std::clamp(input.Time() + milliseconds, 0.0, length));
}

// A double-click on the video toggles full screen.
bool TfrmPlayer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        PlayerViewFullScreenCommandExecute();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QStringList TfrmPlayer::FilesInUse() const {
    QStringList files = player_ ? player_->FilesInUse() : QStringList();
    if (!videoFile_.isEmpty())
        files << videoFile_;
    return files;
}

TfrmPlayer* CurrentPlayerWindow() {
    return currentWindow.data();
}

void SetOnPlayerWindowClosed(std::function<void()> handler) {
    onPlayerWindowClosed = std::move(handler);
}

// One playback at a time: the playing window is closed and gone, and its extractor has ended,
// before another starts (bounded), so the two never share the multipart downloader or the
// extractor's progress file.
static void ClosePlayingWindow() {
    QPointer<TfrmPlayer> previous = currentWindow;
    if (!previous)
        return;
    previous->btnCloseClick();
    const QDeadlineTimer deadline(PreviousWindowWaitMs);
    while (previous && !deadline.hasExpired()) {
        WaitProcessingMessages(20);
        // A deletion posted from this level would wait for the outer loop.
        QCoreApplication::sendPostedEvents(previous, QEvent::DeferredDelete);
    }
    // Its extractor follows the progress file the next playback writes: it must end first.
    while (ProcessRunning(TPlayer::LastExtractorProcessId()) && !deadline.hasExpired())
        WaitProcessingMessages(20);
}

TfrmPlayer* NewPlayerWindow() {
    ClosePlayingWindow();
    auto* form = new TfrmPlayer();
    currentWindow = form;
    form->showMaximized();
    return form;
}

TfrmPlayer* OpenPlayerWindow(const QStringList& lines, const QString& description, bool sendInfo) {
    TfrmPlayer* form = NewPlayerWindow();
    form->pnFile->setText(QStringLiteral("  ") + description);
    form->pnFile->setVisible(!form->pnFile->text().trimmed().isEmpty());
    form->SendInfo = sendInfo;
    form->raise();
    form->activateWindow();
    form->PlayLinks(lines);
    return form;
}
