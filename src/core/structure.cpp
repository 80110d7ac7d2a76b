// Nesting of forest rows and the JSON text of the Structure result records.
#include "core/structure.hpp"

#include <utility>

namespace tavrel::core {

ForestNode::ForestNode(const ForestNode& other)
    : row_id(other.row_id), item_id(other.item_id), item_type(other.item_type) {
    // Each copied node's children are made whole before any of them is filled in, so the
    // addresses kept for later stay valid.
    std::vector<std::pair<const ForestNode*, ForestNode*>> pending{{&other, this}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        to->children.reserve(from->children.size());
        for (const ForestNode& child : from->children)
            to->children.emplace_back(child.row_id, child.item_id, child.item_type);
        for (std::size_t i = 0; i < from->children.size(); ++i)
            pending.emplace_back(&from->children[i], &to->children[i]);
    }
}

ForestNode& ForestNode::operator=(const ForestNode& other) {
    if (this != &other) {
        ForestNode copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool operator==(const ForestNode& a, const ForestNode& b) {
    std::vector<std::pair<const ForestNode*, const ForestNode*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->row_id != y->row_id || x->item_id != y->item_id || x->item_type != y->item_type ||
            x->children.size() != y->children.size())
            return false;
        for (std::size_t i = 0; i < x->children.size(); ++i)
            pending.emplace_back(&x->children[i], &y->children[i]);
    }
    return true;
}

ForestNode::~ForestNode() {
    if (children.empty())
        return;
    // Every descendant is moved here before it goes, so each one dies with no children left.
    std::vector<ForestNode> pending = std::move(children);
    while (!pending.empty()) {
        ForestNode node = std::move(pending.back());
        pending.pop_back();
        for (ForestNode& child : node.children)
            pending.push_back(std::move(child));
        node.children.clear();
    }
}

std::vector<ForestNode> build_forest_tree(std::vector<ForestRow> rows) {
    std::vector<ForestNode> top;
    // The chain of rows that can still take children, deepest last. Only the last node's
    // children ever grow, so the pointers into the other lists stay valid.
    std::vector<std::pair<ForestNode*, std::uint64_t>> open;
    for (auto& row : rows) {
        while (!open.empty() && open.back().second >= row.depth)
            open.pop_back();
        std::vector<ForestNode>& siblings = open.empty() ? top : open.back().first->children;
        siblings.push_back(
            ForestNode{row.row_id, std::move(row.item_id), std::move(row.item_type), {}});
        open.emplace_back(&siblings.back(), row.depth);
    }
    return top;
}

} // namespace tavrel::core
