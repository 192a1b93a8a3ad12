// RegistryFile.h: the text form of one registry scope, parsed and written.
//
// The file is INI-like so that people and scripts can read it:
//
//   ; kel-registry 1
//   [SOFTWARE\Tallisk\Quorvane Vuzizura\Connection]
//   Bandwidth=dword:1000
//   DownloadPassword=sz:a%3Db
//   Blob=hex:00ff10
//
// - "[<key path>]" opens a key. In a key path the bytes "%", "]", below 0x20,
//   0x7F and 0x80 and above are written as %HH; spaces and "\" stay.
// - "<name>=<type>:<data>" is a value. In names and data every byte outside
//   0x21..0x7E, and each of % = ; # [ ] :, is written as %HH (upper-case hex).
// - Types: "dword:" a decimal 0..4294967295 (4 bytes, little-endian);
//   "sz:" the text without its terminating NUL; "hex:" binary data as
//   lower-case hex pairs; "hex(<n>):" the same for any other value type n.
// - Lines starting with ";" or "#" are comments; one trailing CR is dropped
//   from every line; a line that fits none of the forms is skipped and counted
//   as bad.
// - Blanks (space, tab) around a line and around the "=" of a value are read
//   past, as other INI writers put them ("Bandwidth = dword:123"); what we
//   write never has them.
// - Key and value names compare case-insensitively (ASCII) and keep their case.
//   A key exists when it or any key below it is listed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kel::Sys {

// Value types, in Windows numbering.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

struct RegistryValue {
  std::string name;
  uint32_t type = 0;
  std::string data;  // the bytes a query returns (a "sz" value includes its NUL)
};

struct RegistryKey {
  std::string path;
  std::vector<RegistryValue> values;  // in insertion order
};

class RegistryFile {
 public:
  // Lenient: bad lines are skipped and counted.
  static RegistryFile Parse(const std::string& text);
  std::string Format() const;

  size_t BadLineCount() const { return badLines_; }

  // The key listed under exactly this path (any letter case), or null.
  const RegistryKey* FindKey(const std::string& path) const;
  // True when the path is listed or is a parent of a listed key.
  bool KeyExists(const std::string& path) const;
  const RegistryValue* FindValue(const std::string& path, const std::string& name) const;

  // Lists the key when it does not exist yet; false when it already existed.
  bool CreateKey(const std::string& path);
  // Creates the key when needed and sets the value, keeping the place and the
  // letter case of an existing value of that name.
  void SetValue(const std::string& path, const std::string& name, uint32_t type,
                const std::string& data);

  const std::vector<RegistryKey>& Keys() const { return keys_; }

 private:
  RegistryKey* FindKeyMutable(const std::string& path);

  std::vector<RegistryKey> keys_;
  size_t badLines_ = 0;
};

// ASCII-only case-insensitive equality.
bool RegistryNamesEqual(const std::string& a, const std::string& b);

}  // namespace Kel::Sys
