#include "view/DBImage.h"

#include "core/ErrorGuard.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "picture/PictureField.h"
#include "store/DataSet.h"
#include "view/HeldInput.h"
#include "view/ViewGeometry.h"
#include "view/ViewMenu.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <pthread.h>
#include <thread>
#include <type_traits>
#include <utility>

namespace blobview {

namespace {

bool cancelled(const TViewPicture& shown) {
    if (!shown.error)
        return false;
    try {
        std::rethrow_exception(shown.error);
    } catch (const EDecodeCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// The record set's field bytes go to the picture library as they are: a picture shares the
// field it was decoded from instead of copying up to the whole field.
static_assert(std::is_same_v<TBlobData, TSharedPictureBytes>);

TDBImage::TDBImage(TComponent* owner)
    : TControl(owner), link_([this](TDataEvent e, TField* f) { dataEvent(e, f); }),
      player_(
          [this](QImage frame) {
              painted_ = std::move(frame);
              update();
          },
          [this](std::size_t bytes) { prefetcher_.setAnimationBytes(bytes); }) {
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(false);
    setAttribute(Qt::WA_OpaquePaintEvent, false); // the window's background shows when empty
    prefetcher_.setOnFinished([this] {
        QMetaObject::invokeMethod(
            this, [this] { wake(); }, Qt::QueuedConnection);
    });
    aheadWake_ = std::make_shared<TWakeCall>([this] {
        QMetaObject::invokeMethod(
            this, [this] { guarded([&] { prefetchNeighbours(); }); }, Qt::QueuedConnection);
    });
}

TDBImage::~TDBImage() {
    aheadWake_->withdraw(); // a record set may outlive the view
}

TClassInfo TDBImage::classInfo() {
    TClassInfo info;
    info.className = "TDBImage";
    info.create = [](TComponent* owner) { return new TDBImage(owner); };
    addControlSettings(info);
    info.value("DataField",
               [](TComponent& c, const TValue& v) { as<TDBImage>(c).setDataField(v.asString()); })
        .reference("DataSource", "TDataSource", &TDBImage::setDataSource)
        .event("OnDblClick",
               [](TComponent& c, TNotifyEvent e) { as<TDBImage>(c).setOnDblClick(std::move(e)); })
        .value("Stretch",
               [](TComponent& c, const TValue& v) { as<TDBImage>(c).setStretch(v.asBoolean()); })
        // Not in stored window definitions: set by the command line.
        .value("ApplyOrientation",
               [](TComponent& c, const TValue& v) {
                   as<TDBImage>(c).setApplyOrientation(v.asBoolean());
               })
        // Not in stored window definitions: set by the command line.
        .value("Animate",
               [](TComponent& c, const TValue& v) { as<TDBImage>(c).setAnimate(v.asBoolean()); })
        .value("ViewMode", [](TComponent& c, const TValue& v) {
            auto& view = as<TDBImage>(c);
            if (sameText(v.asIdent(), "Stretch"))
                view.setViewMode(TViewMode::Stretch);
            else if (sameText(v.asIdent(), "Fit"))
                view.setViewMode(TViewMode::Fit);
            else if (sameText(v.asIdent(), "ActualSize"))
                view.setZoom(1);
            else
                throw EReadError("Invalid property value: " + v.asIdent());
        });
    return info;
}

void TDBImage::setDataSource(TDataSource* dataSource) {
    link_.setDataSource(dataSource);
    field_ = nullptr;
    if (link_.active())
        bindField();
    reload();
}

void TDBImage::setStretch(bool stretch) {
    stretch_ = stretch;
    prepareForPainting();
}

void TDBImage::setApplyOrientation(bool apply) {
    const TOrientationUse use = apply ? TOrientationUse::Apply : TOrientationUse::Ignore;
    if (use == orientation_)
        return;
    orientation_ = use;
    reload();
}

void TDBImage::setAnimate(bool animate) {
    animate_ = animate;
    setAnimationPlaying(animate_);
}

void TDBImage::setAnimationPlaying(bool play) {
    if (play == player_.playing())
        return;
    if (play) {
        player_.play(picture_, paintTarget());
    } else {
        player_.stop();
        prepareForPainting(); // the first frame again
    }
}

void TDBImage::setViewMode(TViewMode mode) {
    if (mode == mode_)
        return;
    mode_ = mode;
    followWindow();
    if (mode_ == TViewMode::Zoom)
        centrePicture();
    if (onViewChanged_ && !loading())
        onViewChanged_();
    reload(); // each mode decodes at its own size
}

void TDBImage::setZoom(double zoom, std::optional<QPointF> anchor) {
    const QRectF shown = pictureRect();
    const double from = shownScale();
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (mode_ != TViewMode::Zoom)
        setViewMode(TViewMode::Zoom); // tells, and decodes in full
    else if (onViewChanged_ && !loading())
        onViewChanged_();
    if (!shown.isEmpty() && picture_) {
        // The point under the pointer stays there, as far as the picture's edges allow.
        offset_ =
            zoomedOffset(shown.topLeft(), from, zoom_, anchor.value_or(QRectF(rect()).center()));
        moveBy({});
    }
    if (mode_ == TViewMode::Zoom && picture_ && !rasterCoversZoom()) {
        // Decoded at a reduced scale for a smaller zoom: decoded again, the view where it was.
        const QPointF offset = offset_;
        reload();
        offset_ = offset;
        moveBy({});
    }
}

bool TDBImage::rasterCoversZoom() const {
    const QSize raster = picture_->raster().size();
    const QSizeF needed = QSizeF(picture_->size()) * std::min(zoom_, 1.0);
    return raster == picture_->size() || (raster.width() >= std::ceil(needed.width()) &&
                                          raster.height() >= std::ceil(needed.height()));
}

void TDBImage::zoomBy(int steps, std::optional<QPointF> anchor) {
    setZoom(steppedZoom(shownScale(), steps), anchor);
}

double TDBImage::shownScale() const {
    const QRectF shown = pictureRect();
    if (mode_ == TViewMode::Zoom || shown.isEmpty())
        return zoom_;
    return shown.width() * devicePixelRatioF() / picture_->width();
}

QRectF TDBImage::pictureRect() const {
    if (!picture_ || picture_->size().isEmpty())
        return {};
    switch (mode_) {
    case TViewMode::Stretch:
        return stretch_ ? QRectF(rect()) : QRectF(QPointF(0, 0), QSizeF(picture_->size()));
    case TViewMode::Fit:
        return fittedRect(picture_->size(), size());
    case TViewMode::Zoom:
        return {offset_, QSizeF(picture_->size()) * (zoom_ / devicePixelRatioF())};
    }
    return {};
}

void TDBImage::centrePicture() {
    const QSizeF scaled =
        picture_ ? QSizeF(picture_->size()) * (zoom_ / devicePixelRatioF()) : QSizeF();
    offset_ = QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2);
}

void TDBImage::moveBy(QPointF delta) {
    if (mode_ != TViewMode::Zoom)
        return;
    offset_ = clampedOffset(offset_ + delta, pictureRect().size(), size());
    update();
}

void TDBImage::followWindow() {
    QWidget* window = parentWidget();
    if (!window || loading())
        return; // loaded() starts following
    const bool follow = mode_ != TViewMode::Stretch;
    if (follow && !placed_) {
        placed_ = geometry();
        margins_ = QMargins(placed_->left(), placed_->top(), window->width() - placed_->right() - 1,
                            window->height() - placed_->bottom() - 1);
        window->installEventFilter(this);
    } else if (!follow && placed_) {
        window->removeEventFilter(this);
        setGeometry(*placed_);
        placed_.reset();
    }
    if (placed_)
        setGeometry(window->rect().marginsRemoved(margins_));
}

void TDBImage::loaded() {
    TControl::loaded();
    followWindow();
}

bool TDBImage::eventFilter(QObject* watched, QEvent* event) {
    if (placed_ && watched == parentWidget() && event->type() == QEvent::Resize)
        guarded([&] { followWindow(); });
    return false;
}

void TDBImage::setPrefetch(bool prefetch) {
    prefetch_ = prefetch;
    if (!prefetch_)
        prefetcher_.prefetch(nullptr, {}); // nothing kept, nothing queued
}

void TDBImage::dataEvent(TDataEvent event, TField* field) {
    switch (event) {
    case TDataEvent::Opened:
        bindField();
        reload();
        break;
    case TDataEvent::Closed:
        field_ = nullptr;
        reload();
        break;
    case TDataEvent::CurrentMoved: {
        // The move is over: its neighbours are decoded ahead while this picture decodes.
        aheadAfterMove_ = true;
        const auto once = qScopeGuard([this] { aheadAfterMove_ = false; });
        reload();
        break;
    }
    case TDataEvent::DataSetChanged:
    case TDataEvent::RecordChanged:
        reload();
        break;
    case TDataEvent::FieldChanged:
        if (field && field == field_)
            reload();
        break;
    case TDataEvent::StateChanged:
    case TDataEvent::CheckBrowseMode:
    case TDataEvent::UpdateRecord:
    case TDataEvent::LayoutChanged:
        break;
    }
}

void TDBImage::bindField() {
    field_ = nullptr;
    if (TDataSet* ds = link_.dataSet(); ds && ds->active())
        field_ = &ds->fieldByName(dataField_); // the record set's field-not-found error
}

void TDBImage::setSuspended(bool suspended) {
    if (suspended == suspended_)
        return;
    suspended_ = suspended;
    if (suspended_) {
        player_.stop();
        hide();
        return;
    }
    show();
    prefetchDue_ = true;
    if (std::exchange(stale_, false)) {
        reload();
    } else {
        followSize();
        if (animate_)
            player_.play(picture_, paintTarget());
    }
}

void TDBImage::reload() {
    player_.stop();
    if (suspended_) {
        // Nothing is decoded for a hidden view: the picture shown again is decoded then.
        picture_.reset();
        painted_ = QImage();
        stale_ = true;
        return;
    }
    // The picture shown stays on the screen while the next one decodes.
    std::optional<TViewPicture> shown;
    try {
        shown = currentPicture();
        decodeAheadAfterMove(); // when it neither decoded nor waited
    } catch (...) {
        picture_.reset();
        painted_ = QImage();
        prefetchDue_ = true;
        update();
        throw;
    }
    picture_.reset();
    painted_ = QImage();
    prefetchDue_ = true;
    update();
    if (!shown)
        return;
    // A decoding failure after a header named the format travels out of here, whether it was
    // found now or ahead; the view stays empty and the record operation that caused the
    // reload stands.
    if (shown->error)
        std::rethrow_exception(shown->error);
    picture_ = std::move(shown->picture);
    painted_ = std::move(shown->painted);
    if (mode_ == TViewMode::Zoom) {
        centrePicture();
        moveBy({});
    }
    if (animate_)
        player_.play(picture_, paintTarget());
}

std::optional<TViewPicture> TDBImage::currentPicture() {
    TDataSet* ds = link_.dataSet();
    if (!field_ || !ds || !ds->active() || !field_->isBlob())
        return std::nullopt;
    std::unique_ptr<TBlobStream> stream = ds->createBlobStream(*field_);
    if (!stream || stream->size() == 0)
        return std::nullopt;
    const TSharedPictureBytes bytes = stream->data();
    const TPaintTarget target = paintTarget();
    // Before the window is shown there is nothing to paint and no one to close it.
    const bool aside = window()->isVisible();
    std::optional<TViewPicture> shown;
    if (prefetch_) {
        prefetcher_.setTarget(target);
        shown = aside ? prefetcher_.find(bytes,
                                         [this](const auto& ready) {
                                             decodeAheadAfterMove();
                                             return waitUntil(ready);
                                         })
                      : prefetcher_.find(bytes);
    }
    if (!shown) {
        ++decodesInView_;
        shown =
            aside ? decodeAside(bytes, target) : decodeForView(bytes, target, {&decodeBuffers_});
        if (prefetch_ && !cancelled(*shown))
            prefetcher_.keep(bytes, *shown);
    }
    // Given up as the window closes: nothing to show and nothing to report.
    if (shown && cancelled(*shown))
        return std::nullopt;
    return shown;
}

TViewPicture TDBImage::decodeAside(const TSharedPictureBytes& bytes, const TPaintTarget& target) {
    struct Decode {
        TDecodeCancel cancel;
        TViewPicture result;
        std::atomic<bool> done = false;
    };
    Decode decode;
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "view decode"); // as the system's tools show it
        decode.result = decodeForView(bytes, target, {&decodeBuffers_, &decode.cancel});
        decode.done.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(
            this, [this] { wake(); }, Qt::QueuedConnection);
    });
    decodeAheadAfterMove();
    if (!waitUntil([&] { return decode.done.load(std::memory_order_acquire); }))
        decode.cancel.abandon(); // the program ends: the decoder stops at its next row
    worker.join();
    return std::move(decode.result);
}

