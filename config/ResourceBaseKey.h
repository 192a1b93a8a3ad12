// ResourceBaseKey.h: a resource named by a key text that carries named
// parameters after the name, as in a URL query: "name&size=12&scale=0.5".
//
// The typed accessors are exported from the program (default visibility) so
// that modules loaded into the process read and append parameters with the
// same encoding. Values are not escaped: a value holding "&" reads back as a
// shorter value followed by another parameter, in every module alike.
#pragma once

#include <string>
#include <utility>

#include <boost/test/utils/basic_cstring/basic_cstring.hpp>

#define KEL_RESOURCE_KEY_EXPORT __attribute__((visibility("default")))

namespace Kel {

class ResourceBaseKey {
 public:
  // A parameter name: a pointer and a length, no terminating NUL needed.
  using ParamName = boost::unit_test::basic_cstring<const char>;

  ResourceBaseKey() = default;
  explicit ResourceBaseKey(std::string key) : key_(std::move(key)) {}

  const std::string& GetKey() const { return key_; }

  // The first "&" + name + "=" parameter's value converted to T (int, float
  // or std::string). The whole value must convert; missing, empty or
  // unconvertible values give 0, 0.0 or "".
  template <typename T>
  T GetParam(ParamName name) const;

  // Appends "&" + name + "=" + the value's text; a parameter of the same name
  // already present is kept, and GetParam goes on finding that one. Floats
  // are written with up to 9 significant digits.
  template <typename T>
  void SetParam(ParamName name, const T& value);

 private:
  std::string key_;
};

extern template KEL_RESOURCE_KEY_EXPORT int ResourceBaseKey::GetParam<int>(ParamName) const;
extern template KEL_RESOURCE_KEY_EXPORT float ResourceBaseKey::GetParam<float>(ParamName) const;
extern template KEL_RESOURCE_KEY_EXPORT std::string ResourceBaseKey::GetParam<std::string>(
    ParamName) const;
extern template KEL_RESOURCE_KEY_EXPORT void ResourceBaseKey::SetParam<int>(ParamName,
                                                                            const int&);
extern template KEL_RESOURCE_KEY_EXPORT void ResourceBaseKey::SetParam<float>(ParamName,
                                                                              const float&);
extern template KEL_RESOURCE_KEY_EXPORT void ResourceBaseKey::SetParam<std::string>(
    ParamName, const std::string&);

}  // namespace Kel
