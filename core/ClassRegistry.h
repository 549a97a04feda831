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
    /// A reference to another component, which must be a `Target`: `set` is called on the
    /// component with the one named. A component of another class is an EReadError
    /// ("\"SQLTransaction1\" is not a TDataSet", `targetClass` naming the class), which the
    /// reader reports with the definition's line like its other errors.
    template <class Self, class Target>
    TClassInfo& reference(std::string name, const char* targetClass, void (Self::*set)(Target*)) {
        return addReference(std::move(name), [targetClass, set](TComponent& c, TComponent* target) {
            Target* typed = dynamic_cast<Target*>(target);
            if (target && !typed)
                wrongReferenceClass(*target, targetClass);
            (dynamic_cast<Self&>(c).*set)(typed);
        });
    }
    TClassInfo& event(std::string name, std::function<void(TComponent&, TNotifyEvent)> apply);
    /// A stored setting that has no effect at run time (designer stamps and positions).
    TClassInfo& ignored(std::string name);

private:
    TClassInfo& addReference(std::string name, std::function<void(TComponent&, TComponent*)> apply);
    [[noreturn]] static void wrongReferenceClass(const TComponent& target, const char* className);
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
