// Singly linked list of the window toolkit: elements carry the link, the manager holds
// head, tail and count. The manager owns nothing.
#pragma once

#include <cstdint>

class VLinkedListItem {
  public:
    virtual ~VLinkedListItem() = default;
    VLinkedListItem* next() const { return m_next; }

  private:
    friend class VLinkedListManager;
    VLinkedListItem* m_next = nullptr;
};

class VLinkedListManager {
  public:
    void append(VLinkedListItem* item);
    // False when the item is not in the list.
    bool remove(VLinkedListItem* item);
    bool contains(const VLinkedListItem* item) const;
    VLinkedListItem* first() const { return m_first; }
    VLinkedListItem* last() const { return m_last; }
    uint32_t count() const { return m_count; }

  private:
    VLinkedListItem* m_first = nullptr;
    VLinkedListItem* m_last = nullptr;
    uint32_t m_count = 0;
};
