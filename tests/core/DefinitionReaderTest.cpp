/*
 * Builds small component trees from definition text and checks the order of every step through one
 * shared log. registryFor supplies the classes, whose setters, factory and loaded methods append
 * to that log, as do the destructors of the parts. readComponent fills a root the test has made
 * itself, creates its children, sets references after the last child and then runs the post-load
 * steps. The log is held by reference throughout, so each test declares it before the registry and
 * the root, and it is destroyed after them.
 */
#include "core/DefinitionReader.h"

#include "core/Errors.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace blobview;

namespace {

// Every step a component takes is written to one log, so order can be checked.
using Log = std::vector<std::string>;

// A component that reports what happens to it. It needs an owner, because loaded walks the owner's
// component list.
class TPart : public TComponent {
public:
    TPart(TComponent* owner, Log& log) : TComponent(owner), log_(log) {}
    ~TPart() override { log_.push_back("destroy " + name()); }

    void loaded() override {
        // The base call drops this part's own loading mark. It has to come before the marks are
        // gathered, or the part would show itself as still loading.
        TComponent::loaded();
        std::string marks;
        // One character for each component of the owner, in the owner's order: when First is
        // loaded, Second and Third are still loading, which gives "-LL".
        for (TComponent* c : owner()->components())
            marks += c->loading() ? "L" : "-";
        log_.push_back("loaded " + name() + " " + marks + (active_ ? " activate" : ""));
    }

    void setPartner(TPart* part) {
        partner = part;
        // Reads the partner's name, so the reference must already be resolved and not null.
        log_.push_back(name() + " Partner=" + part->name());
    }

    Log& log_;
    bool active_ = false;
    TPart* partner = nullptr;
    TNotifyEvent onPing;
};

class TRoot : public TComponent {
public:
    explicit TRoot(Log& log) : log_(log) {}
    // Destroys the parts while this object is still a whole TRoot, before its own members and base
    // go.
    ~TRoot() override { destroyComponents(); }

    void loaded() override {
        TComponent::loaded();
        log_.push_back("loaded root");
    }
    // Takes only the child called First and answers false for the others, which does not stop the
    // reading: Second and Third are built all the same.
    bool setPublishedField(const std::string& name, TComponent* c) override {
        if (name == "First") {
            // The cast is not checked, so a definition has to give the name First to a TPart.
            first = static_cast<TPart*>(c);
            return true;
        }
        return false;
    }
    // An empty event means the name is unknown, which the reader reports as a handler not found.
    // The one returned for FirstPing captures this root and must not be called after it is gone.
    TNotifyEvent findPublishedHandler(const std::string& name) override {
        if (name == "FirstPing")
            return [this](TComponent* sender) { log_.push_back("ping from " + sender->name()); };
        return {};
    }

    Log& log_;
    TPart* first = nullptr;
    std::string caption;
};

TClassRegistry registryFor(Log& log) {
    TClassRegistry registry;
    // TRoot gets no create function, since the tests construct the root and hand it to
    // readComponent.
    TClassInfo root;
    root.className = "TRoot";
    root.value("Caption", [&log](TComponent& c, const TValue& v) {
        as<TRoot>(c).caption = v.asString();
        log.push_back("root Caption");
    });
    registry.add(root);

    TClassInfo part;
    part.className = "TPart";
    part.create = [&log](TComponent* owner) {
        auto* p = new TPart(owner, log);
        log.push_back("create");
        return p;
    };
    // While loading, the value is only stored and logged as remembered; loaded then adds
    // "activate" for a part whose flag is set.
    part.value("Active",
               [&log](TComponent& c, const TValue& v) {
                   auto& p = as<TPart>(c);
                   p.active_ = v.asBoolean();
                   log.push_back(p.name() + " Active" + (p.loading() ? " (remembered)" : ""));
               })
        .reference("Partner", "TPart", &TPart::setPartner)
        .event("OnPing", [](TComponent& c, TNotifyEvent e) { as<TPart>(c).onPing = std::move(e); })
        .value("Label", [&log](TComponent& c, const TValue& v) {
            log.push_back(c.name() + " Label=" + v.asString());
        });
    registry.add(part);

    // A plain component that is no TPart, used as the wrong target of a Partner reference.
    TClassInfo other;
    other.className = "TOther";
    other.create = [](TComponent* owner) { return new TComponent(owner); };
    registry.add(other);
    return registry;
}

// First points forward to Second and Second back to First. Partner is the first setting of one and
// the last of the other, so the log shows that its place in the text does not matter.
const char* const kDefinition = R"(
Root1: TRoot {
  Caption = "hello"
  First: TPart {
    Partner = Second
    Active = True
    OnPing = FirstPing
    Label = "one"
  }
  Second: TPart {
    Label = "two"
    Partner = First
  }
  Third: TPart {
    Active = True
  }
})";

} // namespace

