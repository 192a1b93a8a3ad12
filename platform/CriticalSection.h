// CriticalSection.h: a lock that its owning thread may take again.
#pragma once

#include <pthread.h>

namespace Kel::Sys {

class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // False, with the last error set, when the lock cannot be taken or given
  // back (a thread that does not own it gives it back, for instance).
  bool Enter();
  bool Leave();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace Kel::Sys
