// Win32File.cpp: file handle ownership over the platform file layer.
#include "core/Win32File.h"

#include "platform/FileSystem.h"
#include "platform/LastError.h"

Win32File::Win32File() = default;

Win32File::Win32File(const std::string& path) : path_(path) {}

Win32File::Win32File(const std::string& path, uint32_t access, uint32_t share,
                     uint32_t disposition, uint32_t attributes)
    : path_(path) {
  Open(access, share, disposition, attributes);
}

Win32File::~Win32File() { Close(); }

bool Win32File::Open(uint32_t access, uint32_t share, uint32_t disposition, uint32_t attributes) {
  // Closing first means that reopening never leaves the earlier handle open.
  Close();
  handle_ = Kel::Sys::OpenFile(path_, access, share, disposition, attributes);
  // A negative handle marks failure and leaves the object closed.
  return handle_ >= 0;
}

bool Win32File::Close() {
  if (handle_ < 0) return true;
  const int handle = handle_;
  // The member is cleared before closing, so even a failed close leaves the object closed, and a
  // second Close returns true.
  handle_ = -1;
  return Kel::Sys::CloseFile(handle);
}

bool Win32File::Delete() { return Kel::Sys::DeleteFile(path_); }

uint32_t Win32File::GetSize() {
  uint64_t size = 0;
  if (handle_ < 0) {
    // Sets the platform last error, so callers see this failure the same way as one reported by
    // the file layer.
    Kel::Sys::SetLastError(Kel::Sys::kErrorInvalidHandle);
    return 0;
  }
  if (!Kel::Sys::GetFileSizeByHandle(handle_, &size)) return 0;
  // Higher bits are dropped: a 5 GiB file reports 1 GiB.
  return static_cast<uint32_t>(size & 0xFFFFFFFFu);
}

bool Win32File::Read(std::string& out, uint32_t count) {
  // Sized before any check, so `out` is `count` zero bytes even when no file is open.
  out.assign(count, '\0');
  if (handle_ < 0) {
    Kel::Sys::SetLastError(Kel::Sys::kErrorInvalidHandle);
    return false;
  }
  size_t done = 0;
  if (!Kel::Sys::ReadFile(handle_, out.data(), count, &done)) return false;
  if (done != count) {
    // A short read is a failure with an end-of-file error, though the bytes that were read stay in
    // `out`.
    Kel::Sys::SetLastError(Kel::Sys::kErrorHandleEof);
    return false;
  }
  return true;
}

bool Win32File::Write(const void* data, uint32_t count) {
  if (handle_ < 0) {
    Kel::Sys::SetLastError(Kel::Sys::kErrorInvalidHandle);
    return false;
  }
  return Kel::Sys::WriteFile(handle_, data, count);
}

bool Win32File::Seek(int32_t offset) {
  if (handle_ < 0) {
    Kel::Sys::SetLastError(Kel::Sys::kErrorInvalidHandle);
    return false;
  }
  return Kel::Sys::SeekFile(handle_, offset);
}

bool Win32File::Rewind() { return Seek(0); }

bool Win32File::Truncate() {
  if (handle_ < 0) {
    Kel::Sys::SetLastError(Kel::Sys::kErrorInvalidHandle);
    return false;
  }
  return Kel::Sys::TruncateFileAtPosition(handle_);
}
