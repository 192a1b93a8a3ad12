// GlobalNew.cpp: the global operator new and delete, every form, served by
// the small-block allocator with the tag 31.
//
// This file is not part of kel_core: it is the object kel_global_new, which
// the build links directly into each program (a definition in an archive
// member could be skipped by the linker). Sanitizer builds leave it out, so
// the sanitizers keep watching every allocation through their own operators.
//
// The allocator never returns null (exhausted memory is a fatal stop), so the
// nothrow forms are the throwing ones. SmallAlloc gives 16-byte alignment,
// which covers every alignment up to the default; a larger one is carved out
// of a block that is that much longer, with the block's address stored in the
// word before the pointer handed out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/SmallAlloc.h"

namespace {

constexpr uint32_t kNewTag = 31;
constexpr size_t kBlockAlign = 16;

void* Allocate(size_t size) { return SmallAlloc(kNewTag, size); }

void Release(void* pointer) { SmallFree(kNewTag, pointer); }

void* AllocateAligned(size_t size, std::align_val_t alignment) {
  const auto align = static_cast<size_t>(alignment);
  if (align <= kBlockAlign) return Allocate(size);
  // SIZE_MAX makes SmallAlloc's own overflow check end the process with the size.
  const size_t total = size > SIZE_MAX - align ? SIZE_MAX : size + align;
  auto* block = static_cast<char*>(Allocate(total));
  // The block is 16-byte aligned and align >= 32, so at least 16 bytes lie
  // between the block and the pointer: room for the block's address.
  const uintptr_t user = (reinterpret_cast<uintptr_t>(block) + align) & ~uintptr_t{align - 1};
  auto* result = reinterpret_cast<char*>(user);
  std::memcpy(result - sizeof(block), &block, sizeof(block));
  return result;
}

void ReleaseAligned(void* pointer, std::align_val_t alignment) {
  if (pointer == nullptr) return;
  if (static_cast<size_t>(alignment) <= kBlockAlign) {
    Release(pointer);
    return;
  }
  char* block;
  std::memcpy(&block, static_cast<char*>(pointer) - sizeof(block), sizeof(block));
  Release(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }

void* operator new(size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}

void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, size_t) noexcept { Release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Release(pointer); }

void operator delete(void* pointer, std::align_val_t alignment) noexcept {
  ReleaseAligned(pointer, alignment);
}
void operator delete[](void* pointer, std::align_val_t alignment) noexcept {
  ReleaseAligned(pointer, alignment);
}
void operator delete(void* pointer, size_t, std::align_val_t alignment) noexcept {
  ReleaseAligned(pointer, alignment);
}
void operator delete[](void* pointer, size_t, std::align_val_t alignment) noexcept {
  ReleaseAligned(pointer, alignment);
}
void operator delete(void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  ReleaseAligned(pointer, alignment);
}
void operator delete[](void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  ReleaseAligned(pointer, alignment);
}
