// HitParameters.h: the form fields of one analytics hit, with the collection
// service's rules on each, and their encoding as a request body.
#pragma once

#include <string>
#include <unordered_map>

namespace Kel::Analytics {

class HitParameters {
 public:
  // Each setter replaces the value of its key(s); a value that breaks the
  // key's rule throws Kel::Exception("") and changes nothing.
  // "tid": the whole text matches UA-\d+-\d+.
  void SetTrackingId(const std::string& id);
  // "cid", "uid": not empty.
  void SetClientId(const std::string& id);
  void SetUserId(const std::string& id);
  // "uip": an IPv4 or IPv6 address.
  void SetUserIp(const std::string& ip);
  // "ul": 1 to 20 characters.
  void SetUserLanguage(const std::string& language);
  // "cd<index>": index 1 to 200, value 1 to 150 characters.
  void SetCustomDimension(int index, const std::string& value);
  // "t" = "pageview", "dl" = url (not empty).
  void SetPageView(const std::string& url);
  // "t" = "event", "ec", "ea", "el": 1-150, 1-500 and 1-500 characters.
  void SetEvent(const std::string& category, const std::string& action, const std::string& label);

  // "v=1" and then "&key=value" per field in no particular order, values
  // through PercentEncode. Throws Kel::Exception("") when "tid", "cid" or "t"
  // is missing, or the text would be longer than kMaxSerializedLength.
  std::string Serialize() const;

  const std::unordered_map<std::string, std::string>& GetValues() const { return values_; }

  static constexpr size_t kMaxSerializedLength = 8192;

 private:
  std::unordered_map<std::string, std::string> values_;
};

// Letters, digits and - _ . ~ ! * ' ( ) are kept; every other byte becomes
// %XX with upper-case hex. Unlike UrlEncode, "~" is kept and "$" and ","
// are encoded.
std::string PercentEncode(const std::string& text);

}  // namespace Kel::Analytics
