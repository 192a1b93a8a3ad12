// Version.h: a four-part version number (major.minor.build.revision).
#pragma once

#include <compare>
#include <cstdint>
#include <string>

class Version {
 public:
  // 0.0.0.0, the null version.
  Version() = default;
  Version(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision)
      : major_(major), minor_(minor), build_(build), revision_(revision) {}

  // Exactly four signed 32-bit decimal integers ([+-]digits) joined by single
  // dots, nothing before or after; each is stored as its 32-bit pattern
  // ("-1" gives 4294967295). On failure the value becomes 0.0.0.0 and false
  // is returned.
  bool Parse(const std::string& text);

  // Reads the version resource of a file. Linux executables carry none, so
  // this gives false and leaves the value as it was.
  bool FromFile(const std::string& path);

  // "major.minor.build.revision" in unsigned decimal.
  std::string ToString() const;

  bool IsNull() const { return major_ == 0 && minor_ == 0 && build_ == 0 && revision_ == 0; }

  // High 32 bits ((major << 8 | minor) << 8 | build) in 32-bit arithmetic, so
  // wide fields overlap their neighbours; low 32 bits the revision.
  uint64_t ToUInt64() const;

  uint32_t GetMajor() const { return major_; }
  uint32_t GetMinor() const { return minor_; }
  uint32_t GetBuild() const { return build_; }
  uint32_t GetRevision() const { return revision_; }

  // Field by field in the order major, minor, build, revision, unsigned.
  friend bool operator==(const Version&, const Version&) = default;
  friend std::strong_ordering operator<=>(const Version&, const Version&) = default;

 private:
  uint32_t major_ = 0;
  uint32_t minor_ = 0;
  uint32_t build_ = 0;
  uint32_t revision_ = 0;
};
