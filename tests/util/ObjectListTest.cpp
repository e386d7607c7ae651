// ObjectList: order and serials, links after every kind of removal, Find, RemoveAll, the freeing
// of nodes together with their own lists (AddressSanitizer reports any leak), and the references
// that a list of shared pointers holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "util/ObjectList.h"

namespace {

// The lists of these tests hold plain pointers.
using PointerList = ObjectList<void*>;

// Items are never dereferenced or freed by the list, so made-up addresses do: a list that read
// or deleted one would crash.
void* Item(int n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n) * 0x1000); }

struct Entry {
  void* item;
  int32_t serial;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& entry, std::ostream* out) {
  *out << "{" << entry.item << ", " << entry.serial << "}";
}

// Walks the list from head along next, checking every link and the count on the way.
std::vector<Entry> Walk(const PointerList& list) {
  std::vector<Entry> entries;
  const PointerList* previous = nullptr;
  for (const PointerList* node = list.head; node != nullptr; node = node->next) {
    EXPECT_EQ(node->prev, previous) << "prev of the node with serial " << node->serial;
    if (previous != nullptr) {
      EXPECT_LT(previous->serial, node->serial);
    }
    entries.push_back({node->item, node->serial});
    previous = node;
    if (entries.size() > 1000) {
      ADD_FAILURE() << "the next links run in a circle";
      break;
    }
  }
  EXPECT_EQ(list.tail, previous);
  EXPECT_EQ(list.count, static_cast<int32_t>(entries.size()));
  EXPECT_EQ(list.head == nullptr, list.tail == nullptr);
  return entries;
}

PointerList* NodeOf(const PointerList& list, void* item) {
  PointerList* node = list.Find(item);
  EXPECT_NE(node, nullptr);
  return node;
}

}  // namespace

TEST(ObjectListTest, NewListIsEmptyAndFirstAddMakesTheOnlyNode) {
  PointerList list;
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.nextSerial, 1);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.Find(Item(1)), nullptr);

  EXPECT_EQ(list.Add(Item(1)), 1);
  ASSERT_NE(list.head, nullptr);
  EXPECT_EQ(list.head, list.tail);
  EXPECT_EQ(list.head->prev, nullptr);
  EXPECT_EQ(list.head->next, nullptr);
  EXPECT_EQ(list.head->serial, 1);
  EXPECT_EQ(list.head->item, Item(1));
  EXPECT_EQ(list.nextSerial, 2);
}

TEST(ObjectListTest, AddAppendsInOrderWithRisingSerials) {
  PointerList list;
  EXPECT_EQ(list.Add(Item(1)), 1);
  EXPECT_EQ(list.Add(Item(2)), 2);
  EXPECT_EQ(list.Add(Item(3)), 3);
  EXPECT_EQ(Walk(list), (std::vector<Entry>{{Item(1), 1}, {Item(2), 2}, {Item(3), 3}}));
}

struct RemovalCase {
  const char* name;
  int removed;  // item number taken out of 1, 2, 3
  std::vector<Entry> left;
};

void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.name; }

class ObjectListRemovalTest : public testing::TestWithParam<RemovalCase> {};

TEST_P(ObjectListRemovalTest, RelinksNeighboursAndNeverReusesASerial) {
  const RemovalCase& c = GetParam();
  PointerList list;
  for (int n = 1; n <= 3; ++n) list.Add(Item(n));

  list.Remove(NodeOf(list, Item(c.removed)));
  EXPECT_EQ(Walk(list), c.left);
  EXPECT_EQ(list.Find(Item(c.removed)), nullptr);

  EXPECT_EQ(list.Add(Item(c.removed)), 3);
  std::vector<Entry> expected = c.left;
  expected.push_back({Item(c.removed), 4});
  EXPECT_EQ(Walk(list), expected);
}

INSTANTIATE_TEST_SUITE_P(HeadMiddleTail, ObjectListRemovalTest,
                         testing::Values(RemovalCase{"Head", 1, {{Item(2), 2}, {Item(3), 3}}},
                                         RemovalCase{"Middle", 2, {{Item(1), 1}, {Item(3), 3}}},
                                         RemovalCase{"Tail", 3, {{Item(1), 1}, {Item(2), 2}}}),
                         [](const testing::TestParamInfo<RemovalCase>& test) {
                           return std::string(test.param.name);
                         });

TEST(ObjectListTest, RemovingTheOnlyNodeEmptiesTheListAndTheNextAddStartsItAgain) {
  PointerList list;
  list.Add(Item(1));
  list.Remove(list.head);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);

  EXPECT_EQ(list.Add(Item(2)), 1);
  EXPECT_EQ(Walk(list), (std::vector<Entry>{{Item(2), 2}}));
}

