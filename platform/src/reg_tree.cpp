/*
 * Holds a registry hive as a tree of Nodes, each owning its subkeys in a map ordered by NameLess,
 * so any case variant of a name finds the same node while the node keeps the spelling it was
 * created with. Every path operation walks the path one name at a time with forEachName, starting
 * at the root node, which a Tree holds from construction and keeps even after a move. Copies clone
 * the whole node tree, and equality compares names, values and subkeys recursively. visit walks
 * the same structure without recursion and rebuilds each stored path as it descends.
 */
#include "reg_tree.h"

namespace platform::reg {

struct Tree::Node {
    std::string name;  // as first created; empty for the root
    KeyData data;
    // Keyed by a copy of the child's stored name; because NameLess folds case, a find with any
    // case variant hits it, and siblings that differ only in case cannot coexist.
    std::map<std::string, std::unique_ptr<Node>, NameLess> children;

    // Depth is capped (kMaxKeyDepth), so the recursion is bounded.
    std::unique_ptr<Node> clone() const {
        auto copy = std::make_unique<Node>();
        copy->name = name;
        copy->data = data;
        // The source map is already in NameLess order, so hinting at the end places each copied
        // child without a search.
        for (const auto& [key, child] : children)
            copy->children.emplace_hint(copy->children.end(), key, child->clone());
        return copy;
    }

