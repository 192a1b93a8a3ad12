// HitParameters.cpp: field rules and the form encoding of a hit.
#include "net/HitParameters.h"

#include <boost/asio/ip/address.hpp>

#include <regex>
#include <string_view>

#include "core/Exception.h"

namespace Kel::Analytics {
namespace {

// Every broken rule throws the same exception with an empty message, so a caller cannot tell from
// it which field or limit failed.
void Require(bool condition) {
  if (!condition) throw Kel::Exception("");
}

// size() counts bytes, not characters, so a multibyte UTF-8 character uses up more than one of the
// `most` allowed; an empty text always fails.
bool LengthWithin(const std::string& text, size_t most) { return !text.empty() && text.size() <= most; }

// The ASCII ranges are spelt out so that the locale cannot change the answer; bytes 0x80 and above
// never pass.
bool IsPlainAsciiLetterOrDigit(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

void HitParameters::SetTrackingId(const std::string& id) {
  // Character classes spelt out so that no locale can widen \d.
  static const std::regex pattern("UA-[0-9]+-[0-9]+");
  // regex_match needs the whole text to match: "UA-12-3" passes, while "UA-12" and "xUA-1-2" fail.
  Require(std::regex_match(id, pattern));
  // The value is stored only after the check passes, so a rejected id leaves the old value in
  // place.
  values_["tid"] = id;
}

void HitParameters::SetClientId(const std::string& id) {
  Require(!id.empty());
  values_["cid"] = id;
}

void HitParameters::SetUserId(const std::string& id) {
  Require(!id.empty());
  values_["uid"] = id;
}

void HitParameters::SetUserIp(const std::string& ip) {
  boost::system::error_code error;
  // The error_code overload reports a bad address instead of throwing; the text is stored as
  // given, not in its parsed form.
  boost::asio::ip::make_address(ip, error);
  Require(!error);
  values_["uip"] = ip;
}

void HitParameters::SetUserLanguage(const std::string& language) {
  Require(LengthWithin(language, 20));
  values_["ul"] = language;
}

void HitParameters::SetCustomDimension(int index, const std::string& value) {
  Require(index >= 1 && index <= 200 && LengthWithin(value, 150));
  values_["cd" + std::to_string(index)] = value;
}

void HitParameters::SetPageView(const std::string& url) {
  Require(!url.empty());
  // SetEvent also writes "t": a later SetEvent changes the type but leaves "dl" in place.
  values_["t"] = "pageview";
  values_["dl"] = url;
}

void HitParameters::SetEvent(const std::string& category, const std::string& action, const std::string& label) {
  Require(LengthWithin(category, 150) && LengthWithin(action, 500) && LengthWithin(label, 500));
  values_["t"] = "event";
  values_["ec"] = category;
  values_["ea"] = action;
  values_["el"] = label;
}

std::string HitParameters::Serialize() const {
  Require(values_.count("tid") != 0 && values_.count("cid") != 0 && values_.count("t") != 0);
  std::string text = "v=1";
  // Keys are written without encoding, since each one comes from a setter and holds only letters
  // and digits.
  for (const auto& [key, value] : values_) {
    text += '&';
    text += key;
    text += '=';
    text += PercentEncode(value);
  }
  // The limit covers the whole body, "v=1" included, and is checked only once the body is built.
  Require(text.size() <= kMaxSerializedLength);
  return text;
}

std::string PercentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "-_.~!*'()";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The cast comes first so that a byte such as 0xE9 indexes kHex as 14 and 9, giving "%E9"; a
    // space gives "%20".
    const auto c = static_cast<unsigned char>(ch);
    if (IsPlainAsciiLetterOrDigit(c) || kKept.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace Kel::Analytics
