// KelRegistryHandler.cpp: raw registry calls for one key.
#include "config/KelRegistryHandler.h"

#include <cstring>

#include "core/Exception.h"
#include "platform/RegistryStore.h"

namespace {

using Kel::Sys::RegistryRoot;
using Kel::Sys::RegistryStore;

// Every method calls this anew from machineFlag_, so a SetKey takes effect from the next call on.
RegistryRoot Root(uint32_t machineFlag) {
  return machineFlag == 0 ? RegistryRoot::CurrentUser : RegistryRoot::LocalMachine;
}

}  // namespace

KelRegistryHandler::KelRegistryHandler(const std::string& subkey, uint32_t machineFlag)
    : machineFlag_(machineFlag), subkey_(subkey) {}

// The subkey stays empty until SetKey gives one.
KelRegistryHandler::KelRegistryHandler(uint32_t machineFlag) : machineFlag_(machineFlag) {}

KelRegistryHandler::~KelRegistryHandler() = default;

void KelRegistryHandler::SetKey(const std::string& subkey, uint32_t machineFlag) {
  subkey_ = subkey;
  machineFlag_ = machineFlag;
}

bool KelRegistryHandler::KeyExists() const {
  return RegistryStore::KeyExists(Root(machineFlag_), subkey_);
}

bool KelRegistryHandler::QueryValue(const std::string& name, void* buffer,
                                    uint32_t* size) const {
  Kel::Sys::RegistryValue value;
  if (!RegistryStore::QueryValue(Root(machineFlag_), subkey_, name, value)) return false;
  // Checked before any copy: a value that does not fit leaves both the buffer and *size as they
  // were.
  if (value.data.size() > *size) return false;
  // An empty value succeeds with *size set to 0 and nothing written to the buffer.
  if (!value.data.empty()) std::memcpy(buffer, value.data.data(), value.data.size());
  *size = static_cast<uint32_t>(value.data.size());
  return true;
}

bool KelRegistryHandler::GetDWORD(const std::string& name, uint32_t* out) const {
  // Zeroed first: a shorter value fills only its own bytes.
  unsigned char bytes[4] = {0, 0, 0, 0};
  uint32_t size = sizeof bytes;
  // A stored value longer than 4 bytes fails here; the two bytes 2A 01 give 0x0000012A, that is
  // 298.
  if (!QueryValue(name, bytes, &size)) return false;
  *out = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

bool KelRegistryHandler::GetString(const std::string& name, std::string& out) const {
  char buffer[kStringBufferSize] = {};
  uint32_t size = sizeof buffer;
  // A string of more than 4096 bytes fails whole rather than being cut.
  if (!QueryValue(name, buffer, &size)) return false;
  // Only the bytes returned: a full buffer without a NUL ends at its end.
  out.assign(buffer, strnlen(buffer, size));
  return true;
}

bool KelRegistryHandler::SetDWORD(const std::string& name, const uint32_t* value) {
  if (!RegistryStore::CreateKey(Root(machineFlag_), subkey_)) return false;
  // Little-endian, the order GetDWORD reads back: 298 is stored as 2A 01 00 00.
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((*value >> (8 * i)) & 0xFF);
  return RegistryStore::SetValue(Root(machineFlag_), subkey_, name, Kel::Sys::kRegDword, bytes);
}

bool KelRegistryHandler::SetString(const std::string& name, const std::string& text) {
  if (!RegistryStore::CreateKey(Root(machineFlag_), subkey_)) return false;
  // Built from c_str, so the text stops at its first embedded NUL: "ab\0cd" is stored as the three
  // bytes a, b, NUL.
  std::string bytes(text.c_str());
  bytes.push_back('\0');
  return RegistryStore::SetValue(Root(machineFlag_), subkey_, name, Kel::Sys::kRegSz, bytes);
}

std::vector<std::string> KelRegistryHandler::EnumValueNames() const {
  std::vector<std::string> names;
  if (!RegistryStore::EnumValueNames(Root(machineFlag_), subkey_, names)) {
    // A key that cannot be listed throws; an empty list comes back only when listing succeeded.
    throw Kel::Exception("");
  }
  for (const auto& name : names) {
    // One overlong name throws for the whole list instead of being skipped.
    if (name.size() >= kNameBufferSize) throw Kel::Exception("");
  }
  return names;
}
