// ActionList: releases run newest first when the list leaves its scope.
#include "core/ActionList.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(ActionListTest, ActionsRunNewestFirstAtScopeExit) {
  std::string log;
  {
    ActionList list(2);  // more actions than reserved is fine
    list.Add([&] { log += "A"; });
    list.Add([&] { log += "B"; });
    list.Add([&] { log += "C"; });
    EXPECT_EQ(log, "") << "nothing runs before the end of the scope";
  }
  EXPECT_EQ(log, "CBA");
}

// The reserved count is room, not a limit, and a list with nothing in it runs
// nothing when it ends, also beside a list that has actions.
TEST(ActionListTest, ReservedCountIsNoLimitAndAnEmptyListRunsNothing) {
  std::string log;
  {
    ActionList outer(16);
    outer.Add([&] { log += "O"; });
    {
      ActionList empty(16);
    }
    EXPECT_EQ(log, "");
    ActionList none(0);
    none.Add([&] { log += "1"; });
    none.Add([&] { log += "2"; });
  }
  EXPECT_EQ(log, "21O");
}

TEST(ActionListTest, ActionsRunOnceAndAreFreedAfterwards) {
  std::vector<std::string> log;
  {
    ActionList list(1);
    // The action owns a resource of its own; it must outlive the call and be
    // freed with the list.
    std::shared_ptr<int> owned(new int(1), [&log](int* p) {
      log.push_back("freed");
      delete p;
    });
    list.Add([&log, owned] { log.push_back("run " + std::to_string(*owned)); });
    owned.reset();
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"run 1", "freed"}));
}

// Three resources acquired one after the other; the third acquisition fails.
TEST(ActionListTest, ExceptionAfterTwoAcquisitionsReleasesExactlyThoseTwo) {
  std::vector<std::string> released;
  auto acquireAll = [&] {
    ActionList cleanup(3);
    cleanup.Add([&] { released.push_back("first"); });
    cleanup.Add([&] { released.push_back("second"); });
    throw std::runtime_error("third resource unavailable");
  };
  EXPECT_THROW(acquireAll(), std::runtime_error);
  EXPECT_EQ(released, (std::vector<std::string>{"second", "first"}));
}

TEST(ActionListTest, NestedListsUnwindInnerFirst) {
  std::string log;
  try {
    ActionList outer(2);
    outer.Add([&] { log += "o1 "; });
    {
      ActionList inner(2);
      inner.Add([&] { log += "i1 "; });
      outer.Add([&] { log += "o2 "; });
      inner.Add([&] { log += "i2 "; });
      throw 42;
    }
  } catch (int) {
    log += "caught";
  }
  EXPECT_EQ(log, "i2 i1 o2 o1 caught");
}

}  // namespace
