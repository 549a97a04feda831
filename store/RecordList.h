#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace blobview {

/// A list addressed by position in which reaching, inserting and removing at any position each
/// take O(log n), plus moving at most a run's elements within it: a tree balanced by random
/// priorities (a treap) whose nodes hold runs of neighbouring elements, each node knowing how
/// many elements its subtree holds, so a position is found by walking down from the root.
/// Holding a million records, deleting the first one or inserting before it costs as little as
/// at the end.
///
/// Elements arrive at the end one by one (every fetched record): they gather in a run outside
/// the tree, which joins the tree whole once it is full, so appending costs one move into a
/// buffer and, once a run, one walk down the tree's right edge.
template <class T> class TRecordList {
public:
    TRecordList() { tail_.reserve(kRun); }
    TRecordList(const TRecordList&) = delete;
    TRecordList& operator=(const TRecordList&) = delete;
    ~TRecordList() { clear(); }

    std::size_t size() const { return sizeOf(root_.get()) + tail_.size(); }
    bool empty() const { return !root_ && tail_.empty(); }

    /// The element at `index` (0-based, below size()). Valid until the list next changes.
    T& operator[](std::size_t index) {
        return const_cast<T&>(static_cast<const TRecordList&>(*this)[index]);
    }
    const T& operator[](std::size_t index) const {
        const std::size_t inTree = sizeOf(root_.get());
        if (index >= inTree)
            return tail_[index - inTree];
        std::size_t start = 0;
        const Node& node = *find<false>(root_.get(), index, start);
        return node.items[index - start];
    }

    /// Places `value` so that it becomes the element at `index` (at most size()).
    void insert(std::size_t index, T value) {
        const std::size_t inTree = sizeOf(root_.get());
        if (index >= inTree) {
            tail_.insert(tail_.begin() + std::ptrdiff_t(index - inTree), std::move(value));
            if (tail_.size() > kRun)
                flushTail();
            return;
        }
        std::size_t start = 0;
        Node& node = *find<true>(root_.get(), index, start);
        node.items.insert(node.items.begin() + std::ptrdiff_t(index - start), std::move(value));
        if (node.items.size() > 2 * kRun)
            splitNode(start);
    }

    /// Places `value` after the last element; the element placed, valid until the list next
    /// changes.
    T& push_back(T value) { return emplace_back(std::move(value)); }
    /// Makes an element from `args` after the last one, in its place.
    template <class... Args> T& emplace_back(Args&&... args) {
        if (tail_.size() >= kRun)
            flushTail();
        return tail_.emplace_back(std::forward<Args>(args)...);
    }

    /// Removes the last element (of a list that is not empty).
    void pop_back() { erase(size() - 1); }

    /// Removes the element at `index` (below size()).
    void erase(std::size_t index) {
        const std::size_t inTree = sizeOf(root_.get());
        if (index >= inTree) {
            tail_.erase(tail_.begin() + std::ptrdiff_t(index - inTree));
            return;
        }
        std::unique_ptr<Node>* link = &root_;
        for (;;) {
            Node& node = **link;
            --node.size;
            const std::size_t leftSize = sizeOf(node.left.get());
            const std::size_t own = node.items.size();
            if (index < leftSize) {
                link = &node.left;
            } else if (index < leftSize + own) {
                node.items.erase(node.items.begin() + std::ptrdiff_t(index - leftSize));
                if (node.items.empty())
                    *link = merge(std::move(node.left), std::move(node.right));
                return;
            } else {
                index -= leftSize + own;
                link = &node.right;
            }
        }
    }

    /// Removes every element. Iterative, so the depth of the tree never matters here.
    void clear() {
        tail_.clear();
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
    template <class Visit> void forEach(Visit&& visit) const {
        walk(root_.get(), visit);
        for (const T& value : tail_)
            visit(value);
    }

private:
    /// Elements in a run as it joins the tree; a run grown to twice this by inserts is split.
    static constexpr std::size_t kRun = 64;

    struct Node {
        Node(std::vector<T> run, std::uint32_t p) : items(std::move(run)), priority(p) {
            size = items.size();
        }
        std::vector<T> items; ///< never empty while in the tree
        std::uint32_t priority;
        std::size_t size; ///< elements in this subtree
        std::unique_ptr<Node> left;
        std::unique_ptr<Node> right;
    };

    static std::size_t sizeOf(const Node* node) { return node ? node->size : 0; }
    static void resize(Node& node) {
        node.size = node.items.size() + sizeOf(node.left.get()) + sizeOf(node.right.get());
    }

    /// The node holding element `index` (below the tree's size), below `node`; `start` becomes
    /// the index of its first element. With `Grow`, every node on the way counts one more.
    template <bool Grow, class N> static N* find(N* node, std::size_t index, std::size_t& start) {
        start = 0;
        for (;;) {
            if constexpr (Grow)
                ++node->size;
            const std::size_t leftSize = sizeOf(node->left.get());
            if (index < start + leftSize) {
                node = node->left.get();
            } else if (index < start + leftSize + node->items.size()) {
                start += leftSize;
                return node;
            } else {
                start += leftSize + node->items.size();
                node = node->right.get();
            }
        }
    }

    /// The run outside the tree joins it at its right edge, down the right edge only.
    void flushTail() {
        std::vector<T> run;
        run.reserve(kRun);
        std::swap(run, tail_);
        auto node = std::make_unique<Node>(std::move(run), nextPriority());
        const std::size_t count = node->items.size();
        std::unique_ptr<Node>* link = &root_;
        while (*link && (*link)->priority > node->priority) {
            (*link)->size += count;
            link = &(*link)->right;
        }
        node->left = std::move(*link);
        resize(*node);
        *link = std::move(node);
    }

    /// The node whose first element is at `start` gives the second half of its run to a new
    /// node that follows it.
    void splitNode(std::size_t start) {
        auto [before, rest] = split(std::move(root_), start);
        auto [node, after] = split(std::move(rest), 1); // that node alone
        std::vector<T>& run = node->items;
        const auto half = run.begin() + std::ptrdiff_t(run.size() / 2);
        auto next = std::make_unique<Node>(
            std::vector<T>(std::make_move_iterator(half), std::make_move_iterator(run.end())),
            nextPriority());
        run.erase(half, run.end());
        resize(*node);
        root_ = merge(merge(std::move(before), merge(std::move(node), std::move(next))),
                      std::move(after));
    }

    /// The nodes whose first element comes before element `count`, and the rest.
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
        const std::size_t through = leftSize + node->items.size();
        auto [left, right] = split(std::move(node->right), count - std::min(count, through));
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
            for (const T& value : node->items)
                visit(value);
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
    std::vector<T> tail_; ///< the last elements, not yet in the tree (at most a run)
    std::uint32_t seed_ = 2463534242u;
};

} // namespace blobview
