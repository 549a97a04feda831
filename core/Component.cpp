/*
 * Links components into an ownership tree: construction enters a component in its owner's list and
 * destruction takes it out again.
 */
#include "core/Component.h"

#include <algorithm>

namespace blobview {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_)
        owner_->insertComponent(this);
}

TComponent::~TComponent() {
    // The owned components go while this one is still in its owner's list. Derived parts are
    // already destroyed here.
    destroyComponents();
    if (owner_)
        owner_->removeComponent(this);
}

void TComponent::destroyComponents() {
    // Each destructor shortens the list, so the end is looked up afresh instead of iterating.
    while (!components_.empty()) {
        delete components_.back(); // removes itself from components_
    }
}

TComponent* TComponent::findComponent(const std::string& name) const {
    for (TComponent* c : components_)
        if (c->name() == name)
            return c;
    return nullptr;
}

bool TComponent::setPublishedField(const std::string&, TComponent*) {
    return false;
}

TNotifyEvent TComponent::findPublishedHandler(const std::string&) {
    return {};
}

void TComponent::insertComponent(TComponent* component) {
    components_.push_back(component);
}

void TComponent::removeComponent(TComponent* component) {
    auto it = std::find(components_.begin(), components_.end(), component);
    if (it != components_.end())
        components_.erase(it);
}

} // namespace blobview
