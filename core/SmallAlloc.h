// SmallAlloc.h: the small-block allocator.
//
// Blocks of up to 496 bytes come from 32 lock-free bins of 16-byte size
// classes, carved twenty at a time out of 512 KiB chunks that are never given
// back; larger blocks come from the heap. Every block starts with a 16-byte
// header (so the caller's pointer is 16-byte aligned, as operator new must
// give) holding the requested size. Freed small blocks stay in their bin for
// reuse, last in first out; each thread keeps up to 32 of a bin in a stack of
// its own before they go to the shared bin, so that threads do not contend
// for one list head, and gives them back when it ends. Exhausted memory is a fatal stop whose crash line
// reads "<tag> <size> <chunk total>"; nothing on that path allocates.
//
// Any thread may allocate and free at any time without a lock. In builds
// without sanitizers the global operator new and delete of every program come
// here with the tag 31 (core/GlobalNew.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes in front of every block the caller gets.
inline constexpr size_t kSmallAllocHeader = 16;
// The largest request served from a bin; larger ones go to the heap.
inline constexpr size_t kSmallAllocMaxSmall = 512 - kSmallAllocHeader;
inline constexpr size_t kSmallAllocBinCount = 32;
// Bytes of small-block memory each chunk adds to the chunk total.
inline constexpr uint64_t kSmallAllocChunkBytes = 0x80000;

// A block of at least `size` bytes, 16-byte aligned. `tag` names the caller
// in the crash line when memory is exhausted.
void* SmallAlloc(uint32_t tag, size_t size);

// Gives back a block from SmallAlloc; null is ignored. A pointer that is not
// 16-byte aligned cannot be one of ours and ends the process by a trap.
void SmallFree(uint32_t tag, void* pointer);

// The size that was asked for when `pointer` was allocated.
size_t SmallAllocRequestedSize(const void* pointer);

// The bin that serves `size`; meaningful for sizes up to kSmallAllocMaxSmall.
size_t SmallAllocBinOf(size_t size);

// Bytes of chunks taken from the heap so far.
uint64_t SmallAllocChunkTotal();

// Test-only: blocks waiting in `bin` for the calling thread (its own and the
// shared ones). Exact only while no other thread
// allocates or frees.
size_t SmallAllocBinDepthForTesting(size_t bin);

// Test-only: while set, every heap request fails as on exhausted memory.
void SetSmallAllocHeapFailsForTesting(bool fails);
