#include "view/DBImage.h"

#include "core/ErrorGuard.h"
#include "picture/PictureField.h"
#include "store/DataSet.h"

#include <QMouseEvent>
#include <QPainter>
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
               [](TComponent& c, const TValue& v) { as<TDBImage>(c).setStretch(v.asBoolean()); });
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
    TDataSet* ds = link_.dataSet();
    if (!field_ || !ds || !ds->active() || !field_->isBlob())
        return;
    std::unique_ptr<TBlobStream> stream = ds->createBlobStream(*field_);
    if (!stream || stream->size() == 0)
        return;
    // A decoding failure after a header named the format travels out of here; the view
    // stays empty and the record operation that caused the reload stands.
    picture_ = loadPictureField(stream->data(), deviceSize());
    prepareForPainting();
}

QSize TDBImage::deviceSize() const {
    const qreal ratio = devicePixelRatioF();
    return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

void TDBImage::prepareForPainting() {
    painted_ = QImage();
    if (picture_ && !picture_->raster().isNull() && picture_->width() > 0 &&
        picture_->height() > 0) {
        painted_ = stretch_ ? scaleToFill(picture_->raster(), deviceSize()) : picture_->raster();
        if (stretch_)
            painted_.setDevicePixelRatio(devicePixelRatioF());
    }
    update();
}

void TDBImage::paintEvent(QPaintEvent*) {
    guarded([&] {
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
