/*
 * A widget that hosts the VLC control. It creates one TVLCPlayer when it is built, drawing into a
 * native child window on Qt's X11 platform and dropping the picture everywhere else. It hands the
 * player out as the playlist, input, audio and subtitle objects, and serves as the video object
 * itself. The size, completion and volume-byte calls are forwarded to the item's
 * TGrowingFileSource. Every entry point goes through RequirePlayer, which raises once player_ is
 * empty.
 */
#include "player/TVLCPlugin2.h"

#include "core/Errors.h"
#include "playback/TGrowingFileSource.h"
#include "player/TVLCPlayer.h"

#include <QGuiApplication>
#include <QPalette>
#include <QVBoxLayout>

namespace {

// Only Qt's X11 platform gives the native window libVLC's X11 output draws into.
bool OnX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

// The black palette with auto-fill shows black wherever no picture is drawn.
TVLCPlugin2::TVLCPlugin2(QWidget* parent) : QWidget(parent), videoSurface_(new QWidget(this)) {
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(videoSurface_);

    const bool onX11 = OnX11();
    player_ = std::make_unique<TVLCPlayer>(onX11 ? TVLCPlayer::TVideoOutput::X11Window
                                                 : TVLCPlayer::TVideoOutput::None);
    if (onX11) {
        // The surface gets a native window of its own, so winId names that child window and not
        // the top-level window. libVLC draws into it by that id, narrowed to 32 bits.
        videoSurface_->setAttribute(Qt::WA_NativeWindow);
        player_->SetVideoWindow(static_cast<uint32_t>(videoSurface_->winId()));
    }
}

// libVLC stops while the native window it draws into still exists.
TVLCPlugin2::~TVLCPlugin2() {
    // QWidget's destructor deletes videoSurface_ only after this body runs, so the reset must
    // happen here.
    player_.reset();
}

IVLCPlaylist& TVLCPlugin2::Playlist() {
    return RequirePlayer();
}

IVLCInput& TVLCPlugin2::Input() {
    return RequirePlayer();
}

IVLCVideo& TVLCPlugin2::Video() {
    // The video object is the widget itself, but it still raises without a player, just as the
    // other four accessors do.
    RequirePlayer();
    return *this;
}

IVLCAudio& TVLCPlugin2::Audio() {
    return RequirePlayer();
}

IVLCSubtitle& TVLCPlugin2::Subtitle() {
    return RequirePlayer();
}

void TVLCPlugin2::SetFinalSize(int item, int64_t size) {
    RequirePlayer().Source(item).SetFinalSize(size);
}

void TVLCPlugin2::SetWrittenSize(int item, int64_t size) {
    RequirePlayer().Source(item).SetWrittenSize(size);
}

void TVLCPlugin2::SetComplete(int item) {
    RequirePlayer().Source(item).SetComplete();
}

void TVLCPlugin2::SetPollFileSize(int item, bool poll) {
    RequirePlayer().Source(item).SetPollFileSize(poll);
}

void TVLCPlugin2::SetVolumeBytes(int item, std::shared_ptr<IVolumeBytes> bytes,
                                 std::function<void(int64_t offset)> onWant) {
    // The item is looked up first, so an unknown item raises before either the bytes or the
    // callback is set.
    TGrowingFileSource& source = RequirePlayer().Source(item);
    source.SetVolumeBytes(std::move(bytes));
    source.SetOnWantBytes(std::move(onWant));
}

int64_t TVLCPlugin2::ServedOffset(int item) {
    return RequirePlayer().Source(item).ServedOffset();
}

// libVLC cannot make an embedded picture full screen; the window holding the control is.
void TVLCPlugin2::ToggleFullScreen() {
    QWidget* holder = window();
    // The XOR flips only the full-screen flag and keeps any maximized or minimized flags as they
    // are.
    holder->setWindowState(holder->windowState() ^ Qt::WindowFullScreen);
}

const TGrowingFileSource& TVLCPlugin2::Source(int item) const {
    return RequirePlayer().Source(item);
}

TVLCPlayer& TVLCPlugin2::RequirePlayer() const {
    if (!player_)
        throw Exception(QStringLiteral("The VLC control is not available"));
    return *player_;
}
