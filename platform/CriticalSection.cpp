// CriticalSection.cpp: a recursive pthread mutex, which also refuses an unlock
// by a thread that does not own it.
#include "platform/CriticalSection.h"

#include "platform/LastError.h"

namespace Kel::Sys {

CriticalSection::CriticalSection() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&mutex_); }

bool CriticalSection::Enter() {
  const int err = pthread_mutex_lock(&mutex_);
  if (err != 0) SetLastErrorFromErrno(err);
  return err == 0;
}

bool CriticalSection::Leave() {
  const int err = pthread_mutex_unlock(&mutex_);
  if (err != 0) SetLastErrorFromErrno(err);
  return err == 0;
}

}  // namespace Kel::Sys
