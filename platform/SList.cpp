// SList.cpp: compare-and-swap of the head word, with the counter moved on at
// every change.
#include "platform/SList.h"

namespace Kel::Sys {

SListEntry* SList::First(Word word) {
  const Word mask = (Word{1} << kTagShift) - 1;
  return reinterpret_cast<SListEntry*>(static_cast<uintptr_t>(word & mask));
}

SList::Word SList::Make(SListEntry* first, Word oldWord) {
  const Word tag = (oldWord >> kTagShift) + 1;
  return (tag << kTagShift) | static_cast<Word>(reinterpret_cast<uintptr_t>(first));
}

SList::Word SList::Load() {
#if defined(__x86_64__) && defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
  // Two 64-bit reads instead of a locked compare-and-swap, which would cost as
  // much as the update itself. A torn pair is harmless: the swap that follows
  // fails and hands back the whole current word, and an entry it pointed to
  // stays readable (see the contract in the header).
  using Half [[gnu::may_alias]] = uint64_t;
  const auto* halves = reinterpret_cast<const Half*>(&head_);
  const uint64_t first = __atomic_load_n(&halves[0], __ATOMIC_ACQUIRE);
  const uint64_t tag = __atomic_load_n(&halves[1], __ATOMIC_RELAXED);
  return (Word{tag} << kTagShift) | first;
#else
  return __atomic_load_n(&head_, __ATOMIC_ACQUIRE);
#endif
}

bool SList::Exchange(Word& expected, Word desired) {
  const Word seen = __sync_val_compare_and_swap(&head_, expected, desired);
  if (seen == expected) return true;
  expected = seen;
  return false;
}

void SList::Push(SListEntry* entry) { PushChain(entry, entry); }

void SList::PushChain(SListEntry* first, SListEntry* last) {
  Word old = Load();
  do {
    last->next.store(First(old), std::memory_order_relaxed);
  } while (!Exchange(old, Make(first, old)));
}

SListEntry* SList::Pop() {
  Word old = Load();
  for (;;) {
    SListEntry* first = First(old);
    if (first == nullptr) return nullptr;
    // May read the link of an entry another thread has just taken; the
    // counter then makes the swap fail and the read is discarded.
    SListEntry* next = first->next.load(std::memory_order_relaxed);
    if (Exchange(old, Make(next, old))) return first;
  }
}

SListEntry* SList::Flush() {
  Word old = Load();
  while (First(old) != nullptr && !Exchange(old, Make(nullptr, old))) {
  }
  return First(old);
}

bool SList::IsEmpty() { return First(Load()) == nullptr; }

SListEntry* SList::Peek() { return First(Load()); }

}  // namespace Kel::Sys
