#include "store/DataSource.h"

#include "store/DataSet.h"

#include <algorithm>
#include <exception>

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
    if (dataSet == dataSet_)
        return;
    if (dataSet_)
        dataSet_->detachDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->attachDataSource(this);
}

void TDataSource::dataEvent(TDataEvent event, TField* field) {
    if (!enabled_)
        return;
    // Every control hears of the change, in the order they were bound, even when an earlier
    // one fails; the first error then travels on.
    std::exception_ptr first;
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links) {
        if (std::find(links_.begin(), links_.end(), link) == links_.end())
            continue; // unbound by an earlier handler
        try {
            if (link->handler_)
                link->handler_(event, field);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace blobview
