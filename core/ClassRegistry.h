#pragma once

#include "core/Component.h"
#include "core/Value.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace blobview {

/// How a definition reader treats one named setting of a class.
struct TSettingInfo {
    enum class Kind {
        Value,     ///< applied at once, in stored order
        Reference, ///< names another component; set after the whole definition was read
        Event,     ///< names a published handler of the window; resolved at once
    };

    std::string name;
    Kind kind = Kind::Value;
    std::function<void(TComponent&, const TValue&)> apply;        // Kind::Value
    std::function<void(TComponent&, TComponent*)> applyReference; // Kind::Reference
    std::function<void(TComponent&, TNotifyEvent)> applyEvent;    // Kind::Event
};

/// A class that window definitions can name: how to make one and which settings it takes.
struct TClassInfo {
    std::string className;
    std::function<TComponent*(TComponent* owner)> create; // empty for window classes
    std::vector<TSettingInfo> settings;

    const TSettingInfo* findSetting(const std::string& name) const; // without regard to case

    /// Convenience builders for the setting list.
    TClassInfo& value(std::string name, std::function<void(TComponent&, const TValue&)> apply);
    TClassInfo& reference(std::string name, std::function<void(TComponent&, TComponent*)> apply);
    TClassInfo& event(std::string name, std::function<void(TComponent&, TNotifyEvent)> apply);
    /// A stored setting that has no effect at run time (designer stamps and positions).
    TClassInfo& ignored(std::string name);
};

/// Class name -> class information. Names are matched without regard to case.
class TClassRegistry {
public:
    TClassInfo& add(TClassInfo info);
    const TClassInfo* find(const std::string& className) const;

private:
    std::deque<TClassInfo> classes_; // stable addresses
};

/// Casts a component handed to a setting to the class that registered the setting.
template <class T> T& as(TComponent& component) {
    return dynamic_cast<T&>(component);
}

} // namespace blobview
