// CountedInfo.h: a job info that counts its destructions, so a dispatcher
// test sees when the job's info was let go.
#pragma once

#include <atomic>

#include "core/IDispatcher.h"

class CountedInfo : public Kel::JobInfo {
 public:
  explicit CountedInfo(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
  ~CountedInfo() override { destroyed_.fetch_add(1); }

 private:
  std::atomic<int>& destroyed_;
};
