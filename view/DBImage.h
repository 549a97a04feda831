#pragma once

#include "core/ClassRegistry.h"
#include "picture/Picture.h"
#include "store/DataSource.h"
#include "view/Control.h"
#include "view/PicturePrefetcher.h"
#include "view/ViewPicture.h"

#include <QImage>
#include <memory>
#include <string>

namespace blobview {

/// `TDBImage`: shows the picture held in the bound field of the current record, stretched
/// over the whole control, and raises `OnDblClick` on a left double-click. Display only:
/// it never writes the field, takes no focus, no keys, no drops.
class TDBImage : public TControl {
public:
    explicit TDBImage(TComponent* owner = nullptr);

    static TClassInfo classInfo();

    TDataSource* dataSource() const { return link_.dataSource(); }
    void setDataSource(TDataSource* dataSource);
    const std::string& dataField() const { return dataField_; }
    void setDataField(std::string name) { dataField_ = std::move(name); }
    bool stretch() const { return stretch_; }
    void setStretch(bool stretch);
    void setOnDblClick(TNotifyEvent handler) { onDblClick_ = std::move(handler); }
    /// Whether pictures are turned as their files' orientation tags say (the default) or shown
    /// with their pixels as stored.
    bool applyOrientation() const { return orientation_ == TOrientationUse::Apply; }
    void setApplyOrientation(bool apply);

    /// The current picture; null while the view is empty.
    const TPicture* picture() const { return picture_.get(); }

    /// Whether the pictures of the neighbouring records are decoded ahead while the view is
    /// idle (on unless turned off): what is shown and reported stays the same either way.
    bool prefetch() const { return prefetch_; }
    void setPrefetch(bool prefetch);
    /// Pictures decoded by the view itself, on its own thread (for measuring and tests).
    int decodesInView() const { return decodesInView_; }
    const TPicturePrefetcher& prefetcher() const { return prefetcher_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void dataEvent(TDataEvent event, TField* field);
    void bindField();
    void reload();
    void prepareForPainting();
    void prefetchNeighbours();
    TPaintTarget paintTarget() const;

    TDataLink link_;
    std::string dataField_;
    TField* field_ = nullptr;
    bool stretch_ = false;
    TOrientationUse orientation_ = TOrientationUse::Apply;
    TNotifyEvent onDblClick_;
    std::shared_ptr<const TPicture> picture_;
    QImage painted_; ///< the picture scaled for painting, kept until the next reload
    bool prefetch_ = true;
    bool prefetchDue_ = false; ///< a reload has not been followed by a prefetch yet
    int decodesInView_ = 0;
    TPicturePrefetcher prefetcher_;
};

} // namespace blobview
