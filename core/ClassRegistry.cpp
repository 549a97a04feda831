/*
 * Holds the table that a definition reader consults to turn stored names into calls on components.
 * A class is added first, and the builder calls then append one setting each and return the same
 * class, so a registration reads as one chain. Each setting fills only the callback that fits its
 * kind, so a caller must look at the kind before calling one. Lookups ignore case and give a null
 * pointer when nothing matches.
 */
#include "core/ClassRegistry.h"

#include "core/Errors.h"
#include "core/Text.h"

namespace blobview {

const TSettingInfo* TClassInfo::findSetting(const std::string& name) const {
    // The result points into a vector, so adding another setting to the class may leave it
    // dangling.
    for (const auto& s : settings)
        if (sameText(s.name, name))
            return &s;
    return nullptr;
}

TClassInfo& TClassInfo::value(std::string name,
                              std::function<void(TComponent&, const TValue&)> apply) {
    TSettingInfo s;
    s.name = std::move(name);
    s.kind = TSettingInfo::Kind::Value;
    s.apply = std::move(apply);
    settings.push_back(std::move(s));
    return *this;
}

TClassInfo& TClassInfo::addReference(std::string name,
                                     std::function<void(TComponent&, TComponent*)> apply) {
    TSettingInfo s;
    s.name = std::move(name);
    s.kind = TSettingInfo::Kind::Reference;
    s.applyReference = std::move(apply);
    settings.push_back(std::move(s));
    return *this;
}

void TClassInfo::wrongReferenceClass(const TComponent& target, const char* className) {
    throw EReadError("\"" + target.name() + "\" is not a " + className);
}

TClassInfo& TClassInfo::event(std::string name,
                              std::function<void(TComponent&, TNotifyEvent)> apply) {
    TSettingInfo s;
    s.name = std::move(name);
    s.kind = TSettingInfo::Kind::Event;
    s.applyEvent = std::move(apply);
    settings.push_back(std::move(s));
    return *this;
}

TClassInfo& TClassInfo::ignored(std::string name) {
    return value(std::move(name), [](TComponent&, const TValue&) {});
}

TClassInfo& TClassRegistry::add(TClassInfo info) {
    // Registering a name again overwrites the entry in place: earlier pointers to the class stay
    // valid but now see the new contents.
    for (auto& c : classes_)
        if (sameText(c.className, info.className))
            return c = std::move(info);
    classes_.push_back(std::move(info));
    return classes_.back();
}

const TClassInfo* TClassRegistry::find(const std::string& className) const {
    for (const auto& c : classes_)
        if (sameText(c.className, className))
            return &c;
    return nullptr;
}

} // namespace blobview
