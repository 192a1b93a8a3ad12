// SList: entries pushed and popped by many threads at once are neither lost
// nor handed out twice, and Flush takes them newest first.
#include "platform/SList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Kel::Sys::SList;
using Kel::Sys::SListEntry;

struct Item : SListEntry {
  int id = 0;
  std::atomic<int> owners{0};  // threads holding it right now
};

TEST(SListTest, FlushGivesNewestFirstAndEmptiesTheList) {
  SList list;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.Pop(), nullptr);
  EXPECT_EQ(list.Flush(), nullptr);
  Item items[3];
  for (int i = 0; i < 3; ++i) {
    items[i].id = i;
    list.Push(&items[i]);
  }
  EXPECT_EQ(static_cast<Item*>(list.Peek())->id, 2);
  std::vector<int> order;
  for (SListEntry* e = list.Flush(); e != nullptr; e = e->next.load()) {
    order.push_back(static_cast<Item*>(e)->id);
  }
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
  EXPECT_TRUE(list.IsEmpty());
}

// Every thread pops an entry, checks nobody else holds it, and pushes it back:
// an ABA slip would hand one entry to two threads or lose one.
TEST(SListTest, ConcurrentPopAndPushNeverShareOrLoseAnEntry) {
  constexpr int kItems = 16;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  SList list;
  std::vector<Item> items(kItems);
  for (int i = 0; i < kItems; ++i) {
    items[i].id = i;
    list.Push(&items[i]);
  }
  std::atomic<int> shared{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        auto* item = static_cast<Item*>(list.Pop());
        if (item == nullptr) continue;
        if (item->owners.fetch_add(1) != 0) shared.fetch_add(1);
        item->owners.fetch_sub(1);
        list.Push(item);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared.load(), 0);
  std::vector<int> seen(kItems, 0);
  int count = 0;
  while (SListEntry* e = list.Pop()) {
    ++seen[static_cast<Item*>(e)->id];
    ++count;
  }
  EXPECT_EQ(count, kItems);
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(seen[i], 1) << i;
}

}  // namespace
