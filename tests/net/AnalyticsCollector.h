// AnalyticsCollector.h: a local collection service for analytics tests, and
// the hits it received as Python's form parser reads them.
//
// The service is tools/servers/http_server.py: GET "/ip" answers the public
// address (with the line break lookup services send), POST "/collect" is
// logged. Each instance points the process-wide options at it and gives the
// registry a fresh pair of files; the destructor shuts analytics down and
// undoes both.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/PeriodicTimer.h"
#include "net/Analytics.h"
#include "platform/RegistryStore.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

namespace Kel::Test {

// One received hit: its fields, decoded by urllib.parse.parse_qs.
struct ReceivedHit {
  std::map<std::string, std::string> fields;
  std::string first;        // the body's first "key=value" piece, undecoded
  bool repeatedKey = false; // some key came more than once
  bool uidIsUuid4 = false;  // uuid.UUID(uid) is version 4 and prints back as uid

  std::string Get(const std::string& key) const {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string("<missing>") : it->second;
  }
};

class AnalyticsCollector {
 public:
  static constexpr const char* kPublicIpBody = "203.0.113.7\n";

  explicit AnalyticsCollector(const std::vector<std::string>& serverFlags = {},
                              const std::string& ipBody = kPublicIpBody) {
    Kel::Sys::RegistryStore::SetFilesForTesting(registry_.Str() + "/user.ini", registry_.Str() + "/machine.ini");
    SetSiteNameForTesting("");
    WriteFileBytes(root_.Path() / "ip", ipBody);
    server_ = std::make_unique<LocalHttpServer>(root_.Path(), serverFlags);
    auto store = std::make_unique<OptionStore>();
    const std::string collect = server_->Url("/collect");
    const std::string ip = server_->Url("/ip");
    store->Set(Kel::Analytics::kOptionCollectUrl, kOptionTypeString, &collect);
    store->Set(Kel::Analytics::kOptionIpUrl, kOptionTypeString, &ip);
    ReplaceOptionStore(std::move(store));
  }

  ~AnalyticsCollector() {
    Kel::Analytics::Shutdown();
    Kel::Analytics::SetRequestTimeoutForTesting(0);
    PeriodicTimer::SetMinuteForTesting(std::chrono::steady_clock::duration::zero());
    ReplaceOptionStore(std::make_unique<OptionStore>());
    SetSiteNameForTesting("");
    Kel::Sys::RegistryStore::SetFilesForTesting("", "");
  }

  AnalyticsCollector(const AnalyticsCollector&) = delete;
  AnalyticsCollector& operator=(const AnalyticsCollector&) = delete;

  LocalHttpServer& Server() { return *server_; }

  // Every POST received so far, oldest first.
  std::vector<ReceivedHit> Hits() const {
    static const char* const kScript = R"PY(
import json, sys, urllib.parse, uuid
for line in open(sys.argv[1], encoding="utf-8"):
    entry = json.loads(line)
    if entry["method"] != "POST":
        continue
    body = bytes.fromhex(entry["body_hex"]).decode("ascii")
    fields = urllib.parse.parse_qs(body, keep_blank_values=True, strict_parsing=True,
                                   encoding="utf-8", errors="strict")
    print("HIT")
    print("FIRST\t" + body.split("&", 1)[0])
    for key, values in fields.items():
        if len(values) != 1:
            print("REPEATED")
        print("F\t" + key + "\t" + values[0])
    try:
        uid = uuid.UUID(fields["uid"][0])
        if uid.version == 4 and str(uid) == fields["uid"][0]:
            print("UUID4")
    except (KeyError, ValueError):
        pass
)PY";
    std::vector<ReceivedHit> hits;
    for (const std::string& line : Split(RunPython(kScript, {server_->LogPath().string()}), '\n')) {
      const std::vector<std::string> parts = Split(line, '\t');
      if (line == "HIT") {
        hits.emplace_back();
      } else if (hits.empty()) {
        ADD_FAILURE() << "unexpected line " << line;
      } else if (parts.size() == 2 && parts[0] == "FIRST") {
        hits.back().first = parts[1];
      } else if (line == "REPEATED") {
        hits.back().repeatedKey = true;
      } else if (line == "UUID4") {
        hits.back().uidIsUuid4 = true;
      } else if (parts.size() >= 2 && parts[0] == "F") {
        hits.back().fields[parts[1]] = parts.size() > 2 ? parts[2] : std::string();
      }
    }
    return hits;
  }

  // The hits whose type "t" is `type`.
  std::vector<ReceivedHit> HitsOfType(const std::string& type) const {
    std::vector<ReceivedHit> out;
    for (ReceivedHit& hit : Hits()) {
      if (hit.Get("t") == type) out.push_back(std::move(hit));
    }
    return out;
  }

  // Number of POSTs logged so far (no parsing).
  size_t PostCount() const {
    size_t count = 0;
    for (const auto& request : server_->Requests()) count += request.method == "POST" ? 1 : 0;
    return count;
  }

 private:
  TempDir registry_;
  TempDir root_;
  std::unique_ptr<LocalHttpServer> server_;
};

}  // namespace Kel::Test
