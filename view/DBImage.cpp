#include "view/DBImage.h"

#include "core/ErrorGuard.h"
#include "picture/PictureField.h"
#include "store/DataSet.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <type_traits>

namespace blobview {

// The record set's field bytes go to the picture library as they are: a picture shares the
// field it was decoded from instead of copying up to the whole field.
static_assert(std::is_same_v<TBlobData, TSharedPictureBytes>);

TDBImage::TDBImage(TComponent* owner)
    : TControl(owner), link_([this](TDataEvent e, TField* f) { dataEvent(e, f); }) {
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(false);
    setAttribute(Qt::WA_OpaquePaintEvent, false); // the window's background shows when empty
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
        .value("ApplyOrientation", [](TComponent& c, const TValue& v) {
            as<TDBImage>(c).setApplyOrientation(v.asBoolean());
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
    case TDataEvent::CurrentMoved:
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

void TDBImage::reload() {
    picture_.reset();
    painted_ = QImage();
    update();
    prefetchDue_ = true;
    TDataSet* ds = link_.dataSet();
    if (!field_ || !ds || !ds->active() || !field_->isBlob())
        return;
    std::unique_ptr<TBlobStream> stream = ds->createBlobStream(*field_);
    if (!stream || stream->size() == 0)
        return;
    const TPaintTarget target = paintTarget();
    std::optional<TViewPicture> shown;
    if (prefetch_) {
        prefetcher_.setTarget(target);
        shown = prefetcher_.find(stream->data());
    }
    if (!shown) {
        ++decodesInView_;
        shown = decodeForView(stream->data(), target);
        if (prefetch_)
            prefetcher_.keep(stream->data(), *shown);
    }
    // A decoding failure after a header named the format travels out of here, whether it was
    // found now or ahead; the view stays empty and the record operation that caused the
    // reload stands.
    if (shown->error)
        std::rethrow_exception(shown->error);
    picture_ = std::move(shown->picture);
    painted_ = std::move(shown->painted);
    update();
}

void TDBImage::prefetchNeighbours() {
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
    std::vector<TSharedPictureBytes> ahead = {bytesOf(current + 1), bytesOf(current - 1),
                                              bytesOf(1)};
    if (ds->allFetched())
        ahead.push_back(bytesOf(ds->recordCount()));
    prefetcher_.setTarget(paintTarget());
    prefetcher_.prefetch(bytesOf(current), ahead);
}

TPaintTarget TDBImage::paintTarget() const {
    const qreal ratio = devicePixelRatioF();
    return {QSize(qRound(width() * ratio), qRound(height() * ratio)), ratio, stretch_,
            orientation_};
}

void TDBImage::prepareForPainting() {
    painted_ = paintedRaster(picture_.get(), paintTarget());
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
        if (stretch_)
            painter.drawImage(QPointF(0, 0), painted_);
        else
            painter.drawImage(QRect(QPoint(0, 0), picture_->size()), painted_);
    });
}

void TDBImage::resizeEvent(QResizeEvent*) {
    guarded([&] { prepareForPainting(); });
}

void TDBImage::mouseDoubleClickEvent(QMouseEvent* event) {
    guarded([&] {
        if (event->button() == Qt::LeftButton && onDblClick_)
            onDblClick_(this);
    });
}

} // namespace blobview
