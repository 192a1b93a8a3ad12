// SmallAlloc.cpp: bins, free regions and chunks, all on lock-free stacks.
//
// Every free block, free region and chunk begins with a Cell: the stack link
// followed by one word (a block's requested size, a region's or chunk's end).
// The caller's bytes start after it, so a block's link is never overwritten
// while the block is in use. A Pop racing with another may read the link of a
// cell that has just been handed out; that read is an atomic one of a word
// nobody but the stacks writes, and chunks are never freed, so it stays
// harmless (the stack's counter discards it).
#include "core/SmallAlloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>

#include "core/FatalStop.h"
#include "core/SignalSafeText.h"
#include "platform/SList.h"
#include "platform/Trap.h"

namespace {

struct Cell {
  Kel::Sys::SListEntry link;
  uint64_t word = 0;
};
static_assert(sizeof(Cell) == kSmallAllocHeader);

struct alignas(16) Chunk {
  Cell cell;  // word: the end of the chunk's block space
  std::atomic<uint32_t> handedOut{0};  // blocks granted while current (statistics)
};

constexpr size_t kAlign = 16;
constexpr size_t kChunkHeader = sizeof(Chunk);
constexpr uint32_t kRefillCount = 20;
// A remainder this short is not worth keeping as a region.
constexpr size_t kSmallestRegion = 16;

// Each thread keeps a short stack per bin in front of the shared bins, so
// that threads allocating at once do not all swap the same list head: the
// shared bins see one batch of kThreadBatch blocks at a time.
constexpr uint32_t kThreadLimit = 32;
constexpr uint32_t kThreadBatch = 16;

struct ThreadBins {
  Cell* top[kSmallAllocBinCount];
  uint32_t count[kSmallAllocBinCount];
  bool armed;   // the flush at thread end is registered
  bool closed;  // the thread is ending: the shared bins only
};

constinit thread_local ThreadBins t_bins{};

constinit Kel::Sys::SList g_chunks;
constinit Kel::Sys::SList g_regions;
constinit Kel::Sys::SList g_bins[kSmallAllocBinCount];
constinit std::atomic<uint64_t> g_chunkTotal{0};
constinit std::atomic<Chunk*> g_current{nullptr};
constinit std::atomic<bool> g_heapFails{false};

Cell* AsCell(Kel::Sys::SListEntry* entry) {
  // The link is the first member of a standard-layout Cell.
  return reinterpret_cast<Cell*>(entry);
}

// Blocks from this size on are mapped on their own and unmapped at their
// release. The C library's default threshold rises to the largest block
// freed so far, after which the buffers of downloaded files (4 to 16 MiB,
// from this allocator and from streams that use malloc) come from the heap
// and stay there once released: the process would keep the memory of its
// busiest moment. It holds for the whole process, the window toolkit
// included: the window's start-up and first page, measured with and without
// it (bench/startup_compare.sh), showed no cost.
constexpr size_t kMappedBlockMin = size_t{1} << 20;

bool TuneHeap() {
#ifdef M_MMAP_THRESHOLD
  return mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockMin)) == 1;
#else
  return false;
#endif
}

[[maybe_unused]] const bool g_heapTuned = TuneHeap();

void* HeapAlloc(size_t bytes) {
  if (g_heapFails.load(std::memory_order_relaxed)) return nullptr;
  return std::malloc(bytes);
}

[[noreturn]] void OutOfMemory(uint32_t tag, size_t size) {
  char buffer[80];
  SignalSafeText text(buffer, sizeof(buffer));
  text.AppendUnsigned(tag).AppendChar(' ').AppendUnsigned(size).AppendChar(' ').AppendUnsigned(
      g_chunkTotal.load(std::memory_order_relaxed));
  KEL_FATAL_STOP(text.View());
  std::abort();
}

// Puts cells at the block starts from `first` on; `first` itself already
// holds one when `firstExists`.
void MakeCells(char* start, size_t classSize, uint32_t count, bool firstExists) {
  for (uint32_t i = firstExists ? 1 : 0; i < count; ++i) new (start + i * classSize) Cell;
}

