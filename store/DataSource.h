#pragma once

#include "core/Component.h"
#include "store/DataEvent.h"

#include <functional>
#include <vector>

namespace blobview {

class TDataSet;
class TDataSource;
class TField;

/// A control's link to a data source. Registers itself with the data source and receives every
/// record-set notification it passes on. Unlinks itself when destroyed; is told when the data
/// source goes away first.
class TDataLink {
public:
    using Handler = std::function<void(TDataEvent event, TField* field)>;

    explicit TDataLink(Handler handler) : handler_(std::move(handler)) {}
    ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* dataSource() const { return dataSource_; }
    void setDataSource(TDataSource* dataSource);
    /// The record set of the data source, or null.
    TDataSet* dataSet() const;
    /// The data source is assigned, has a record set, and that record set is open.
    bool active() const;

private:
    friend class TDataSource;
    Handler handler_;
    TDataSource* dataSource_ = nullptr;
};

/// `TDataSource`: joins a record set to the controls bound to it and passes every record-set
/// notification on to them, in the order they were bound.
class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner = nullptr) : TComponent(owner) {}
    ~TDataSource() override;

    TDataSet* dataSet() const { return dataSet_; }
    void setDataSet(TDataSet* dataSet);

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool autoEdit() const { return autoEdit_; }
    void setAutoEdit(bool autoEdit) { autoEdit_ = autoEdit; }

    /// Called by the record set. Errors raised by a control travel on to the record set's
    /// caller.
    void dataEvent(TDataEvent event, TField* field);

private:
    friend class TDataLink;
    friend class TDataSet;
    TDataSet* dataSet_ = nullptr;
    std::vector<TDataLink*> links_;
    bool enabled_ = true;
    bool autoEdit_ = true;
};

} // namespace blobview
