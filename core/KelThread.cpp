// KelThread.cpp: suspended start through a resume gate, the 10 s join, the
// current-thread pointer and the process-wide thread map.
#include "core/KelThread.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/Exception.h"
#include "core/FatalStop.h"
#include "platform/AltSignalStack.h"
#include "platform/Wait.h"
#include "platform/WaitableEvent.h"

// What the thread itself touches. Past its body it touches nothing else, so
// the object may go away as soon as the body has returned.
struct KelThread::State {
  KelThread* owner = nullptr;
  uint32_t threadId = 0;                       // written before `started` is set
  Kel::Sys::WaitableEvent started{true};       // the id is known
  Kel::Sys::WaitableEvent resume{true};        // the gate Resume opens
  Kel::Sys::WaitableEvent finished{true};      // the procedure is done
  std::atomic<bool> cancelled{false};          // destroyed before Resume: run nothing
  std::atomic<bool> released{false};           // the system thread is joined or detached
};

namespace {

thread_local KelThread* t_current = nullptr;

std::atomic<uint32_t> g_joinLimitMs{KelThread::kJoinLimitMs};
std::atomic<KelThread*> g_mainThread{nullptr};

struct ThreadMap {
  std::mutex mutex;
  std::map<uint32_t, KelThread*> threads;
};

// Built on first use, so static initialisers may start threads.
ThreadMap& Threads() {
  static ThreadMap* map = new ThreadMap;  // never destroyed: threads may outlive statics
  return *map;
}

}  // namespace

KelThread::KelThread(KelRunnable* runnable, const std::string& name, uint32_t kind)
    : runnable_(runnable), name_(name), kind_(kind), joinOnDestroy_(true), closeHandle_(true) {
  Start();
}

KelThread::KelThread(std::function<void()> body, const std::string& name, uint32_t kind,
                     bool joinOnDestroy)
    : body_(std::move(body)),
      name_(name),
      kind_(kind),
      joinOnDestroy_(joinOnDestroy),
      closeHandle_(true) {
  Start();
}

KelThread::KelThread(AttachTag, const std::string& name, uint32_t kind)
    : name_(name),
      handle_(Kel::Sys::GetCurrentThreadHandle()),
      threadId_(Kel::Sys::GetCurrentThreadId()),
      kind_(kind),
      joinOnDestroy_(false),
      closeHandle_(false),
      resumed_(true),
      state_(std::make_shared<State>()) {
  state_->owner = this;
  state_->threadId = threadId_;
  Register();
}

void KelThread::Start() {
  state_ = std::make_shared<State>();
  state_->owner = this;
  auto* arg = new std::shared_ptr<State>(state_);
  if (!Kel::Sys::CreateThread(&KelThread::ThreadProc, arg, &handle_)) {
    delete arg;
    throw Kel::SystemException("KelThread", true);
  }
  state_->started.Wait(Kel::Sys::kInfinite);
  threadId_ = state_->threadId;
  Register();
}

void* KelThread::ThreadProc(void* arg) noexcept {
  std::shared_ptr<State> state;
  {
    auto* passed = static_cast<std::shared_ptr<State>*>(arg);
    state = std::move(*passed);
    delete passed;
  }
  state->threadId = Kel::Sys::GetCurrentThreadId();
  // The crash handler runs here; a stack overflow still gets its report.
  Kel::Sys::EnsureAltSignalStack();
  state->started.Set();
  state->resume.Wait(Kel::Sys::kInfinite);
  if (!state->cancelled.load()) {
    KelThread* self = state->owner;
    SetDebuggerThreadName(state->threadId, self->name_.c_str());
    t_current = self;
    if (self->runnable_ != nullptr) {
      self->runnable_->Run();
    } else if (self->body_) {
      // A copy: the body may destroy the object that holds it.
      std::function<void()> body = self->body_;
      body();
    }
    // Escaping exceptions end in std::terminate (noexcept), with the stack of the throw.
  }
  t_current = nullptr;
  state->finished.Set();
  return nullptr;
}

KelThread::~KelThread() {
  // The last owner may let go of the object on the thread itself (a job whose
  // body holds its own thread). Joining there could only time out; the thread
  // is left to end on its own instead.
  if (joinOnDestroy_ && threadId_ != Kel::Sys::GetCurrentThreadId()) Join();
  if (closeHandle_) ReleaseHandle();
  Unregister();
  if (t_current == this) t_current = nullptr;
}

void KelThread::Resume() {
  resumed_ = true;
  state_->resume.Set();
}

uint32_t KelThread::Join() {
  if (threadId_ == Kel::Sys::GetCurrentThreadId()) KEL_FATAL_STOP("");
  if (state_->finished.Wait(g_joinLimitMs.load()) != Kel::Sys::kWaitObject0) KEL_FATAL_STOP("");
  if (closeHandle_ && !state_->released.exchange(true)) Kel::Sys::JoinThread(handle_);
  return Kel::Sys::kWaitObject0;
}

bool KelThread::IsRunning() const {
  return state_->finished.Wait(0) == Kel::Sys::kWaitTimeout;
}

void KelThread::ReleaseHandle() {
  if (state_->released.exchange(true)) return;
  if (!resumed_) {
    // Never resumed: let it leave through the gate without running anything.
    state_->cancelled.store(true);
    state_->resume.Set();
    Kel::Sys::JoinThread(handle_);
  } else if (state_->finished.Wait(0) == Kel::Sys::kWaitObject0) {
    Kel::Sys::JoinThread(handle_);
  } else {
    Kel::Sys::DetachThread(handle_);
  }
}

KelThread* KelThread::AttachCurrentThread(const std::string& name, uint32_t kind) {
  if (KelThread* current = t_current; current != nullptr) {
    KEL_FATAL_STOP(current->name_ + " " + name);
  }
  auto* thread = new KelThread(AttachTag{}, name, kind);
  t_current = thread;
  return thread;
}

KelThread* KelThread::GetCurrent() { return t_current; }

KelThread* KelThread::FindThread(uint32_t threadId) {
  ThreadMap& map = Threads();
  std::lock_guard<std::mutex> lock(map.mutex);
  auto it = map.threads.find(threadId);
  return it == map.threads.end() ? nullptr : it->second;
}

KelThread* KelThread::GetMainThread() { return g_mainThread.load(); }

void KelThread::Sleep(uint32_t ms) { Kel::Sys::SleepMilliseconds(ms); }

void KelThread::SetJoinLimitForTesting(uint32_t ms) {
  g_joinLimitMs.store(ms == 0 ? kJoinLimitMs : ms);
}

void KelThread::Register() {
  ThreadMap& map = Threads();
  std::lock_guard<std::mutex> lock(map.mutex);
  // Ids are reused: a newer thread replaces the entry of an older object.
  map.threads[threadId_] = this;
  if (kind_ == kMainKind) g_mainThread.store(this);
}

void KelThread::Unregister() {
  ThreadMap& map = Threads();
  std::lock_guard<std::mutex> lock(map.mutex);
  // Only our own entry: another thread may have been given our id since.
  auto it = map.threads.find(threadId_);
  if (it != map.threads.end() && it->second == this) map.threads.erase(it);
  KelThread* self = this;
  g_mainThread.compare_exchange_strong(self, nullptr);
}

void SetDebuggerThreadName(uint32_t threadId, const char* name) {
  Kel::Sys::SetThreadName(threadId, name == nullptr ? "" : name);
}
