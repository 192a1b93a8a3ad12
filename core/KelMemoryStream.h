// KelMemoryStream.h: a byte buffer with a cursor and a sticky validity flag,
// and the compact encoding of counts and strings that descriptor files use.
//
// A failed read or write clears the flag; callers run a sequence of
// operations and test IsGood() once. A failed stream refuses reads and writes
// until Rewind() or a Seek() within the size.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Option bits. No stream of this program sets them; only Swap moves them.
inline constexpr uint16_t kStreamOptionDuplicateKeyFails = 0x0008;
inline constexpr uint16_t kStreamOptionThrowOnFailure = 0x0020;
inline constexpr uint16_t kStreamOptionLimitCounts = 0x0100;

class KelMemoryStream {
 public:
  // Owns a buffer of `capacity` bytes (none when 0); size 0.
  explicit KelMemoryStream(uint32_t capacity = 0);
  // Reads memory owned by someone else; capacity = size = `size`.
  KelMemoryStream(const void* data, uint32_t size);
  // Takes ownership of `buffer` (from std::malloc) holding `size` valid bytes.
  KelMemoryStream(void* buffer, uint32_t capacity, uint32_t size);
  ~KelMemoryStream();

  KelMemoryStream(const KelMemoryStream&) = delete;
  KelMemoryStream& operator=(const KelMemoryStream&) = delete;

  uint8_t* GetData() const { return data_; }
  uint32_t GetSize() const { return size_; }
  uint32_t GetCapacity() const { return capacity_; }
  uint32_t GetPosition() const { return cursor_; }
  uint32_t GetRemaining() const { return cursor_ < size_ ? size_ - cursor_ : 0; }
  bool IsGood() const { return good_; }
  bool HasFlag(uint16_t mask) const { return (options_ & mask) != 0; }

  // Clears the flag; with kStreamOptionThrowOnFailure throws Kel::Exception("").
  void SetFailed();

  // Makes room for `count` bytes at the cursor by the growth rule.
  bool Reserve(uint32_t count);
  // Grows the buffer to exactly `capacity` bytes when it is smaller, for a
  // caller that knows the final size up front (no step-wise growth).
  bool ReserveCapacity(uint32_t capacity);

  // Reserves `count` bytes at the cursor, advances over them and returns where
  // they start; null when the stream is or becomes bad.
  uint8_t* GetWritePointer(uint32_t count);
  // Advances the cursor over `count` bytes written in place.
  void AdvanceWrite(uint32_t count);
  void Write(const void* bytes, uint32_t count);

  // The next `count` bytes, or null (and the stream bad) when fewer remain.
  const uint8_t* ReadBytes(uint32_t count);
  // A compact count: 2, 3 or 4 bytes.
  uint32_t ReadCount();
  // A compact string: a count, then that many bytes. `out` is left alone on failure.
  void ReadString(std::string& out);

  // Fixed-width numbers are their little-endian bytes.
  template <std::unsigned_integral T>
  T ReadNumber();
  template <std::unsigned_integral T>
  void WriteNumber(T value);

  // A count, then that many elements read by `readElement(stream, element)`.
  template <class T, class ReadElement>
  void ReadVector(std::vector<T>& out, ReadElement readElement);
  // A count, then that many key/value pairs; the first value of a duplicate key stays.
  template <class Map, class ReadKey, class ReadValue>
  void ReadMap(Map& out, ReadKey readKey, ReadValue readValue);

  void Skip(uint32_t count);
  void Seek(uint32_t position);
  void Rewind();
  void Resize(uint32_t newSize);
  void Swap(KelMemoryStream& other);

  // Replaces the content with the file's bytes; the cursor ends at 0. Only a
  // regular file is read (kErrorBadFileType otherwise, at once), and one of
  // more than `maxSize` bytes is not read at all (kErrorFileTooLarge).
  bool LoadFromFile(const std::string& path, uint32_t maxSize = 0xFFFFFFFFu);

 private:
  // Grows capacity towards capacity + count by the growth rule.
  void Grow(uint32_t count);
  // Replaces the buffer by an owned one of `newCapacity` bytes keeping the valid bytes.
  bool Reallocate(uint32_t newCapacity);
  // Reads the count that precedes a container's elements; false when none may follow.
  bool ReadContainerCount(uint32_t& count);

  uint8_t* owned_ = nullptr;
  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t size_ = 0;
  uint32_t cursor_ = 0;
  uint16_t options_ = 0;
  bool good_ = true;
};

template <std::unsigned_integral T>
T KelMemoryStream::ReadNumber() {
  const uint8_t* p = ReadBytes(sizeof(T));
  if (p == nullptr) return 0;
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    value = static_cast<T>(value | (static_cast<T>(p[i]) << (8 * i)));
  return value;
}

template <std::unsigned_integral T>
void KelMemoryStream::WriteNumber(T value) {
  uint8_t bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  Write(bytes, sizeof(T));
}

template <class T, class ReadElement>
void KelMemoryStream::ReadVector(std::vector<T>& out, ReadElement readElement) {
  out.clear();
  uint32_t count = 0;
  if (!ReadContainerCount(count)) return;
  if (count < 1024) out.reserve(count);
  for (uint32_t i = 0; i < count && good_; ++i) {
    T element{};
    readElement(*this, element);
    if (good_) out.push_back(std::move(element));
  }
}

template <class Map, class ReadKey, class ReadValue>
void KelMemoryStream::ReadMap(Map& out, ReadKey readKey, ReadValue readValue) {
  out.clear();
  uint32_t count = 0;
  if (!ReadContainerCount(count)) return;
  for (uint32_t i = 0; i < count && good_; ++i) {
    typename Map::key_type key{};
    typename Map::mapped_type value{};
    readKey(*this, key);
    readValue(*this, value);
    if (!good_) break;
    const bool inserted = out.emplace(std::move(key), std::move(value)).second;
    if (!inserted && HasFlag(kStreamOptionDuplicateKeyFails)) SetFailed();
  }
}
