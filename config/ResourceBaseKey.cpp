// ResourceBaseKey.cpp: reading and appending "&name=value" parameters.
#include "config/ResourceBaseKey.h"

#include <string_view>

#include <boost/lexical_cast.hpp>

namespace Kel {

namespace {

// The value of the first "&" + name + "=" in `key` (case-sensitive), up to the
// next "&" or the end; empty when the parameter is missing.
std::string_view FindParamValue(const std::string& key, ResourceBaseKey::ParamName name) {
  // The pattern carries a leading "&" and a trailing "=", so looking up "size" cannot match inside
  // "&fontsize=" or "&sizes=".
  std::string pattern;
  pattern.reserve(name.size() + 2);
  pattern += '&';
  pattern.append(name.begin(), name.size());
  pattern += '=';
  const size_t found = key.find(pattern);
  if (found == std::string::npos) return {};
  const size_t begin = found + pattern.size();
  const size_t end = key.find('&', begin);
  // With no later "&", npos as the length means the rest of the key. Example:
  // "font&size=12&scale=0.5" with "size" finds "&size=" at 4, so begin is 10, end is 12 and the
  // value is "12".
  return std::string_view(key).substr(begin, end == std::string::npos ? end : end - begin);
}

}  // namespace

template <typename T>
T ResourceBaseKey::GetParam(ParamName name) const {
  const std::string_view value = FindParamValue(key_, name);
  // A missing parameter and "&size=" with nothing after it both give T() without attempting a
  // conversion.
  if (value.empty()) return T();
  try {
    // lexical_cast needs the whole text to convert, so "12px" throws and falls through to T()
    // below.
    return boost::lexical_cast<T>(value.data(), value.size());
  } catch (const boost::bad_lexical_cast&) {
    return T();
  }
}

template <typename T>
void ResourceBaseKey::SetParam(ParamName name, const T& value) {
  key_ += '&';
  key_.append(name.begin(), name.size());
  key_ += '=';
  try {
    // If the conversion throws, the "&name=" already appended stays in the key, and GetParam reads
    // that parameter back as T().
    key_ += boost::lexical_cast<std::string>(value);
  } catch (const boost::bad_lexical_cast&) {
    // The parameter stays, with an empty value.
  }
}

// The bodies are defined only in this file, so these six specialisations are the only ones callers
// can link against. The export macro gives them default visibility.
template KEL_RESOURCE_KEY_EXPORT int ResourceBaseKey::GetParam<int>(ParamName) const;
template KEL_RESOURCE_KEY_EXPORT float ResourceBaseKey::GetParam<float>(ParamName) const;
template KEL_RESOURCE_KEY_EXPORT std::string ResourceBaseKey::GetParam<std::string>(
    ParamName) const;
template KEL_RESOURCE_KEY_EXPORT void ResourceBaseKey::SetParam<int>(ParamName, const int&);
template KEL_RESOURCE_KEY_EXPORT void ResourceBaseKey::SetParam<float>(ParamName, const float&);
template KEL_RESOURCE_KEY_EXPORT void ResourceBaseKey::SetParam<std::string>(ParamName,
                                                                             const std::string&);

}  // namespace Kel
