// KelMemoryStream.cpp: buffer growth, bounds checks and the compact count.
//
// Positions are u32, so every sum of a position and a count is formed in 64
// bits: a count taken from a file must never wrap around to a small offset.
#include "core/KelMemoryStream.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/Exception.h"
#include "core/FatalStop.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"

namespace {

constexpr uint64_t kMaxU32 = 0xFFFFFFFFu;

}  // namespace

KelMemoryStream::KelMemoryStream(uint32_t capacity) {
  if (capacity == 0) return;
  owned_ = static_cast<uint8_t*>(std::malloc(capacity));
  if (owned_ == nullptr) {
    good_ = false;
    return;
  }
  data_ = owned_;
  capacity_ = capacity;
}

KelMemoryStream::KelMemoryStream(const void* data, uint32_t size)
    : data_(static_cast<uint8_t*>(const_cast<void*>(data))), capacity_(size), size_(size) {
  if (data_ == nullptr) capacity_ = size_ = 0;
}

KelMemoryStream::KelMemoryStream(void* buffer, uint32_t capacity, uint32_t size)
    : owned_(static_cast<uint8_t*>(buffer)),
      data_(owned_),
      capacity_(capacity),
      size_(size < capacity ? size : capacity) {
  if (owned_ == nullptr) capacity_ = size_ = 0;
}

KelMemoryStream::~KelMemoryStream() { std::free(owned_); }

void KelMemoryStream::SetFailed() {
  if (!good_) return;
  good_ = false;
  if (HasFlag(kStreamOptionThrowOnFailure)) throw Kel::Exception("");
}

bool KelMemoryStream::Reallocate(uint32_t newCapacity) {
  uint8_t* buffer = nullptr;
  if (owned_ != nullptr) {
    buffer = static_cast<uint8_t*>(std::realloc(owned_, newCapacity));
  } else {
    buffer = static_cast<uint8_t*>(std::malloc(newCapacity));
    if (buffer != nullptr && size_ > 0) std::memcpy(buffer, data_, size_);
  }
  if (buffer == nullptr) return false;
  owned_ = data_ = buffer;
  capacity_ = newCapacity;
  return true;
}

void KelMemoryStream::Grow(uint32_t count) {
  if (count == 0) KEL_FATAL_STOP("");
  // Outside memory cannot be replaced by a larger buffer, except when there is none yet.
  if (owned_ == nullptr && capacity_ != 0) {
    SetFailed();
    return;
  }
  const uint64_t target = uint64_t{capacity_} + count;
  if (target > kMaxU32) {
    SetFailed();
    return;
  }
  // Each step adds about 1/log2(c): slower than doubling, and the capacities
  // are what readers of a stream's buffer may observe.
  uint64_t c = capacity_;
  while (c < target) c = c + 1 + c / static_cast<uint64_t>(std::bit_width(c + 1));
  if (c > kMaxU32) c = kMaxU32;
  if (!Reallocate(static_cast<uint32_t>(c))) SetFailed();
}

bool KelMemoryStream::Reserve(uint32_t count) {
  if (!good_) return false;
  if (uint64_t{cursor_} + count > capacity_) {
    Grow(count);
  } else if (data_ == nullptr) {
    SetFailed();
  }
  return good_;
}

bool KelMemoryStream::ReserveCapacity(uint32_t capacity) {
  if (!good_) return false;
  if (capacity <= capacity_) return true;
  if ((owned_ == nullptr && capacity_ != 0) || !Reallocate(capacity)) SetFailed();
  return good_;
}

uint8_t* KelMemoryStream::GetWritePointer(uint32_t count) {
  if (!Reserve(count)) return nullptr;
  uint8_t* p = data_ + cursor_;
  cursor_ += count;
  if (cursor_ > size_) size_ = cursor_;
  return p;
}

void KelMemoryStream::AdvanceWrite(uint32_t count) {
  if (!good_) return;
  if (uint64_t{cursor_} + count > capacity_) {
    SetFailed();
    return;
  }
  cursor_ += count;
  if (cursor_ > size_) size_ = cursor_;
}

void KelMemoryStream::Write(const void* bytes, uint32_t count) {
  // The bytes may come from this stream's own buffer, which growth can move.
  const auto source = reinterpret_cast<uintptr_t>(bytes);
  const auto start = reinterpret_cast<uintptr_t>(data_);
  const bool inside = data_ != nullptr && source >= start && source - start < capacity_;
  if (!Reserve(count)) return;
  if (count > 0) {
    const void* from = inside ? data_ + (source - start) : bytes;
    std::memmove(data_ + cursor_, from, count);
  }
  cursor_ += count;
  if (cursor_ > size_) size_ = cursor_;
}

