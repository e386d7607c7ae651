// The one container of the server: a doubly linked list whose nodes are themselves ObjectLists,
// each holding one Item. A node owns its item as the Item type says (a std::shared_ptr holds a
// reference until its node is freed). It takes no lock; its users guard a shared list.
#pragma once

#include <cstdint>
#include <utility>

template <class Item>
class ObjectList {
 public:
  ObjectList() = default;
  ~ObjectList() { RemoveAll(); }
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;

  // Appends item at the tail in a new node; returns the new count.
  int32_t Add(Item newItem) {
    auto* node = new ObjectList;
    node->item = std::move(newItem);
    node->serial = nextSerial++;
    node->prev = tail;
    if (tail == nullptr) {
      head = node;
    } else {
      tail->next = node;
    }
    tail = node;
    return ++count;
  }

  // Unlinks and frees node, which must belong to this list; null does nothing.
  void Remove(ObjectList* node) {
    if (node == nullptr) return;
    --count;
    if (count == 0) {
      head = nullptr;
      tail = nullptr;
    } else if (node->prev != nullptr) {
      node->prev->next = node->next;
      if (node->next != nullptr) {
        node->next->prev = node->prev;
      } else {
        tail = node->prev;
      }
    } else {
      head = node->next;
      if (head != nullptr) head->prev = nullptr;
    }
    delete node;
  }

  // The first node from the head whose item is `wanted`, or null.
  ObjectList* Find(const Item& wanted) const {
    for (ObjectList* node = head; node != nullptr; node = node->next) {
      if (node->item == wanted) return node;
    }
    return nullptr;
  }

  // Frees every node; nextSerial keeps its value.
  void RemoveAll() {
    for (ObjectList* node = head; node != nullptr;) {
      ObjectList* following = node->next;
      delete node;
      node = following;
    }
    head = nullptr;
    tail = nullptr;
    count = 0;
  }

  int32_t count = 0;
  int32_t nextSerial = 1;
  int32_t serial = 0;
  Item item{};
  ObjectList* head = nullptr;
  ObjectList* tail = nullptr;
  ObjectList* prev = nullptr;
  ObjectList* next = nullptr;
};
