// CVnTree: the engine's trees (policy tree, content tree, extractor tree, result trees) as a flat
// list of nodes in pre-order (a node before its children, children in order). Each node holds its
// index (for a result tree: the index of the policy-tree node it answers; for the other trees: its
// own position), its parent's index (-1 for the root), its children's indices and a value.
//
// The value type is a pointer (CVnVariable*, CVnBase*, CVnResult*, CVnContentExtractor*); the tree
// does not own what it points to: the policy builder owns policy variables, the output owns results
// and the objects the engine found, the caller owns the objects it put into the input.
//
// Indexing with an index that is not below Size() writes "index error(size=N,i=I)" through glog
// at severity ERROR and yields no node (a null value).
//
// Threads: a tree is read by any number of threads at once; it is written only by the scan that
// fills it.
#ifndef VNDLP_COMMON_VNTREE_H_
#define VNDLP_COMMON_VNTREE_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Common/VnExport.h"

namespace vndlp::common {

// Writes the out-of-range diagnostic (one definition, in libvndlp.so, which links glog).
VNDLP_API void ReportTreeIndexError(uint64_t size, int64_t index);

template <class T>
struct CVnTreeNode {
  int m_iIndex = 0;              // policy index (result trees) or own index
  int m_iParent = -1;            // index of the parent node in this tree; -1 for the root
  std::vector<int> m_vChildren;  // indices of the children in this tree, in order
  T m_value{};
};

template <class T>
class CVnTree {
 public:
  using Node = CVnTreeNode<T>;

  size_t Size() const { return m_vNodes.size(); }
  bool Empty() const { return m_vNodes.empty(); }

  // The value at `i`, or null (and the glog diagnostic) when `i` is not below Size().
  T operator[](int64_t i) const {
    if (i < 0 || static_cast<uint64_t>(i) >= m_vNodes.size()) {
      ReportTreeIndexError(m_vNodes.size(), i);
      return T{};
    }
    return m_vNodes[static_cast<size_t>(i)].m_value;
  }

  // The node at `i`, or null (and the diagnostic) when out of range.
  const Node* GetNode(int64_t i) const {
    if (i < 0 || static_cast<uint64_t>(i) >= m_vNodes.size()) {
      ReportTreeIndexError(m_vNodes.size(), i);
      return nullptr;
    }
    return &m_vNodes[static_cast<size_t>(i)];
  }

  const std::vector<Node>& GetNodeList() const { return m_vNodes; }
  std::vector<Node>& GetNodeList() { return m_vNodes; }

  // Appends a node under `parent` (-1 for the root) and answers its position. `index` < 0 means
  // "the node's own position". REQUIRES: parent is -1 or an existing node.
  int AddNode(int parent, T value, int index = -1) {
    const int position = static_cast<int>(m_vNodes.size());
    Node node;
    node.m_iIndex = index < 0 ? position : index;
    node.m_iParent = parent;
    node.m_value = value;
    m_vNodes.push_back(std::move(node));
    if (parent >= 0) m_vNodes[static_cast<size_t>(parent)].m_vChildren.push_back(position);
    return position;
  }

  void Clear() { m_vNodes.clear(); }

 private:
  std::vector<Node> m_vNodes;
};

}  // namespace vndlp::common

#endif  // VNDLP_COMMON_VNTREE_H_
