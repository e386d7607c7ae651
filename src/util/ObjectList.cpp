#include "util/ObjectList.h"

ObjectList::~ObjectList() { RemoveAll(); }

int32_t ObjectList::Add(void* newItem) {
  auto* node = new ObjectList;
  node->item = newItem;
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

void ObjectList::Remove(ObjectList* node) {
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

ObjectList* ObjectList::Find(const void* wanted) const {
  for (ObjectList* node = head; node != nullptr; node = node->next) {
    if (node->item == wanted) return node;
  }
  return nullptr;
}

void ObjectList::RemoveAll() {
  if (count == 0) return;
  for (ObjectList* node = head; node != nullptr;) {
    ObjectList* following = node->next;
    --count;
    delete node;
    node = following;
  }
  head = nullptr;
  tail = nullptr;
  count = 0;
}
