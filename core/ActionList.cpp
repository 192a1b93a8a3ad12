// ActionList.cpp: scope-exit clean-up list.
#include "core/ActionList.h"

#include <cassert>
#include <utility>

ActionList::ActionList(uint32_t count) { actions_.reserve(count); }

ActionList::~ActionList() {
  // Iterating in reverse runs the newest release first, so a resource acquired on top of another
  // is released before the one it depends on.
  for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) (*it)();
}

void ActionList::Add(std::function<void()> action) {
  assert(action && "an empty action cannot release anything");
  actions_.push_back(std::move(action));
}