TEST(DefinitionReader, BuildsInStoredOrderSetsReferencesLateAndActivatesInOrder) {
    Log log;
    TClassRegistry registry = registryFor(log);
    {
        TRoot root(log);
        readComponent(root, parseDefinition(kDefinition), registry);

        EXPECT_EQ(root.name(), "Root1");
        EXPECT_EQ(root.caption, "hello");
        ASSERT_NE(root.first, nullptr); // the published field was set
        EXPECT_EQ(root.first->name(), "First");
        ASSERT_NE(root.first->partner, nullptr); // forward reference resolved
        EXPECT_EQ(root.first->partner->name(), "Second");
        // Calls the handler bound by OnPing = FirstPing, which adds the "ping from First" line.
        root.first->onPing(root.first);
    }
    // The inner block has ended, so the root is gone and the destroy lines are in the log. Binding
    // OnPing and setting the published field add no lines.
    Log expected = {
        "root Caption",
        "create",
        "First Active (remembered)",
        "First Label=one",
        "create",
        "Second Label=two",
        "create",
        "Third Active (remembered)",
        // references only after the last component was read, in the order they were met
        "First Partner=Second",
        "Second Partner=First",
        // post-load steps: root first, then each component drops its own mark first
        "loaded root",
        "loaded First -LL activate",
        "loaded Second --L",
        "loaded Third --- activate",
        "ping from First",
        // an owner destroys what it owns, last-created first
        "destroy Third",
        "destroy Second",
        "destroy First",
    };
    EXPECT_EQ(log, expected);
}

TEST(DefinitionReader, RefusesWhatItCannotBuild) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    } cases[] = {
        {"unknown class", "R: TRoot { X: TNothing { } }", "Class \"TNothing\" not found"},
        {"unknown setting", "R: TRoot { X: TPart { Colour = 1 } }",
         "Unknown setting \"Colour\" of class TPart"},
        {"unknown root setting", "R: TRoot { Width = 3 }", "Unknown setting \"Width\""},
        {"missing handler", "R: TRoot { X: TPart { OnPing = Nowhere } }",
         "Handler \"Nowhere\" not found"},
        {"unresolved reference", "R: TRoot { X: TPart { Partner = Ghost } }",
         "Unresolved reference to \"Ghost\""},
        {"wrong value form", "R: TRoot { X: TPart { Active = 1 } }", "Active: Invalid property"},
        {"duplicate name", "R: TRoot { X: TPart { } X: TPart { } }", "already exists"},
        // A reference is checked for the class its setting needs once the whole definition
        // was read; the error names the setting's line, as every reading error does.
        {"reference to another class", "R: TRoot {\n  X: TPart {\n    Partner = R\n  }\n}",
         "Error reading R, line 3: Partner: \"R\" is not a TPart"},
        {"forward reference to another class",
         "R: TRoot {\n  X: TPart {\n    Partner = Y\n  }\n  Y: TOther { }\n}",
         "Error reading R, line 3: Partner: \"Y\" is not a TPart"},
        {"unresolved reference's line",
         "R: TRoot {\n  X: TPart {\n    Label = \"x\"\n    Partner = Ghost\n  }\n}",
         "Error reading R, line 4: Unresolved reference to \"Ghost\""},
    };
    // Each case gets its own log, registry and root, because a read that fails part way may
    // already have created parts.
    for (const Case& c : cases) {
        Log log;
        TClassRegistry registry = registryFor(log);
        TRoot root(log);
        try {
            readComponent(root, parseDefinition(c.text), registry);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EReadError& e) {
            EXPECT_NE(e.message().find(c.expected), std::string::npos)
                << c.name << " gave: " << e.message();
        }
    }
}

TEST(DefinitionReader, OverridesReplaceAStoredSettingInPlace) {
    Log log;
    TClassRegistry registry = registryFor(log);
    TRoot root(log);
    TValue replacement;
    // The type is set by hand along with the text, because asString refuses a value of another
    // form.
    replacement.type = TValue::Type::String;
    replacement.text = "replaced";
    // The key is the component's name, a dot and the setting's name, so this addresses the Label
    // of Second, stored as "two".
    readComponent(root, parseDefinition(kDefinition), registry, {{"Second.Label", replacement}});
    EXPECT_NE(std::find(log.begin(), log.end(), "Second Label=replaced"), log.end());
    // The stored value must not reach the setter at all, not even before the replacement does.
    EXPECT_EQ(std::find(log.begin(), log.end(), "Second Label=two"), log.end());
}

TEST(DefinitionReader, MissingResourceFollowsTheSwitch) {
    Log log;
    TClassRegistry registry = registryFor(log);
    TRoot root(log);
    // With the switch off a missing resource is no error: the call just returns false. With it on,
    // the same call throws.
    RequireDerivedFormResource = false;
    EXPECT_FALSE(readComponentResource(root, "TNoSuchWindow", registry));
    RequireDerivedFormResource = true;
    try {
        readComponentResource(root, "TNoSuchWindow", registry);
        ADD_FAILURE() << "no error";
    } catch (const EResNotFound& e) {
        EXPECT_EQ(e.message(), "Form resource TNoSuchWindow not found. For resourceless forms "
                               "CreateNew constructor must be used. See the global variable "
                               "RequireDerivedFormResource.");
    }
    // The switch is global and outlives this test, so it is turned off again for whatever runs
    // next.
    RequireDerivedFormResource = false;
}
