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

Cell* Refill(uint32_t tag, size_t size, size_t bin, size_t classSize) {
  uint32_t count = kRefillCount;
  char* start = Carve(tag, size, classSize, count);
  if (Chunk* current = g_current.load(std::memory_order_acquire)) {
    current->handedOut.fetch_add(count, std::memory_order_relaxed);
  }
  for (uint32_t i = 1; i < count; ++i) {
    g_bins[bin].Push(&reinterpret_cast<Cell*>(start + i * classSize)->link);
  }
  return reinterpret_cast<Cell*>(start);
}

}  // namespace

size_t SmallAllocBinOf(size_t size) { return (size + kSmallAllocHeader - 1) >> 4; }

void* SmallAlloc(uint32_t tag, size_t size) {
  if (size > SIZE_MAX - kSmallAllocHeader) OutOfMemory(tag, size);
  Cell* cell;
  if (size <= kSmallAllocMaxSmall) {
    const size_t bin = SmallAllocBinOf(size);
    Kel::Sys::SListEntry* entry = g_bins[bin].Pop();
    if (entry != nullptr) {
      cell = AsCell(entry);
    } else {
      const size_t classSize = (size + kSmallAllocHeader + kAlign - 1) & ~(kAlign - 1);
      cell = Refill(tag, size, bin, classSize);
    }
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
    g_bins[SmallAllocBinOf(cell->word)].Push(&cell->link);
  } else {
    cell->~Cell();
    std::free(cell);
  }
}

uint64_t SmallAllocChunkTotal() { return g_chunkTotal.load(std::memory_order_relaxed); }

size_t SmallAllocBinDepthForTesting(size_t bin) {
  size_t depth = 0;
  for (Kel::Sys::SListEntry* e = g_bins[bin].Peek(); e != nullptr;
       e = e->next.load(std::memory_order_relaxed)) {
    ++depth;
  }
  return depth;
}

void SetSmallAllocHeapFailsForTesting(bool fails) {
  g_heapFails.store(fails, std::memory_order_relaxed);
}