TEST(ObjectListTest, RemoveOfNullChangesNothing) {
  PointerList list;
  list.Remove(nullptr);
  EXPECT_EQ(Walk(list), std::vector<Entry>{});

  for (int n = 1; n <= 3; ++n) list.Add(Item(n));
  PointerList* const head = list.head;
  PointerList* const tail = list.tail;
  list.Remove(nullptr);
  list.Remove(list.Find(Item(9)));  // the usual way to take out an item that is not there
  EXPECT_EQ(list.head, head);
  EXPECT_EQ(list.tail, tail);
  EXPECT_EQ(list.nextSerial, 4);
  EXPECT_EQ(Walk(list), (std::vector<Entry>{{Item(1), 1}, {Item(2), 2}, {Item(3), 3}}));
}

TEST(ObjectListTest, FindGivesTheDoubledItemNearestTheHeadAndRemoveTakesOnlyThatOne) {
  PointerList list;
  list.Add(Item(1));
  list.Add(Item(2));
  list.Add(Item(1));
  EXPECT_EQ(list.count, 3);

  PointerList* const first = list.Find(Item(1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->serial, 1);
  EXPECT_EQ(first, list.head);

  list.Remove(list.Find(Item(1)));
  EXPECT_EQ(Walk(list), (std::vector<Entry>{{Item(2), 2}, {Item(1), 3}}));
  EXPECT_EQ(list.Find(Item(1)), list.tail);

  list.Remove(list.Find(Item(1)));
  EXPECT_EQ(Walk(list), (std::vector<Entry>{{Item(2), 2}}));
  EXPECT_EQ(list.Find(Item(1)), nullptr);
}

TEST(ObjectListTest, RemoveAllEmptiesTheListButKeepsNextSerial) {
  PointerList list;
  list.RemoveAll();
  EXPECT_EQ(list.nextSerial, 1);

  for (int n = 1; n <= 3; ++n) list.Add(Item(n));
  list.RemoveAll();
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.nextSerial, 4);

  EXPECT_EQ(list.Add(Item(1)), 1);
  EXPECT_EQ(Walk(list), (std::vector<Entry>{{Item(1), 4}}));
}

// No caller gives a node a list of its own, but a node that has one frees it with itself;
// otherwise AddressSanitizer reports the inner nodes as leaked.
enum class Freeing { kRemove, kRemoveAll, kDestruction };

const char* NameOf(Freeing freeing) {
  switch (freeing) {
    case Freeing::kRemove:
      return "Remove";
    case Freeing::kRemoveAll:
      return "RemoveAll";
    case Freeing::kDestruction:
      return "Destruction";
  }
  return "Unknown";
}

void PrintTo(Freeing freeing, std::ostream* out) { *out << NameOf(freeing); }

class ObjectListNestedTest : public testing::TestWithParam<Freeing> {};

TEST_P(ObjectListNestedTest, NodeFreesItsOwnListWithItself) {
  auto list = std::make_unique<PointerList>();
  list->Add(Item(1));
  list->Add(Item(2));
  PointerList* const node = NodeOf(*list, Item(1));
  node->Add(Item(10));
  node->Add(Item(11));
  node->head->Add(Item(20));  // and one level further down
  EXPECT_EQ(Walk(*node), (std::vector<Entry>{{Item(10), 1}, {Item(11), 2}}));

  switch (GetParam()) {
    case Freeing::kRemove:
      list->Remove(node);
      EXPECT_EQ(Walk(*list), (std::vector<Entry>{{Item(2), 2}}));
      break;
    case Freeing::kRemoveAll:
      list->RemoveAll();
      EXPECT_EQ(Walk(*list), std::vector<Entry>{});
      break;
    case Freeing::kDestruction:
      break;
  }
  list.reset();
}

INSTANTIATE_TEST_SUITE_P(ByEveryWayOfFreeing, ObjectListNestedTest,
                         testing::Values(Freeing::kRemove, Freeing::kRemoveAll, Freeing::kDestruction),
                         [](const testing::TestParamInfo<Freeing>& test) { return NameOf(test.param); });

// A registry's list holds a reference to each item for exactly as long as its node lives.
TEST(ObjectListTest, ListOfSharedPointersHoldsEachItemUntilItsNodeIsFreed) {
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  auto third = std::make_shared<int>(3);
  {
    ObjectList<std::shared_ptr<int>> list;
    list.Add(first);
    list.Add(second);
    list.Add(third);
    EXPECT_EQ(first.use_count(), 2);
    list.Remove(list.Find(second));
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_EQ(first.use_count(), 2);
    list.RemoveAll();
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(third.use_count(), 1);
    list.Add(third);
    EXPECT_EQ(third.use_count(), 2);
  }
  EXPECT_EQ(third.use_count(), 1) << "the list's destruction let go of nothing";
}