bool TDBImage::waitUntil(const std::function<bool()>& done) {
    if (done())
        return true;
    QEventLoop loop;
    QEventLoop* const outerLoop = std::exchange(waitLoop_, &loop);
    const std::function<bool()>* const outerDone = std::exchange(waitDone_, &done);
    THeldInput& input = THeldInput::instance();
    input.begin();
    if (!done())
        loop.exec(); // returns at once when the application quits, also before this
    input.end();
    waitLoop_ = outerLoop;
    waitDone_ = outerDone;
    wake(); // the wait around this one may have been woken meanwhile
    return done();
}

void TDBImage::wake() {
    if (waitLoop_ && (*waitDone_)())
        waitLoop_->quit();
}

void TDBImage::decodeAheadAfterMove() {
    if (!std::exchange(aheadAfterMove_, false) || !prefetch_)
        return;
    try {
        prefetchNeighbours();
    } catch (const std::exception&) {
        // Not this move's failure: asked again once the move is painted, it is reported then.
    }
}

void TDBImage::prefetchNeighbours() {
    if (suspended_)
        return; // looked at again as the view is shown
    if (waitLoop_) {
        prefetchDue_ = true; // the record operation waiting for its picture is not over yet
        return;
    }
    TDataSet* ds = link_.dataSet();
    if (!prefetch_ || !field_ || !field_->isBlob() || !ds ||
        ds->state() != TDataSetState::dsBrowse || ds->recNo() < 1)
        return;
    // What a click shows next: the next and the previous record held, the first, and the last
    // once every row is fetched. Reading them neither moves the record set nor fetches.
    const auto bytesOf = [&](int recNo) -> TSharedPictureBytes {
        try {
            return ds->heldBlob(*field_, recNo);
        } catch (const std::exception&) {
            return nullptr; // a failed read is reported when that record is shown, as ever
        }
    };
    const int current = ds->recNo();
    TSharedPictureBytes next = bytesOf(current + 1);
    if (current == ds->recordCount() && !ds->allFetched()) {
        // The next record comes with the next packet: its bytes as the record set reads them
        // ahead. Found again only if Next brings these very bytes. Rows still on the way are
        // looked at again when they come in.
        ds->wakeWhenPicturesAfterArrive(aheadWake_);
        const std::vector<TSharedPictureBytes> after =
            ds->picturesAfterFetched(*field_, 1, prefetcher_.budget());
        if (!after.empty())
            next = after.front();
    }
    std::vector<TSharedPictureBytes> ahead = {next, bytesOf(current - 1), bytesOf(1)};
    if (ds->allFetched())
        ahead.push_back(bytesOf(ds->recordCount()));
    // Further on the way the moves go, as many as pictures are decoded at once, so that moves
    // coming faster than one decode find their pictures decoded side by side. Only records
    // held: those after the last one fetched come with the next packet.
    if (current != aheadFrom_)
        aheadWay_ = current < aheadFrom_ ? -1 : 1;
    aheadFrom_ = current;
    for (int step = 2; step <= prefetcher_.workers(); ++step)
        if (const int recNo = current + aheadWay_ * step; recNo >= 1 && recNo <= ds->recordCount())
            ahead.push_back(bytesOf(recNo));
    prefetcher_.setTarget(paintTarget());
    prefetcher_.prefetch(bytesOf(current), ahead);
}

