#pragma once

#include "core/ClassRegistry.h"
#include "picture/Picture.h"
#include "store/DataSource.h"
#include "view/Control.h"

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

    /// The current picture; null while the view is empty.
    const TPicture* picture() const { return picture_.get(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void dataEvent(TDataEvent event, TField* field);
    void bindField();
    void reload();
    void prepareForPainting();
    QSize deviceSize() const;

    TDataLink link_;
    std::string dataField_;
    TField* field_ = nullptr;
    bool stretch_ = false;
    TNotifyEvent onDblClick_;
    std::unique_ptr<TPicture> picture_;
    QImage painted_; ///< the picture scaled for painting, kept until the next reload
};

} // namespace blobview
