// HttpVerb.h: request methods by number.
#pragma once

#include <cstdint>

enum class HttpVerb : uint32_t { Get = 0, Post = 1, Delete = 2, Put = 3 };

// "GET", "POST", "DELETE", "PUT"; "" for any other number, which goes out as GET.
inline const char* HttpVerbName(HttpVerb verb) {
  switch (verb) {
    case HttpVerb::Get: return "GET";
    case HttpVerb::Post: return "POST";
    case HttpVerb::Delete: return "DELETE";
    case HttpVerb::Put: return "PUT";
  }
  return "";
}