    bool sameAs(const Node& o) const {
        // Names compare case-sensitively here, so two trees whose keys differ only in stored case
        // are not equal; KeyData comparison also checks value order.
        if (name != o.name || !(data == o.data) || children.size() != o.children.size())
            return false;
        // Both maps use the same order and have the same size, so walking them in step pairs the
        // children by position; the recursive sameAs then checks each pair's names.
        for (auto a = children.begin(), b = o.children.begin(); a != children.end(); ++a, ++b) {
            if (!a->second->sameAs(*b->second))
                return false;
        }
        return true;
    }
};

namespace {

// Calls `step` with each name of a "\\"-separated path; stops early when it returns false.
template <typename Step>
bool forEachName(std::string_view path, Step&& step) {
    // An empty path never calls `step`, which is how "" reaches the root; a trailing backslash
    // adds no name, while a leading or doubled one passes an empty name.
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (!step(path.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool validKeyName(std::string_view name) {
    // Four bytes per character is the longest UTF-8 sequence, so anything over 1020 bytes is
    // rejected before the count.
    if (name.empty() || name.size() > kMaxKeyNameChars * 4)
        return false;
    size_t chars = 0;
    for (char c : name) {
        // Counts every byte that is not a continuation byte (10xxxxxx): "é", encoded C3 A9, counts
        // once.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++chars;
    }
    return chars <= kMaxKeyNameChars;
}

// The methods below dereference root_ without checking, so every constructor must leave a root in
// place.
Tree::Tree() : root_(std::make_unique<Node>()) {}
Tree::~Tree() = default;
Tree::Tree(const Tree& other) : root_(other.root_->clone()) {}
Tree& Tree::operator=(const Tree& other) {
    if (this != &other)
        root_ = other.root_->clone();
    return *this;
}
// A moved-from tree is left as an empty one, never without a root.
Tree::Tree(Tree&& other) : Tree() {
    // The delegated constructor built an empty root, and the swap hands it to `other`.
    root_.swap(other.root_);
}
Tree& Tree::operator=(Tree&& other) noexcept {
    if (this != &other)
        root_.swap(other.root_);
    return *this;
}

const Tree::Node* Tree::findNode(std::string_view path) const {
    // An empty path visits no name, so the root itself is returned.
    const Node* node = root_.get();
    bool found = forEachName(path, [&](std::string_view name) {
        auto it = node->children.find(name);
        if (it == node->children.end())
            return false;
        node = it->second.get();
        return true;
    });
    return found ? node : nullptr;
}

const KeyData* Tree::find(std::string_view path) const {
    const Node* node = findNode(path);
    return node ? &node->data : nullptr;
}

KeyData* Tree::find(std::string_view path) {
    return const_cast<KeyData*>(static_cast<const Tree*>(this)->find(path));
}

bool Tree::storedPath(std::string_view path, std::string* stored) const {
    std::string out;
    const Node* node = root_.get();
    // Builds the answer from the stored names, not from `path`: asking for "software\app" when
    // "SOFTWARE\App" exists returns "SOFTWARE\App"; `stored` is left untouched when a name is
    // missing.
    bool found = forEachName(path, [&](std::string_view name) {
        auto it = node->children.find(name);
        if (it == node->children.end())
            return false;
        node = it->second.get();
        if (!out.empty())
            out.push_back('\\');
        out.append(node->name);
        return true;
    });
    if (found)
        *stored = std::move(out);
    return found;
}

KeyData& Tree::create(std::string_view path, bool* created, std::string* stored) {
    Node* node = root_.get();
    bool isNew = false;
    if (stored)
        stored->clear();
    // The walk never stops early; isNew is overwritten at every level, so it ends up describing
    // only the last key. Creating "A\B" with A missing gives true, and with both present gives
    // false.
    forEachName(path, [&](std::string_view name) {
        auto it = node->children.find(name);
        if (it == node->children.end()) {
            auto child = std::make_unique<Node>();
            child->name.assign(name);
            // The name as spelled in this call becomes the stored case for all later lookups.
            it = node->children.emplace_hint(it, child->name, std::move(child));
            isNew = true;
        } else {
            isNew = false;
        }
        node = it->second.get();
        if (stored) {
            if (!stored->empty())
                stored->push_back('\\');
            stored->append(node->name);
        }
        return true;
    });
    if (created)
        *created = isNew;
    return node->data;
}

bool Tree::erase(std::string_view path) {
    // "A\B\C" splits into parent "A\B" and name "C"; "C" alone has the root as parent. An empty
    // path or a trailing backslash gives an empty name, so the root cannot be erased.
    size_t slash = path.rfind('\\');
    std::string_view parentPath = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return false;
    // findNode is a const member; the node it returns belongs to this non-const tree.
    Node* parent = const_cast<Node*>(findNode(parentPath));
    if (parent == nullptr)
        return false;
    auto it = parent->children.find(name);
    if (it == parent->children.end())
        return false;
    // Destroying the owning unique_ptr frees the whole subtree below it.
    parent->children.erase(it);
    return true;
}

std::vector<std::string_view> Tree::children(std::string_view path) const {
    std::vector<std::string_view> names;
    if (const Node* node = findNode(path)) {
        names.reserve(node->children.size());
        // The views point into the nodes' stored names and stay valid only while those keys exist.
        for (const auto& entry : node->children) names.push_back(entry.second->name);
    }
    return names;
}

void Tree::visit(Visitor visitor, void* context) const {
    // Iterative walk: one frame per level, the path grown and cut back as it goes.
    struct Frame {
        const Node* node;
        decltype(Node::children)::const_iterator next;
        size_t pathSize;
    };
    std::string path;
    std::vector<Frame> stack;
    // The root is reported first, with the empty path.
    visitor(context, path, root_->data, !root_->children.empty());
    stack.push_back(Frame{root_.get(), root_->children.begin(), 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        // Once a node's children are used up, the path is cut back to its length before that
        // node's name was added.
        if (top.next == top.node->children.end()) {
            path.resize(top.pathSize);
            stack.pop_back();
            continue;
        }
        // The iterator is advanced before the push because push_back may reallocate the stack and
        // invalidate `top`, which is not used afterwards.
        const Node* child = (top.next++)->second.get();
        // With path "A" (size 1) and child "B", path becomes "A\B" and the child's frame records 1
        // so that "A" can be restored.
        size_t before = path.size();
        if (!path.empty())
            path.push_back('\\');
        path.append(child->name);
        visitor(context, path, child->data, !child->children.empty());
        stack.push_back(Frame{child, child->children.begin(), before});
    }
}

bool Tree::operator==(const Tree& o) const {
    return root_->sameAs(*o.root_);
}

}  // namespace platform::reg
