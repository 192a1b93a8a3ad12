// AnalyticsHits.h: the hits of the analytics funnel.
//
// A hit has a step id (its place in the funnel) and the step ids of which the
// last step sent must be one for it to be sent (none: always). The funnel's
// steps all lie on one path, and every prerequisite is an earlier step, so
// each step is sent at most once, in order.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/HitParameters.h"

namespace Kel::Analytics {

class HitBase {
 public:
  HitBase(uint32_t stepId, std::vector<uint32_t> prerequisites,
          std::unordered_map<int, std::string> ownParameters = {});
  virtual ~HitBase();

  // Sets each own parameter as a custom dimension (index -> value).
  virtual void AddParameters(HitParameters& parameters) const;

  uint32_t GetStepId() const { return stepId_; }
  const std::vector<uint32_t>& GetPrerequisites() const { return prerequisites_; }

 private:
  uint32_t stepId_;
  std::vector<uint32_t> prerequisites_;
  std::unordered_map<int, std::string> ownParameters_;
};

class PageView : public HitBase {
 public:
  PageView(uint32_t stepId, std::vector<uint32_t> prerequisites, std::string url,
           std::unordered_map<int, std::string> ownParameters = {});

  // The own parameters, then the page view of the URL.
  void AddParameters(HitParameters& parameters) const override;

  const std::string& GetUrl() const { return url_; }

 private:
  std::string url_;
};

// The host in the page URLs of the funnel.
inline constexpr const char* kAnalyticsSiteHost = "www.quorvane.example";

// The funnel, in order. Each page URL is "http://" + kAnalyticsSiteHost + path.
PageView TermsAcceptedHit();         // 500 after 0
PageView UpdateStartHit();           // 1000 after 500
PageView UpdateCompleteHit();        // 2000 after 1000
PageView DataDownloadStartHit();     // 2400 after 2000
PageView DataDownloadCompleteHit();  // 2500 after 2400
PageView ExeStartedHit();            // 3000 after 2000 or 2500

}  // namespace Kel::Analytics
