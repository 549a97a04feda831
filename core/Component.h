#pragma once

#include <functional>
#include <string>
#include <vector>

namespace blobview {

class TComponent;

/// An event handler bound by name in a window definition (`OnDblClick` = `DBImage1DblClick`).
using TNotifyEvent = std::function<void(TComponent* sender)>;

/// A named object with an owner. The owner destroys what it owns, last-created first.
/// While a window definition is read, every component carries the loading mark; its
/// post-load step (`loaded`) drops the mark and applies what was only remembered.
class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    virtual ~TComponent();

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    TComponent* owner() const { return owner_; }
    const std::vector<TComponent*>& components() const { return components_; }
    TComponent* findComponent(const std::string& name) const;

    bool loading() const { return loading_; }
    void setLoading() { loading_ = true; }

    /// The post-load step: drops the loading mark. Overrides call this first, then apply
    /// their remembered activation values.
    virtual void loaded() { loading_ = false; }

    /// Places a component read from a definition on its parent (controls go onto the
    /// window); components that are not controls ignore it.
    virtual void setParentComponent(TComponent* parent) { (void)parent; }

    /// The window's published component fields and handlers. Only a window has any.
    virtual bool setPublishedField(const std::string& name, TComponent* component);
    virtual TNotifyEvent findPublishedHandler(const std::string& name);

protected:
    /// Destroys the owned components, last-created first. Called by the destructor; a
    /// class that must tear down in a particular order calls it earlier.
    void destroyComponents();

private:
    void insertComponent(TComponent* component);
    void removeComponent(TComponent* component);

    std::string name_;
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    bool loading_ = false;
};

} // namespace blobview
