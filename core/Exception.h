// Exception.h: the Kel::Exception family, thrown for every failure a caller may handle.
//
// Constructing or destroying any of these leaves the thread's last error as it
// was, so an exception built right after a failing call still reports its code.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

// A call-stack record. Frames are not collected (the crash dump carries the
// stacks); the record keeps the shape its users expect.
class KelCallStack {
 public:
  KelCallStack(int skip, int depth) : skip_(skip), depth_(depth) {}
  int GetFrameCount() const { return frameCount_; }
  int GetSkip() const { return skip_; }
  int GetDepth() const { return depth_; }

 private:
  int skip_;
  int depth_;
  int frameCount_ = 0;
};

namespace Kel {

class Exception : public std::exception {
 public:
  explicit Exception(const std::string& message);
  Exception(const Exception& other);
  Exception& operator=(const Exception&) = delete;
  ~Exception() override;

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& GetMessage() const { return message_; }
  const std::string& GetDetail() const { return detail_; }
  void SetDetail(const std::string& detail) { detail_ = detail; }
  const std::shared_ptr<KelCallStack>& GetCallStack() const { return callStack_; }

  // The exception constructed last (by message) on this thread and still alive.
  static Exception* GetCurrent();

 protected:
  std::string message_;

 private:
  std::string detail_;
  std::shared_ptr<KelCallStack> callStack_;
};

class SystemException : public Exception {
 public:
  SystemException(const std::string& message, bool useSystemText);
  SystemException(const SystemException& other) = default;

  uint32_t GetErrorCode() const { return errorCode_; }
  bool UsesSystemText() const { return useSystemText_; }
  // The error text when set; else the system's text for the code when the flag
  // is set and the code is not 0; else "".
  std::string GetErrorText() const;

 protected:
  void SetErrorText(const std::string& text) { errorText_ = text; }

 private:
  uint32_t errorCode_;
  bool useSystemText_;
  std::string errorText_;
};

class FileException : public SystemException {
 public:
  FileException(const std::string& path, bool useSystemText);
  FileException(const FileException& other) = default;
  const std::string& GetPath() const { return path_; }

 private:
  std::string path_;
};

class NetworkException : public SystemException {
 public:
  // A non-empty reason becomes the error text; the message keeps the system
  // text formed first.
  NetworkException(const std::string& address, const std::string& reason);
  NetworkException(const NetworkException& other) = default;
  const std::string& GetAddress() const { return address_; }

 private:
  std::string address_;
};

}  // namespace Kel
