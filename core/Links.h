#pragma once

#include <algorithm>
#include <vector>

namespace blobview {

/// Adds `item` to the list of what refers to a component, unless it is there already.
template <class T> void addLink(std::vector<T*>& links, T* item) {
    if (std::find(links.begin(), links.end(), item) == links.end())
        links.push_back(item);
}

/// Points `reference` at `target`: the old target forgets `self`, the new one learns of it.
template <class Target, class Self>
void repoint(Target*& reference, Target* target, Self* self, void (Target::*detach)(Self*),
             void (Target::*attach)(Self*)) {
    if (target == reference)
        return;
    if (reference)
        (reference->*detach)(self);
    reference = target;
    if (reference)
        (reference->*attach)(self);
}

/// Calls `visit` for each item the list holds now that is still in it when its turn comes
/// (an earlier call may take one out).
template <class T, class Visit> void forEachLinked(const std::vector<T*>& links, Visit&& visit) {
    const std::vector<T*> snapshot = links;
    for (T* item : snapshot)
        if (std::find(links.begin(), links.end(), item) != links.end())
            visit(item);
}

} // namespace blobview
