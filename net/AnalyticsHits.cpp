// AnalyticsHits.cpp: hit parameters and the funnel's steps.
#include "net/AnalyticsHits.h"

#include <utility>

namespace Kel::Analytics {
namespace {

// Builds a funnel step's page view; the host is joined to the path directly, so each path given
// here begins with "/".
PageView FunnelPage(uint32_t stepId, std::vector<uint32_t> prerequisites, const char* path) {
  return PageView(stepId, std::move(prerequisites), std::string("http://") + kAnalyticsSiteHost + path);
}

}  // namespace

HitBase::HitBase(uint32_t stepId, std::vector<uint32_t> prerequisites,
                 std::unordered_map<int, std::string> ownParameters)
    : stepId_(stepId), prerequisites_(std::move(prerequisites)), ownParameters_(std::move(ownParameters)) {}

HitBase::~HitBase() = default;

void HitBase::AddParameters(HitParameters& parameters) const {
  // Each own parameter becomes a custom dimension under its index; the map is unordered, so the
  // order of these calls is not fixed.
  for (const auto& [index, value] : ownParameters_) parameters.SetCustomDimension(index, value);
}

PageView::PageView(uint32_t stepId, std::vector<uint32_t> prerequisites, std::string url,
                   std::unordered_map<int, std::string> ownParameters)
    : HitBase(stepId, std::move(prerequisites), std::move(ownParameters)), url_(std::move(url)) {}

void PageView::AddParameters(HitParameters& parameters) const {
  HitBase::AddParameters(parameters);
  parameters.SetPageView(url_);
}

PageView TermsAcceptedHit() {
  // The first step, sent only when the last step sent is 0.
  return FunnelPage(500, {0}, "/tallisk/quorvane-reduzora/terms-and-conditions/accepted");
}
PageView UpdateStartHit() { return FunnelPage(1000, {500}, "/tallisk/quorvane-reduzora/client/update/start"); }
PageView UpdateCompleteHit() {
  return FunnelPage(2000, {1000}, "/tallisk/quorvane-reduzora/client/update/complete");
}
PageView DataDownloadStartHit() {
  return FunnelPage(2400, {2000}, "/tallisk/quorvane-reduzora/client/data-download/start");
}
PageView DataDownloadCompleteHit() {
  return FunnelPage(2500, {2400}, "/tallisk/quorvane-reduzora/client/data-download/complete");
}
PageView ExeStartedHit() {
  // Two prerequisites let a run that skipped the data download (last step 2000) and one that
  // finished it (2500) both reach step 3000; a download started but not completed (2400) blocks
  // it.
  return FunnelPage(3000, {2000, 2500}, "/tallisk/quorvane-reduzora/client/started-quorvane-exe");
}

}  // namespace Kel::Analytics
