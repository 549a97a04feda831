/*
 * Builds a window's components from a parsed definition and fills in their settings. The tree is
 * walked parent first: a component is created, placed, published and given its settings before its
 * children are read. References to other components are only noted on the way and set once the
 * walk is over, because a target may be created later than the component naming it. The post-load
 * steps come last. An error leaves as an exception and undoes nothing already applied to the
 * window.
 */
#include "core/DefinitionReader.h"

#include "core/Errors.h"
#include "core/Resources.h"
#include "core/Text.h"

namespace blobview {

namespace {

// A reference waiting for its target. `setting` points into the registry, which must therefore not
// change during the read.
struct Fixup {
    TComponent* component;
    const TSettingInfo* setting;
    std::string target;
    int line;
};

// Good for one read: the lists of created components and open references are never cleared.
class Reader {
public:
    Reader(TComponent& root, const TClassRegistry& registry, const TSettingOverrides& overrides,
           const TClassOverrides& classes)
        : root_(root), registry_(registry), overrides_(overrides), classes_(classes) {}

    void read(const TObjectDefinition& def) {
        const TClassInfo* info = registry_.find(def.className);
        if (!info)
            fail(def.line, "Class \"" + def.className + "\" not found");
        // The name comes before the settings because overrides are matched by it and error
        // messages quote it.
        root_.setName(def.name);
        root_.setLoading();
        applySettings(root_, *info, def);
        readChildren(root_, def);
        // Set before the post-load steps, so that these already find their references in place.
        resolveReferences();
        // The post-load steps, in activation order: the window first, then the components in
        // the order they were created. An error stops the sequence and travels out.
        root_.loaded();
        for (TComponent* c : created_)
            c->loaded();
    }

private:
    [[noreturn]] void fail(int line, const std::string& what) const {
        throw EReadError("Error reading " + root_.name() + ", line " + std::to_string(line) + ": " +
                         what);
    }

    void readChildren(TComponent& parent, const TObjectDefinition& def) {
        for (const auto& childDef : def.children) {
            // An override can swap the class of a child. The settings stored in the definition
            // must then be known to the replacement class too.
            const std::string& className = classFor(childDef);
            const TClassInfo* info = registry_.find(className);
            // Classes without a create function can only be the root, so as children they count as
            // not found.
            if (!info || !info->create)
                fail(childDef.line, "Class \"" + className + "\" not found");
            if (root_.findComponent(childDef.name))
                fail(childDef.line, "A component named \"" + childDef.name + "\" already exists");
            // The window is passed as owner at any depth; nesting shows only in the parent set
            // below. That lets the name check above look in one list.
            TComponent* component = info->create(&root_);
            component->setName(childDef.name);
            component->setLoading();
            created_.push_back(component);
            component->setParentComponent(&parent);
            root_.setPublishedField(childDef.name, component);
            applySettings(*component, *info, childDef);
            readChildren(*component, childDef);
        }
    }

    const std::string& classFor(const TObjectDefinition& def) const {
        for (const auto& [component, className] : classes_)
            if (sameText(component, def.name))
                return className;
        return def.className;
    }

    const TValue* overrideFor(const TComponent& c, const std::string& setting) const {
        // Keys have the form "component.setting", such as "DBImage1.Left", and are compared
        // without regard to case.
        for (const auto& [key, value] : overrides_)
            if (sameText(key, c.name() + "." + setting))
                return &value;
        return nullptr;
    }

