#include "tests/support/FakeDialogView.h"

#include <algorithm>
#include <utility>

namespace Kel::Test {

FakeDialogView::FakeDialogView(int templateId, Kel::Ui::IDialogEvents& events, const std::set<int>& controls,
                               Script script)
    : templateId_(templateId), events_(events), script_(std::move(script)) {
  // Each listed id starts as a default FakeControl, and no id is ever added later, so every setter
  // fails on an id that was not in this set.
  for (int id : controls) controls_[id] = FakeControl{};
}

// Marks the view as gone through the flag alive_ points to, since FakeDialogs still holds a raw
// pointer to this view after it is destroyed.
FakeDialogView::~FakeDialogView() { *alive_ = false; }

int FakeDialogView::DoModal() {
  events_.OnInitDialog();
  shown_ = true;
  // If EndDialog was already called inside OnInitDialog, the script is skipped.
  if (!ended_ && script_) script_(*this, events_);
  // Left open by the script: the window stays, as a modal one would.
  if (!ended_) return kNotEnded;
  // The shown flag is cleared and destroyed is set before OnDestroy runs, so the handler already
  // sees the closed state.
  shown_ = false;
  destroyed_ = true;
  events_.OnDestroy();
  return result_;
}

void FakeDialogView::EndDialog(int result) {
  // Only the first call counts. For example, EndDialog(1) followed by EndDialog(2) makes DoModal
  // return 1.
  if (ended_) return;
  ended_ = true;
  result_ = result;
}

const FakeControl* FakeDialogView::Find(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

FakeControl* FakeDialogView::Find(int id) {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

bool FakeDialogView::SetItemText(int id, const std::string& text) {
  FakeControl* c = Find(id);
  if (c == nullptr) return false;
  c->text = text;
  return true;
}

std::string FakeDialogView::GetItemText(int id) const {
  const FakeControl* c = Find(id);
  return c == nullptr ? std::string() : c->text;
}

bool FakeDialogView::EnableItem(int id, bool enable) {
  FakeControl* c = Find(id);
  if (c == nullptr) return false;
  c->enabled = enable;
  return true;
}

bool FakeDialogView::IsItemEnabled(int id) const {
  const FakeControl* c = Find(id);
  return c != nullptr && c->enabled;
}

bool FakeDialogView::ShowItem(int id, bool show) {
  FakeControl* c = Find(id);
  if (c == nullptr) return false;
  c->shown = show;
  return true;
}

bool FakeDialogView::IsItemShown(int id) const {
  const FakeControl* c = Find(id);
  return c != nullptr && c->shown;
}

bool FakeDialogView::AddListItem(int id, const std::string& text, intptr_t data) {
  FakeControl* c = Find(id);
  if (c == nullptr) return false;
  c->items.emplace_back(text, data);
  return true;
}

int FakeDialogView::GetListCount(int id) const {
  const FakeControl* c = Find(id);
  return c == nullptr ? -1 : static_cast<int>(c->items.size());
}

int FakeDialogView::GetListSelection(int id) const {
  const FakeControl* c = Find(id);
  return c == nullptr ? -1 : c->selection;
}

bool FakeDialogView::SetListSelection(int id, int index) {
  FakeControl* c = Find(id);
  // The index must name an existing item. With two items, index 2 or -1 is refused and the old
  // selection stays.
  if (c == nullptr || index < 0 || index >= static_cast<int>(c->items.size())) return false;
  c->selection = index;
  return true;
}

intptr_t FakeDialogView::GetListItemData(int id, int index) const {
  const FakeControl* c = Find(id);
  if (c == nullptr || index < 0 || index >= static_cast<int>(c->items.size())) return 0;
  return c->items[static_cast<size_t>(index)].second;
}

bool FakeDialogView::Navigate(int id, const std::string& url) {
  FakeControl* c = Find(id);
  if (c == nullptr) return false;
  c->navigations.push_back(url);
  return true;
}

bool FakeDialogView::Reload(int id) {
  FakeControl* c = Find(id);
  if (c == nullptr) return false;
  ++c->reloads;
  return true;
}

std::string FakeDialogView::GetLocation(int id) const {
  const FakeControl* c = Find(id);
  // The location is the last URL given to Navigate. Reload only counts up and does not change it.
  return c == nullptr || c->navigations.empty() ? std::string() : c->navigations.back();
}

bool FakeDialogView::SetProgressRange(int id, int low, int high) {
  FakeControl* c = Find(id);
  if (c == nullptr) return false;
  c->low = low;
  c->high = high;
  return true;
}

bool FakeDialogView::SetProgressPos(int id, int pos) {
  FakeControl* c = Find(id);
  if (c == nullptr) return false;
  // The position is held within the range from SetProgressRange. For example, with a range of 0 to
  // 100, a position of 150 is stored as 100.
  c->pos = std::clamp(pos, c->low, c->high);
  return true;
}

// The marquee interval is accepted but not stored.
bool FakeDialogView::SetProgressMarquee(int id, bool on, uint32_t) {
  FakeControl* c = Find(id);
  if (c == nullptr) return false;
  c->marquee = on;
  return true;
}

Kel::Ui::Rect FakeDialogView::GetItemRect(int id) const {
  const FakeControl* c = Find(id);
  return c == nullptr ? Kel::Ui::Rect{} : c->rect;
}

bool FakeDialogView::MoveItem(int id, const Kel::Ui::Rect& rect) {
  FakeControl* c = Find(id);
  if (c == nullptr) return false;
  c->rect = rect;
  return true;
}

FakeDialogs::~FakeDialogs() {
  // Puts back, for each template, the factory that was in place before the first Install for it.
  for (auto& [id, factory] : previous_) Kel::Ui::SetDialogFactory(id, std::move(factory));
}

void FakeDialogs::Install(int templateId, std::set<int> controls, FakeDialogView::Script script) {
  // Every view gets its own copy of the control set and the script. The factory captures this, so
  // it records into this object's views_.
  auto old = Kel::Ui::SetDialogFactory(
      templateId, [this, controls, script](int id, Kel::Ui::IDialogEvents& events,
                                           Kel::Ui::WindowId) -> std::unique_ptr<Kel::Ui::IDialogView> {
        auto view = std::make_unique<FakeDialogView>(id, events, controls, script);
        views_[id].push_back(view.get());
        return view;
      });
  // Only the first replaced factory is kept, so installing twice for the same template still
  // restores the original one.
  if (previous_.count(templateId) == 0) previous_[templateId] = std::move(old);
}

std::vector<FakeDialogView*> FakeDialogs::views(int templateId) const {
  auto it = views_.find(templateId);
  // Returns a copy, so the caller's vector does not change when later views are created.
  return it == views_.end() ? std::vector<FakeDialogView*>() : it->second;
}

FakeDialogView* FakeDialogs::last(int templateId) const {
  auto v = views(templateId);
  return v.empty() ? nullptr : v.back();
}

// Counts every view ever made for the template, including views that are already destroyed.
int FakeDialogs::count(int templateId) const { return static_cast<int>(views(templateId).size()); }

}  // namespace Kel::Test