void PushRegion(char* start, char* end) {
  if (static_cast<size_t>(end - start) <= kSmallestRegion) return;
  Cell* region = new (start) Cell;
  region->word = reinterpret_cast<uintptr_t>(end);
  g_regions.Push(&region->link);
}

// Up to `count` blocks of `classSize` bytes in a row; sets `count` to the
// number granted (at least 1).
char* Carve(uint32_t tag, size_t size, size_t classSize, uint32_t& count) {
  size_t need = count * classSize;
  if (Kel::Sys::SListEntry* entry = g_regions.Pop()) {
    Cell* region = AsCell(entry);
    char* start = reinterpret_cast<char*>(region);
    char* end = reinterpret_cast<char*>(static_cast<uintptr_t>(region->word));
    const size_t length = static_cast<size_t>(end - start);
    if (length >= classSize) {
      if (length < need) {
        count = static_cast<uint32_t>(length / classSize);
        need = count * classSize;
      }
      MakeCells(start, classSize, count, true);
      PushRegion(start + need, end);
      return start;
    }
    // Too short for a single block: dropped.
  }
  void* raw = HeapAlloc(kSmallAllocChunkBytes + kAlign - 1);
  if (raw == nullptr) OutOfMemory(tag, size);
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + kAlign - 1) & ~uintptr_t{kAlign - 1};
  char* base = reinterpret_cast<char*>(aligned);
  Chunk* chunk = new (base) Chunk;
  char* end = base + kSmallAllocChunkBytes;
  chunk->cell.word = reinterpret_cast<uintptr_t>(end);
  g_chunkTotal.fetch_add(kSmallAllocChunkBytes, std::memory_order_relaxed);
  g_chunks.Push(&chunk->cell.link);
  g_current.store(chunk, std::memory_order_release);
  char* start = base + kChunkHeader;
  MakeCells(start, classSize, count, false);
  PushRegion(start + need, end);
  return start;
}

Cell* Next(const Cell* cell) { return AsCell(cell->link.next.load(std::memory_order_relaxed)); }

void PushLocal(ThreadBins& t, size_t bin, Cell* cell) {
  cell->link.next.store(t.top[bin] != nullptr ? &t.top[bin]->link : nullptr, std::memory_order_relaxed);
  t.top[bin] = cell;
  ++t.count[bin];
}

// Hands the thread's blocks of `bin` below its newest `keep` to the shared
// bin in one swap; the newest stay, so a block freed last is still the next
// one handed out.
void SpillLocal(ThreadBins& t, size_t bin, uint32_t keep) {
  if (t.count[bin] <= keep) return;
  Cell* first;
  if (keep == 0) {
    first = t.top[bin];
    t.top[bin] = nullptr;
  } else {
    Cell* cut = t.top[bin];
    for (uint32_t i = 1; i < keep; ++i) cut = Next(cut);
    first = Next(cut);
    cut->link.next.store(nullptr, std::memory_order_relaxed);
  }
  Cell* last = first;
  while (Next(last) != nullptr) last = Next(last);
  g_bins[bin].PushChain(&first->link, &last->link);
  t.count[bin] = keep;
}

// Gives the thread's blocks back to the shared bins when it ends.
struct ThreadBinsFlush {
  ThreadBinsFlush() { t_bins.armed = true; }
  ~ThreadBinsFlush() {
    ThreadBins& t = t_bins;
    t.closed = true;
    for (size_t bin = 0; bin < kSmallAllocBinCount; ++bin) SpillLocal(t, bin, 0);
  }
  ThreadBinsFlush(const ThreadBinsFlush&) = delete;
  ThreadBinsFlush& operator=(const ThreadBinsFlush&) = delete;
};

// The calling thread's bins; null once its end has flushed them.
ThreadBins* LocalBins() {
  ThreadBins& t = t_bins;
  if (t.closed) return nullptr;
  if (!t.armed) {
    // Its first use registers the flush (through the C library's own
    // allocator, not through this one).
    static thread_local ThreadBinsFlush flush;
    (void)flush;
  }
  return &t;
}

