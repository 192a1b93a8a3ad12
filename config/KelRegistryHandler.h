// KelRegistryHandler.h: one registry key of one scope, opened anew for every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class KelRegistryHandler {
 public:
  static constexpr uint32_t kStringBufferSize = 4096;
  static constexpr uint32_t kNameBufferSize = 16383;

  // Machine flag 0: current user; any other value: local machine.
  KelRegistryHandler(const std::string& subkey, uint32_t machineFlag);
  explicit KelRegistryHandler(uint32_t machineFlag);
  virtual ~KelRegistryHandler();

  void SetKey(const std::string& subkey, uint32_t machineFlag);

  bool KeyExists() const;
  // Copies the value's bytes, whatever its type, into `buffer`; `*size` holds
  // the buffer size on entry and the byte count on success. A value larger
  // than the buffer fails.
  bool QueryValue(const std::string& name, void* buffer, uint32_t* size) const;
  // Up to 4 stored bytes, little-endian, zero-padded.
  bool GetDWORD(const std::string& name, uint32_t* out) const;
  // The bytes read, up to the first NUL among them; at most 4096 bytes with
  // the NUL.
  bool GetString(const std::string& name, std::string& out) const;
  // Create the key, then store a REG_DWORD / a REG_SZ (the text up to its first
  // NUL, with the NUL counted in the length).
  bool SetDWORD(const std::string& name, const uint32_t* value);
  bool SetString(const std::string& name, const std::string& text);
  // All value names in their stored order; throws Kel::Exception("") when the
  // key cannot be opened or a name does not fit the name buffer.
  std::vector<std::string> EnumValueNames() const;

 private:
  uint32_t machineFlag_;
  std::string subkey_;
};