    void applySettings(TComponent& c, const TClassInfo& info, const TObjectDefinition& def) {
        // Overridden settings are applied at their stored place, so the order of effects stays
        // that of the definition.
        for (const TSetting& s : def.settings) {
            const TSettingInfo* setting = info.findSetting(s.name);
            if (!setting)
                fail(s.line, "Unknown setting \"" + s.name + "\" of class " + info.className);
            const TValue* replaced = overrideFor(c, s.name);
            apply(c, *setting, replaced ? *replaced : s.value, s.line);
        }
        // Second pass, for overrides the definition does not store. If it stores only Left,
        // "Form1.Left" was used above and "Form1.Top" is applied here, after the stored ones.
        for (const auto& [key, value] : overrides_) {
            // Only the first dot separates: "Panel1.ChildSizing.Layout" means the setting
            // "ChildSizing.Layout" of Panel1. Keys without a dot or for another component are
            // passed over.
            auto dot = key.find('.');
            if (dot == std::string::npos || !sameText(key.substr(0, dot), c.name()))
                continue;
            std::string name = key.substr(dot + 1);
            bool stored = false;
            for (const TSetting& s : def.settings)
                stored = stored || sameText(s.name, name);
            if (stored)
                continue;
            const TSettingInfo* setting = info.findSetting(name);
            // An override has no line of its own, so errors name the line of the object.
            if (!setting)
                fail(def.line, "Unknown setting \"" + name + "\" of class " + info.className);
            apply(c, *setting, value, def.line);
        }
    }

    void apply(TComponent& c, const TSettingInfo& setting, const TValue& value, int line) {
        try {
            switch (setting.kind) {
            case TSettingInfo::Kind::Value:
                setting.apply(c, value);
                break;
            case TSettingInfo::Kind::Reference:
                // Only noted here; resolveReferences() makes the call.
                fixups_.push_back({&c, &setting, value.asIdent(), line});
                break;
            case TSettingInfo::Kind::Event: {
                TNotifyEvent handler = root_.findPublishedHandler(value.asIdent());
                if (!handler)
                    fail(line, "Handler \"" + value.text + "\" not found");
                setting.applyEvent(c, std::move(handler));
                break;
            }
            }
        } catch (const EReadError& e) {
            // The fail() for a missing handler lands here too. Its message already carries the
            // prefix and line, so it passes on unchanged instead of being wrapped twice.
            if (e.message().rfind("Error reading ", 0) == 0)
                throw;
            fail(line, setting.name + ": " + e.message());
        }
    }

    void resolveReferences() {
        for (const Fixup& f : fixups_) {
            // The window itself is tried first, then its components in list order; the first match
            // is kept.
            TComponent* target = sameText(f.target, root_.name()) ? &root_ : nullptr;
            for (TComponent* c : root_.components())
                if (!target && sameText(c->name(), f.target))
                    target = c;
            if (!target)
                fail(f.line, "Unresolved reference to \"" + f.target + "\"");
            try {
                f.setting->applyReference(*f.component, target);
            } catch (const EReadError& e) {
                fail(f.line, f.setting->name + ": " + e.message());
            }
        }
    }

    TComponent& root_;
    const TClassRegistry& registry_;
    const TSettingOverrides& overrides_;
    const TClassOverrides& classes_;
    std::vector<TComponent*> created_;
    std::vector<Fixup> fixups_;
};

} // namespace

void readComponent(TComponent& root, const TObjectDefinition& definition,
                   const TClassRegistry& registry, const TSettingOverrides& overrides,
                   const TClassOverrides& classes) {
    Reader(root, registry, overrides, classes).read(definition);
}

bool readComponentResource(TComponent& root, const std::string& className,
                           const TClassRegistry& registry, const TSettingOverrides& overrides,
                           const TClassOverrides& classes) {
    std::optional<QByteArray> resource = findResource(className);
    if (!resource) {
        // Without a resource the flag decides between an exception and a plain false, which leaves
        // the window untouched.
        if (RequireDerivedFormResource)
            throw EResNotFound(formatMessage(
                "Form resource %s not found. For resourceless forms CreateNew constructor must "
                "be used. See the global variable RequireDerivedFormResource.",
                {className}));
        return false;
    }
    TObjectDefinition def =
        parseDefinition(std::string_view(resource->constData(), size_t(resource->size())));
    // Checked before reading starts, so a definition of another class changes nothing in the
    // window.
    if (!sameText(def.className, className))
        throw EReadError("Error reading window definition: it describes " + def.className +
                         ", not " + className);
    readComponent(root, def, registry, overrides, classes);
    return true;
}

} // namespace blobview
