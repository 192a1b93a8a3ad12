// TimerQueue.cpp: delayed calls ordered by due time, handed on by the UI timer.
#include "core/TimerQueue.h"

#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "core/NamedLock.h"

namespace {

struct Entry {
  DelayedCall record;
  Kel::IDispatcher* target;
};

// std::multimap keeps equal keys in insertion order.
using Entries = std::multimap<Kel::Sys::MonotonicTime, Entry>;

struct Queue {
  NamedLock lock{"TimerQueue", false, false};
  Entries entries;        // guarded by lock
  uint32_t lastId = 0;    // guarded by lock
  bool shutDown = false;  // guarded by lock
};

// Built on first use and never destroyed: static initialisers and the threads
// that outlive static destruction may still post delayed calls.
Queue& TheQueue() {
  static Queue* queue = new Queue;
  return *queue;
}

// With the lock held: moves the entries that `match` picks into `removed`.
template <typename Match>
void ExtractIf(Queue& q, Match match, Entries& removed) {
  for (auto it = q.entries.begin(); it != q.entries.end();) {
    auto next = std::next(it);
    if (match(it->second)) removed.insert(q.entries.extract(it));
    it = next;
  }
}

// Removes the entries that `match` picks; with `shutDown` given, the queue
// takes that state in the same step. The removed calls are destroyed outside
// the lock, since destroying a call may run any destructor.
template <typename Match>
void RemoveIf(Match match, std::optional<bool> shutDown = std::nullopt) {
  Entries removed;
  Queue& q = TheQueue();
  NamedLockGuard guard(q.lock);
  if (shutDown) q.shutDown = *shutDown;
  ExtractIf(q, match, removed);
}  // the guard goes first: `removed` was made before it

}  // namespace

Kel::Sys::MonotonicTime AddDelay(Kel::Sys::MonotonicTime now, const KelDuration& delay) {
  using Clock = std::chrono::steady_clock;
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  const int64_t ticks = delay.Get(KelTimePrecision::Tick);
  const int64_t base = now.time_since_epoch().count();
  const Clock::time_point limit = ticks < 0 ? Clock::time_point::min() : Clock::time_point::max();
  // A delay of thousands of years, or one below the clock's start, saturates.
  int64_t span = 0;
  int64_t sum = 0;
  if (__builtin_mul_overflow(std::chrono::duration_cast<Clock::duration>(Ticks(1)).count(), ticks,
                             &span) ||
      __builtin_add_overflow(base, span, &sum)) {
    return limit;
  }
  return Clock::time_point(Clock::duration(sum));
}

uint32_t TimerQueue::Add(DelayedCall record, const KelDuration& delay, Kel::IDispatcher* target) {
  Entries replaced;
  Queue& q = TheQueue();
  NamedLockGuard guard(q.lock);
  if (q.shutDown) return 0;  // the record dies with this call, unrun
  if (record.id != 0) {
    // Rescheduled: the earlier entry goes in the same step, so the call is
    // never queued twice.
    const uint32_t earlier = record.id;
    ExtractIf(q, [earlier](const Entry& e) { return e.record.id == earlier; }, replaced);
  }
  record.id = ++q.lastId;
  const uint32_t id = record.id;
  q.entries.emplace(AddDelay(Kel::Sys::GetMonotonicTime(), delay),
                    Entry{std::move(record), target});
  return id;
}

void TimerQueue::Cancel(uint32_t id) {
  if (id == 0) return;
  RemoveIf([id](const Entry& e) { return e.record.id == id; });
}

void TimerQueue::CancelTarget(const Kel::IDispatcher* target) {
  RemoveIf([target](const Entry& e) { return e.target == target; });
}

void TimerQueue::Run() {
  Queue& q = TheQueue();
  for (;;) {
    std::optional<Entry> due;
    {
      NamedLockGuard guard(q.lock);
      // The time is read on every round, so a call added meanwhile that is
      // already due goes out in this run.
      const Kel::Sys::MonotonicTime now = Kel::Sys::GetMonotonicTime();
      auto first = q.entries.begin();
      if (first != q.entries.end() && first->first <= now) {
        due.emplace(std::move(first->second));
        q.entries.erase(first);
      }
    }
    if (!due) return;
    if (due->record.call) due->target->Post(due->record.call, due->record.info);
  }
}

void TimerQueue::Shutdown() {
  RemoveIf([](const Entry&) { return true; }, true);
}

void TimerQueue::ReopenForTesting() {
  RemoveIf([](const Entry&) { return true; }, false);
}

size_t TimerQueue::GetCountForTesting() {
  Queue& q = TheQueue();
  NamedLockGuard guard(q.lock);
  return q.entries.size();
}
