// ActionList.h: releases registered as resources are acquired, run newest first at scope exit.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Each acquisition of a C-style resource registers its release; when the list
// goes out of scope, normally or through an exception, the releases run in
// reverse order of registration. Actions must not throw and must not be empty.
class ActionList {
 public:
  // Room for `count` actions is reserved.
  explicit ActionList(uint32_t count);
  ~ActionList();

  // A copy would run every release twice.
  ActionList(const ActionList&) = delete;
  ActionList& operator=(const ActionList&) = delete;

  void Add(std::function<void()> action);

 private:
  std::vector<std::function<void()>> actions_;
};
