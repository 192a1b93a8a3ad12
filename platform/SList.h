// SList.h: the interlocked singly linked list: a lock-free stack of entries
// that the caller owns.
//
// Any thread may Push, Pop or Flush at any time. The head carries a counter
// that changes on every update, so a Pop racing with other Pops and Pushes of
// the same entries cannot install a stale link (the ABA problem).
//
// Contract: an entry's memory stays valid as long as any thread may still use
// the list, even after the entry was popped (a racing Pop may read its link).
// Users keep entries for reuse and free them only when the list is no longer
// in use. An entry is on at most one list at a time.
#pragma once

#include <atomic>
#include <cstdint>

namespace Kel::Sys {

struct SListEntry {
  // Written and read only through the list.
  std::atomic<SListEntry*> next{nullptr};
};

class SList {
 public:
  SList() = default;
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;

  void Push(SListEntry* entry);
  // Pushes the entries from `first` to `last`, already linked through
  // `next`, in one update; `first` becomes the newest.
  void PushChain(SListEntry* first, SListEntry* last);
  // The entry pushed last, or null when the list is empty.
  SListEntry* Pop();
  // Takes every entry at once; returns the newest, linked through `next` to
  // the oldest, whose link is null.
  SListEntry* Flush();
  bool IsEmpty();
  // The newest entry, left on the list. The chain below it stays as it is
  // only while no thread pops or flushes.
  SListEntry* Peek();

 private:
#if defined(__x86_64__) && defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
  // Low 64 bits: the first entry; high 64 bits: the update counter.
  using Word = unsigned __int128;
  static constexpr unsigned kTagShift = 64;
#else
  // 48 address bits and a 16-bit counter in one word.
  using Word = uint64_t;
  static constexpr unsigned kTagShift = 48;
#endif
  static SListEntry* First(Word word);
  static Word Make(SListEntry* first, Word oldWord);
  Word Load();
  bool Exchange(Word& expected, Word desired);

  alignas(16) Word head_ = 0;
};

}  // namespace Kel::Sys
