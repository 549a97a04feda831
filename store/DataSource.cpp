#include "store/DataSource.h"

#include "core/FirstError.h"
#include "core/Links.h"
#include "store/DataSet.h"

namespace blobview {

TDataLink::~TDataLink() {
    setDataSource(nullptr);
}

void TDataLink::setDataSource(TDataSource* dataSource) {
    if (dataSource == dataSource_)
        return;
    if (dataSource_)
        std::erase(dataSource_->links_, this);
    dataSource_ = dataSource;
    if (dataSource_)
        dataSource_->links_.push_back(this);
}

TDataSet* TDataLink::dataSet() const {
    return dataSource_ ? dataSource_->dataSet() : nullptr;
}

bool TDataLink::active() const {
    const TDataSet* set = dataSet();
    return set && set->active();
}

TDataSource::~TDataSource() {
    setDataSet(nullptr);
    for (TDataLink* link : links_)
        link->dataSource_ = nullptr;
    links_.clear();
}

void TDataSource::setDataSet(TDataSet* dataSet) {
    repoint(dataSet_, dataSet, this, &TDataSet::detachDataSource, &TDataSet::attachDataSource);
}

void TDataSource::dataEvent(TDataEvent event, TField* field) {
    if (!enabled_)
        return;
    // Every control hears of the change, in the order they were bound, even when an earlier
    // one fails; the first error then travels on.
    TFirstError failure;
    forEachLinked(links_, [&](TDataLink* link) { // an earlier handler may unbind one
        if (link->handler_)
            failure.attempt([&] { link->handler_(event, field); });
    });
    failure.rethrow();
}

} // namespace blobview