// Carves blocks for `bin`: one is returned, the others go to `local` when
// there is one, else to the shared bin.
Cell* Refill(uint32_t tag, size_t size, size_t bin, size_t classSize, ThreadBins* local) {
  uint32_t count = kRefillCount;
  char* start = Carve(tag, size, classSize, count);
  if (Chunk* current = g_current.load(std::memory_order_acquire)) {
    current->handedOut.fetch_add(count, std::memory_order_relaxed);
  }
  for (uint32_t i = count - 1; i >= 1; --i) {
    Cell* cell = reinterpret_cast<Cell*>(start + i * classSize);
    if (local != nullptr) {
      PushLocal(*local, bin, cell);
    } else {
      g_bins[bin].Push(&cell->link);
    }
  }
  return reinterpret_cast<Cell*>(start);
}

// A block of `bin` for the calling thread: its own stack first, then a
// batch from the shared bin, then new blocks.
Cell* TakeSmall(uint32_t tag, size_t size, size_t bin) {
  ThreadBins* local = LocalBins();
  if (local == nullptr) {
    if (Kel::Sys::SListEntry* entry = g_bins[bin].Pop()) return AsCell(entry);
  } else {
    ThreadBins& t = *local;
    if (t.count[bin] == 0) {
      for (uint32_t i = 0; i < kThreadBatch; ++i) {
        Kel::Sys::SListEntry* entry = g_bins[bin].Pop();
        if (entry == nullptr) break;
        PushLocal(t, bin, AsCell(entry));
      }
    }
    if (t.count[bin] != 0) {
      Cell* cell = t.top[bin];
      t.top[bin] = Next(cell);
      --t.count[bin];
      return cell;
    }
  }
  const size_t classSize = (size + kSmallAllocHeader + kAlign - 1) & ~(kAlign - 1);
  return Refill(tag, size, bin, classSize, local);
}

}  // namespace

size_t SmallAllocBinOf(size_t size) { return (size + kSmallAllocHeader - 1) >> 4; }

void* SmallAlloc(uint32_t tag, size_t size) {
  if (size > SIZE_MAX - kSmallAllocHeader) OutOfMemory(tag, size);
  Cell* cell;
  if (size <= kSmallAllocMaxSmall) {
    cell = TakeSmall(tag, size, SmallAllocBinOf(size));
  } else {
    void* raw = HeapAlloc(size + kSmallAllocHeader);
    if (raw == nullptr) OutOfMemory(tag, size);
    cell = new (raw) Cell;
  }
  cell->word = size;
  return reinterpret_cast<char*>(cell) + kSmallAllocHeader;
}

size_t SmallAllocRequestedSize(const void* pointer) {
  uint64_t size;
  std::memcpy(&size, static_cast<const char*>(pointer) - sizeof(size), sizeof(size));
  return static_cast<size_t>(size);
}

void SmallFree(uint32_t, void* pointer) {
  if (pointer == nullptr) return;
  // Checked before anything is read through the header.
  if (reinterpret_cast<uintptr_t>(pointer) % kAlign != 0) {
    Kel::Sys::Trap();
    return;
  }
  Cell* cell = reinterpret_cast<Cell*>(static_cast<char*>(pointer) - kSmallAllocHeader);
  if (cell->word <= kSmallAllocMaxSmall) {
    const size_t bin = SmallAllocBinOf(cell->word);
    if (ThreadBins* local = LocalBins()) {
      PushLocal(*local, bin, cell);
      if (local->count[bin] > kThreadLimit) SpillLocal(*local, bin, kThreadLimit - kThreadBatch);
    } else {
      g_bins[bin].Push(&cell->link);
    }
  } else {
    cell->~Cell();
    std::free(cell);
  }
}

uint64_t SmallAllocChunkTotal() { return g_chunkTotal.load(std::memory_order_relaxed); }

size_t SmallAllocBinDepthForTesting(size_t bin) {
  size_t depth = t_bins.count[bin];
  for (Kel::Sys::SListEntry* e = g_bins[bin].Peek(); e != nullptr;
       e = e->next.load(std::memory_order_relaxed)) {
    ++depth;
  }
  return depth;
}

void SetSmallAllocHeapFailsForTesting(bool fails) {
  g_heapFails.store(fails, std::memory_order_relaxed);
}
