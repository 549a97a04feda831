#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace blobview {

/// A list addressed by position in which reaching, inserting and removing at any position each
/// take O(log n): a tree balanced by random priorities (a treap), each node knowing the size of
/// its subtree, so a position is found by walking down from the root. Holding a million records,
/// deleting the first one or inserting before it costs as little as at the end.
template <class T> class TRecordList {
public:
    TRecordList() = default;
    TRecordList(const TRecordList&) = delete;
    TRecordList& operator=(const TRecordList&) = delete;
    ~TRecordList() { clear(); }

    std::size_t size() const { return sizeOf(root_.get()); }
    bool empty() const { return !root_; }

    /// The element at `index` (0-based, below size()).
    T& operator[](std::size_t index) { return nodeAt(index)->value; }
    const T& operator[](std::size_t index) const { return nodeAt(index)->value; }

    /// Places `value` so that it becomes the element at `index` (at most size()).
    void insert(std::size_t index, T value) {
        auto node = std::make_unique<Node>(std::move(value), nextPriority());
        auto [left, right] = split(std::move(root_), index);
        root_ = merge(merge(std::move(left), std::move(node)), std::move(right));
    }

    /// Places `value` after the last element: down the right edge only, with no split or merge,
    /// since that is how every fetched record arrives.
    void push_back(T value) {
        auto node = std::make_unique<Node>(std::move(value), nextPriority());
        std::unique_ptr<Node>* link = &root_;
        while (*link && (*link)->priority > node->priority) {
            ++(*link)->size;
            link = &(*link)->right;
        }
        node->left = std::move(*link);
        resize(*node);
        *link = std::move(node);
    }

    /// Removes the element at `index` (below size()).
    void erase(std::size_t index) {
        std::unique_ptr<Node>* link = &root_;
        for (;;) {
            Node& node = **link;
            --node.size;
            const std::size_t leftSize = sizeOf(node.left.get());
            if (index < leftSize) {
                link = &node.left;
            } else if (index == leftSize) {
                *link = merge(std::move(node.left), std::move(node.right));
                return;
            } else {
                index -= leftSize + 1;
                link = &node.right;
            }
        }
    }

    /// Removes every element. Iterative, so the depth of the tree never matters here.
    void clear() {
        std::unique_ptr<Node> pending = std::move(root_);
        while (pending) {
            // Rotate the left subtree up until there is none, then drop the node.
            if (pending->left) {
                std::unique_ptr<Node> left = std::move(pending->left);
                pending->left = std::move(left->right);
                left->right = std::move(pending);
                pending = std::move(left);
            } else {
                pending = std::move(pending->right);
            }
        }
    }

    /// Calls `visit` with every element, in list order.
    template <class Visit> void forEach(Visit&& visit) const { walk(root_.get(), visit); }

private:
    struct Node {
        Node(T v, std::uint32_t p) : value(std::move(v)), priority(p) {}
        T value;
        std::uint32_t priority;
        std::size_t size = 1;
        std::unique_ptr<Node> left;
        std::unique_ptr<Node> right;
    };

    static std::size_t sizeOf(const Node* node) { return node ? node->size : 0; }
    static void resize(Node& node) {
        node.size = 1 + sizeOf(node.left.get()) + sizeOf(node.right.get());
    }

    Node* nodeAt(std::size_t index) const {
        Node* node = root_.get();
        for (;;) {
            const std::size_t leftSize = sizeOf(node->left.get());
            if (index < leftSize) {
                node = node->left.get();
            } else if (index == leftSize) {
                return node;
            } else {
                index -= leftSize + 1;
                node = node->right.get();
            }
        }
    }

    /// The first `count` elements and the rest.
    static std::pair<std::unique_ptr<Node>, std::unique_ptr<Node>> split(std::unique_ptr<Node> node,
                                                                         std::size_t count) {
        if (!node)
            return {};
        const std::size_t leftSize = sizeOf(node->left.get());
        if (count <= leftSize) {
            auto [left, right] = split(std::move(node->left), count);
            node->left = std::move(right);
            resize(*node);
            return {std::move(left), std::move(node)};
        }
        auto [left, right] = split(std::move(node->right), count - leftSize - 1);
        node->right = std::move(left);
        resize(*node);
        return {std::move(node), std::move(right)};
    }

    /// Every element of `a`, then every element of `b`.
    static std::unique_ptr<Node> merge(std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
        if (!a)
            return b;
        if (!b)
            return a;
        if (a->priority > b->priority) {
            a->right = merge(std::move(a->right), std::move(b));
            resize(*a);
            return a;
        }
        b->left = merge(std::move(a), std::move(b->left));
        resize(*b);
        return b;
    }

    template <class Visit> static void walk(const Node* node, Visit& visit) {
        while (node) {
            walk(node->left.get(), visit);
            visit(node->value);
            node = node->right.get();
        }
    }

    std::uint32_t nextPriority() {
        // xorshift32: deterministic, so a run can be repeated exactly.
        seed_ ^= seed_ << 13;
        seed_ ^= seed_ >> 17;
        seed_ ^= seed_ << 5;
        return seed_;
    }

    std::unique_ptr<Node> root_;
    std::uint32_t seed_ = 2463534242u;
};

} // namespace blobview
