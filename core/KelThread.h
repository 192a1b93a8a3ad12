// KelThread.h: every thread the program starts, and the attached UI thread.
//
// A thread is created suspended: it runs its runnable or body only after the
// creator's Resume(). Join() waits at most 10 s; a thread that has not ended
// by then stops the process with a crash report, since a thread that cannot
// be stopped means the program has lost control of itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/KelRunnable.h"
#include "platform/Thread.h"

class KelThread {
 public:
  static constexpr uint32_t kJoinLimitMs = 10000;
  // Kind of the main (UI) thread; the last thread registered with it is the main thread.
  static constexpr uint32_t kMainKind = 0;

  // Runs `runnable` (not owned; it must outlive the thread). Joined when destroyed.
  KelThread(KelRunnable* runnable, const std::string& name, uint32_t kind);
  // Runs a copy of `body`. Without `joinOnDestroy` the creator keeps the
  // object until the body has returned.
  KelThread(std::function<void()> body, const std::string& name, uint32_t kind,
            bool joinOnDestroy);
  // Both throw Kel::SystemException("KelThread", true) when the system cannot
  // make the thread.

  virtual ~KelThread();
  KelThread(const KelThread&) = delete;
  KelThread& operator=(const KelThread&) = delete;

  // Lets the thread run; until then it has run nothing.
  void Resume();
  // Waits for the thread to end and returns 0. Not ended within the limit, or
  // joined from the thread itself: a fatal stop (empty crash text).
  uint32_t Join();
  // True until the thread has ended (also while not yet resumed).
  bool IsRunning() const;

  // Adopts the calling thread, which must not have a KelThread yet (otherwise
  // a fatal stop with the crash text old name + " " + new name). The object
  // never joins its thread; the caller owns it.
  static KelThread* AttachCurrentThread(const std::string& name, uint32_t kind);
  // The calling thread's KelThread; null on a thread neither started nor attached.
  static KelThread* GetCurrent();
  // The KelThread registered for a thread id, or null. The pointer is only as
  // good as the caller's knowledge that the object still exists.
  static KelThread* FindThread(uint32_t threadId);
  // The last thread registered with kind 0 and not yet destroyed, or null.
  static KelThread* GetMainThread();
  static void Sleep(uint32_t ms);

  const std::string& GetName() const { return name_; }
  uint32_t GetThreadId() const { return threadId_; }
  uint32_t GetKind() const { return kind_; }

  // Test-only: the join limit in milliseconds; 0 restores the 10 s.
  static void SetJoinLimitForTesting(uint32_t ms);

 private:
  struct State;
  struct AttachTag {};

  KelThread(AttachTag, const std::string& name, uint32_t kind);
  void Start();
  void Register();
  void Unregister();
  void ReleaseHandle();
  static void* ThreadProc(void* arg) noexcept;

  std::function<void()> body_;
  KelRunnable* runnable_ = nullptr;
  std::string name_;
  Kel::Sys::ThreadHandle handle_ = 0;
  uint32_t threadId_ = 0;
  uint32_t kind_;
  bool joinOnDestroy_;
  bool closeHandle_;
  bool resumed_ = false;
  // Shared with the running thread, which may outlive this object once its
  // body has returned.
  std::shared_ptr<State> state_;
};

// Names a thread for debuggers and process lists (the kernel keeps 15 bytes).
// Failures are ignored.
void SetDebuggerThreadName(uint32_t threadId, const char* name);