int TDBImage::aheadWorkers() {
    // Decodes ahead beyond the processors this process may use would only slow one another
    // down, and the view's own decode with them.
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

TPaintTarget TDBImage::paintTarget() const {
    const qreal ratio = devicePixelRatioF();
    return {QSize(qRound(width() * ratio), qRound(height() * ratio)),
            ratio,
            stretch_,
            orientation_,
            mode_,
            mode_ == TViewMode::Zoom ? zoom_ : 1};
}

void TDBImage::prepareForPainting() {
    painted_ = paintedRaster(picture_.get(), paintTarget());
    player_.setTarget(paintTarget()); // the frames to come are painted for the new size
    if (prefetch_)
        prefetcher_.setTarget(paintTarget()); // results for the old size are of no use now
    prefetchDue_ = true;
    update();
}

void TDBImage::paintEvent(QPaintEvent*) {
    guarded([&] {
        if (prefetchDue_) {
            // Decoding ahead starts once what the reload changed is on the screen, so it
            // never delays the operation in hand.
            prefetchDue_ = false;
            QTimer::singleShot(0, this, [this] { guarded([&] { prefetchNeighbours(); }); });
        }
        if (painted_.isNull())
            return;
        QPainter painter(this);
        const QRectF shown = pictureRect();
        if (mode_ == TViewMode::Zoom) {
            // Only the part in sight is drawn, so a big picture zoomed in costs no more.
            const QRectF visible = shown & QRectF(rect());
            if (visible.isEmpty())
                return;
            const double sx = painted_.width() / shown.width();
            const double sy = painted_.height() / shown.height();
            const QRectF source((visible.x() - shown.x()) * sx, (visible.y() - shown.y()) * sy,
                                visible.width() * sx, visible.height() * sy);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ <= kSmoothZoomLimit);
            painter.drawImage(visible, painted_, source);
        } else if (mode_ == TViewMode::Fit || stretch_) {
            painter.drawImage(shown.topLeft(), painted_);
        } else {
            painter.drawImage(QRect(QPoint(0, 0), picture_->size()), painted_);
        }
    });
}

