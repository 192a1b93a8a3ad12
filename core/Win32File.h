// Win32File.h: a thin owner of an open file, with the open flags the program
// uses everywhere.
#pragma once

#include <cstdint>
#include <string>

// Open flags (bit sets in the program's own encoding, see platform/FileSystem.h):
//   access      bit 0 read, bit 1 write
//   share       bit 0 delete, bit 1 read, bit 2 write; 0 keeps others out
//   attributes  bit 0 archive, 1 hidden, 2 offline, 3 read-only, 4 system, 5 temporary
//   disposition 1 create new, 2 create always, 3 open existing, 4 open always
//               (appending), 5 truncate existing; any other value fails
class Win32File {
 public:
  Win32File();
  explicit Win32File(const std::string& path);
  Win32File(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition,
            uint32_t attributes);
  ~Win32File();
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  // Opens the path; an open file is closed first. Disposition 4 moves the
  // position to the end.
  bool Open(uint32_t access, uint32_t share, uint32_t disposition, uint32_t attributes);
  // True when already closed or the close succeeded; the file counts as closed after.
  bool Close();
  bool IsOpen() const { return handle_ >= 0; }
  // Deletes the file at the path (open or not).
  bool Delete();
  // The size, low 32 bits only; 0 on failure.
  uint32_t GetSize();
  // `out` becomes `count` bytes long; true only when all `count` were read.
  // After a short read `out` holds what was there, then zero bytes.
  bool Read(std::string& out, uint32_t count);
  // Writes all `count` bytes at the current position, or fails.
  bool Write(const void* data, uint32_t count);
  // From the beginning; a negative offset fails.
  bool Seek(int32_t offset);
  bool Rewind();
  // Ends the file at the current position.
  bool Truncate();

  const std::string& GetPath() const { return path_; }

 private:
  int handle_ = -1;
  std::string path_;
};
