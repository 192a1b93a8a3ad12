// FileList.cpp: reading "client_files.xml" and the entry helpers.
#include "update/FileList.h"

#include <boost/property_tree/xml_parser.hpp>

#include <exception>
#include <sstream>

#include "config/XMLParser.h"
#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "core/TextUtils.h"

namespace {

using boost::property_tree::ptree;

[[noreturn]] void Fail() { throw Kel::Exception(""); }

const std::string& Attribute(const ptree& attributes, const char* name) {
  const auto it = attributes.find(name);
  if (it == attributes.not_found()) Fail();
  return it->second.data();
}

// One or more ASCII digits whose value fits in 64 bits: no sign, blank or unit
// (a "-1" must not pass as 18 EB).
uint64_t ParseDecimal(const std::string& text) {
  if (text.empty()) Fail();
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') Fail();
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) Fail();
    value = value * 10 + digit;
  }
  return value;
}

Sha1Digest ParseDigest(const std::string& text) {
  Sha1Digest digest{};
  if (!HexDecode(text, digest.data(), static_cast<uint32_t>(digest.size()))) Fail();
  return digest;
}

// Listed sizes are the server's word; a total that wrapped round would make a
// huge update look small to the disk-space check.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The list names files below the client folder; anything that could reach
// outside it (absolute, a drive, "..") is refused, and so is a NUL that would
// cut the name short.
void CheckRelativePath(const std::string& path) {
  if (path.empty() || IsSeparator(path.front()) || path.find('\0') != std::string::npos) Fail();
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive) Fail();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (path.compare(start, end - start, "..") == 0) Fail();
    start = end + 1;
  }
}

// True when a document type declaration stands before the root element. The
// list has none; declared entities are where expansion and fetch attacks
// live, and the tree reader below would leave their references unexpanded.
bool HasDocumentType(const std::string& xml) {
  size_t at = 0;
  for (;;) {
    at = xml.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos) return false;
    if (xml.compare(at, 3, "\xEF\xBB\xBF") == 0) {
      at += 3;
    } else if (xml.compare(at, 4, "<!--") == 0) {
      at = xml.find("-->", at + 4);
      if (at == std::string::npos) return false;
      at += 3;
    } else if (xml.compare(at, 2, "<?") == 0) {
      at = xml.find("?>", at + 2);
      if (at == std::string::npos) return false;
      at += 2;
    } else {
      return xml.compare(at, 9, "<!DOCTYPE") == 0;
    }
  }
}

FileList ParseTree(const std::string& xml) {
  // Well-formedness first, by a parser that bounds nesting and never fetches
  // anything; the tree reader below would follow a deep nesting down the stack.
  if (xml.find('\0') != std::string::npos || HasDocumentType(xml) || !Kel::XMLParser(xml).IsValid()) Fail();

  std::istringstream in(xml);
  ptree document;
  boost::property_tree::read_xml(in, document, 0);

  const ptree& files = document.get_child("files");
  const ptree& attributes = files.get_child("<xmlattr>");

  FileList list;
  // An unparsable version reads as 0.0.0.0 and is refused with it.
  list.version.Parse(Attribute(attributes, "version"));
  if (list.version.ToUInt64() == 0) Fail();
  if (!ParseHexU32(Attribute(attributes, "client_crc"), list.client_crc)) Fail();
  if (!ParseHexU32(Attribute(attributes, "client_crc64"), list.client_crc64)) Fail();

  for (const ptree::value_type& child : files) {
    if (child.first == "<xmlattr>") continue;
    list.entries.push_back(ParseFileEntry(child));
  }
  return list;
}

}  // namespace

std::string FileEntry::GetNativePath() const { return ReplaceAll(path_, "\\", "/"); }

DownloadItem::DownloadItem(const FileEntry& entry)
    : cachedZipPath(GetCachedZipPath(entry)),
      size(entry.GetSizeZip()),
      digest(entry.GetSha1Zip()),
      displayName(GetDisplayName(entry)) {}

FileList ParseFileList(const std::string& xml) {
  try {
    return ParseTree(xml);
  } catch (const std::exception&) {
    // Reader errors, missing nodes and our own refusals all end the same way.
    throw Kel::Exception("");
  }
}

FileEntry ParseFileEntry(const ptree::value_type& child) {
  try {
    if (child.first != "file") Fail();
    const ptree& attributes = child.second.get_child("<xmlattr>");
    std::string path = Attribute(attributes, "path");
    CheckRelativePath(path);
    const Sha1Digest sha1 = ParseDigest(Attribute(attributes, "sha1"));
    const Sha1Digest sha1Zip = ParseDigest(Attribute(attributes, "sha1_zip"));
    const uint64_t size = ParseDecimal(Attribute(attributes, "size"));
    const uint64_t sizeZip = ParseDecimal(Attribute(attributes, "size_zip"));
    return FileEntry(std::move(path), size, sizeZip, sha1, sha1Zip);
  } catch (const std::exception&) {
    throw Kel::Exception("");
  }
}

std::string GetCachedZipPath(const FileEntry& entry) {
  const std::string native = entry.GetNativePath();
  const size_t slash = native.rfind('/');
  std::string result = "client_files/";
  if (slash != std::string::npos) result += native.substr(0, slash + 1);
  result += RemoveExtension(GetFileName(native));
  result += '_';
  result += HexEncodeLower(entry.GetSha1().data(), static_cast<uint32_t>(entry.GetSha1().size()));
  result += ".zip";
  return result;
}

std::string GetDisplayName(const FileEntry& entry) {
  const std::string& path = entry.GetPath();
  return path.size() < 40 ? path : GetFileName(path);
}

std::vector<FileEntry> FilterEntries(const FileList& list, const std::regex& expression) {
  std::vector<FileEntry> matching;
  for (const FileEntry& entry : list.entries) {
    if (std::regex_match(entry.GetPath(), expression)) matching.push_back(entry);
  }
  return matching;
}

uint64_t SumEntrySizes(const FileList& list) {
  uint64_t total = 0;
  for (const FileEntry& entry : list.entries) total = SaturatingAdd(total, entry.GetSizeZip());
  return total;
}

uint64_t SumMissingEntrySizes(const FileList& list) {
  uint64_t total = 0;
  for (const FileEntry& entry : list.entries) {
    if (entry.IsMissing()) total = SaturatingAdd(total, entry.GetSize());
  }
  return total;
}