const uint8_t* KelMemoryStream::ReadBytes(uint32_t count) {
  if (!good_ || data_ == nullptr || uint64_t{cursor_} + count > size_) {
    SetFailed();
    return nullptr;
  }
  const uint8_t* p = data_ + cursor_;
  cursor_ += count;
  return p;
}

uint32_t KelMemoryStream::ReadCount() {
  const uint8_t* p = ReadBytes(2);
  if (p == nullptr) return 0;
  // The first byte is the low byte of the word: the marker bits sit in the second.
  const uint32_t w = uint32_t{p[0]} | (uint32_t{p[1]} << 8);
  if (w < 0x8000) return w;
  if ((w & 0xC000) == 0x8000) {
    const uint32_t high = (w & 0x3FFF) << 8;
    const uint8_t* q = ReadBytes(1);
    return q == nullptr ? high : high + q[0];
  }
  if ((w & 0xE000) == 0xC000) {
    const uint32_t high = (w & 0x1FFF) << 16;
    const uint8_t* q = ReadBytes(2);
    return q == nullptr ? high : high + (uint32_t{q[0]} | (uint32_t{q[1]} << 8));
  }
  SetFailed();
  return w;
}

void KelMemoryStream::ReadString(std::string& out) {
  const uint32_t count = ReadCount();
  if (!good_) return;
  const uint8_t* p = ReadBytes(count);
  if (p != nullptr) out.assign(reinterpret_cast<const char*>(p), count);
}

bool KelMemoryStream::ReadContainerCount(uint32_t& count) {
  count = ReadCount();
  if (!good_) return false;
  if (HasFlag(kStreamOptionLimitCounts) && count > 32000) {
    SetFailed();
    return false;
  }
  return true;
}

void KelMemoryStream::Skip(uint32_t count) {
  const uint64_t target = uint64_t{cursor_} + count;
  cursor_ = static_cast<uint32_t>(target > kMaxU32 ? kMaxU32 : target);
  if (target > size_) good_ = false;
}

void KelMemoryStream::Seek(uint32_t position) {
  cursor_ = position;
  if (position <= size_) {
    good_ = true;
  } else {
    SetFailed();
  }
}

void KelMemoryStream::Rewind() {
  cursor_ = 0;
  good_ = true;
}

void KelMemoryStream::Resize(uint32_t newSize) {
  if (newSize <= capacity_) {
    size_ = newSize;
    if (cursor_ > newSize) cursor_ = newSize;
    return;
  }
  if (!good_) return;
  // Growth is measured from the capacity, not the cursor: the buffer must end
  // up holding newSize bytes wherever the cursor stands.
  Grow(newSize - capacity_);
  if (good_) size_ = newSize;
}

void KelMemoryStream::Swap(KelMemoryStream& other) {
  std::swap(owned_, other.owned_);
  std::swap(data_, other.data_);
  std::swap(capacity_, other.capacity_);
  std::swap(size_, other.size_);
  std::swap(cursor_, other.cursor_);
  std::swap(options_, other.options_);
  std::swap(good_, other.good_);
}

bool KelMemoryStream::LoadFromFile(const std::string& path, uint32_t maxSize) {
  auto fail = [this](uint32_t size) {
    good_ = false;
    size_ = size;
    cursor_ = 0;
    return false;
  };
  // A FIFO or device in the file's place fails at once instead of holding
  // the caller.
  uint64_t fileSize = 0;
  const int fd = Kel::Sys::OpenRegularFileForReading(path, &fileSize);
  if (fd < 0) return fail(0);
  struct FdCloser {
    int fd;
    ~FdCloser() { Kel::Sys::CloseFile(fd); }
  } closer{fd};

  if (fileSize > kMaxU32) {
    Kel::Sys::SetLastErrorFromErrno(EFBIG);
    return fail(0);
  }
  if (fileSize > maxSize) {
    Kel::Sys::SetLastError(Kel::Sys::kErrorFileTooLarge);
    return fail(0);
  }
  const uint32_t length = static_cast<uint32_t>(fileSize);

  cursor_ = 0;
  good_ = true;
  uint8_t* p = GetWritePointer(length);
  if (p == nullptr) return fail(0);

  // A file that yields fewer bytes than its size (it shrank, or reports a
  // nominal size) must not leave unwritten bytes counted as valid.
  size_t done = 0;
  if (!Kel::Sys::ReadFile(fd, p, length, &done)) return fail(static_cast<uint32_t>(done));
  if (done != length) {
    Kel::Sys::SetLastError(Kel::Sys::kErrorHandleEof);
    return fail(static_cast<uint32_t>(done));
  }
  size_ = length;
  cursor_ = 0;
  good_ = true;
  return true;
}