void TDBImage::resizeEvent(QResizeEvent*) {
    if (!suspended_)
        guarded([&] { followSize(); });
}

void TDBImage::followSize() {
    // A picture decoded at a reduced scale for a smaller view is decoded again once it no
    // longer covers the view.
    const QSize needed = paintTarget().deviceSize;
    const QSize raster = picture_ ? picture_->raster().size() : QSize();
    if (!waitLoop_ && mode_ == TViewMode::Fit && picture_ && raster != picture_->size() &&
        (raster.width() < needed.width() || raster.height() < needed.height())) {
        reload();
        return;
    }
    prepareForPainting();
    moveBy({});
}

void TDBImage::mousePressEvent(QMouseEvent* event) {
    dragFrom_ = event->position();
    if (mode_ != TViewMode::Zoom)
        event->ignore(); // as ever: the window sees the press
}

void TDBImage::mouseMoveEvent(QMouseEvent* event) {
    guarded([&] {
        if (mode_ != TViewMode::Zoom || !(event->buttons() & Qt::LeftButton))
            return;
        moveBy(event->position() - dragFrom_);
        dragFrom_ = event->position();
    });
}

void TDBImage::wheelEvent(QWheelEvent* event) {
    guarded([&] {
        const QPoint angle = event->angleDelta();
        if (event->modifiers() & Qt::ControlModifier) {
            wheelAngle_ += angle.y();
            const int steps = wheelAngle_ / 120; // one notch of a common wheel
            wheelAngle_ %= 120;
            if (steps)
                zoomBy(steps, event->position());
        } else if (mode_ == TViewMode::Zoom) {
            moveBy(QPointF(angle) / 2);
        } else {
            event->ignore();
        }
    });
}

void TDBImage::contextMenuEvent(QContextMenuEvent* event) {
    guarded([&] { showViewMenu(*this, event->globalPos()); });
}

void TDBImage::mouseDoubleClickEvent(QMouseEvent* event) {
    guarded([&] {
        if (event->button() == Qt::LeftButton && onDblClick_)
            onDblClick_(this);
    });
}

} // namespace blobview
