// The one container of the server: a doubly linked list of plain pointers it neither owns nor reads.
// Every node is itself an ObjectList. It takes no lock; its users guard a shared list.
#pragma once

#include <cstdint>

class ObjectList {
 public:
  ObjectList() = default;
  ~ObjectList();
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;

  // Appends item at the tail in a new node; returns the new count.
  int32_t Add(void* item);
  // Unlinks and frees node, which must belong to this list; null does nothing.
  void Remove(ObjectList* node);
  // The first node from the head whose item is `item`, or null.
  ObjectList* Find(const void* item) const;
  // Frees every node; nextSerial keeps its value.
  void RemoveAll();

  int32_t count = 0;
  int32_t nextSerial = 1;
  int32_t serial = 0;
  void* item = nullptr;
  ObjectList* head = nullptr;
  ObjectList* tail = nullptr;
  ObjectList* prev = nullptr;
  ObjectList* next = nullptr;
};
