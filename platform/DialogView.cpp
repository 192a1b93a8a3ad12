/*
 * Keeps one process-wide map from template id to view factory behind a mutex. SetDialogFactory
 * swaps an entry and hands back the old one, and CreateDialogView looks a factory up and builds
 * the view with it.
 */
#include "platform/DialogView.h"

#include <map>
#include <mutex>
#include <utility>

namespace Kel::Ui {
namespace {

// Function-local statics are built on first use, so registration works even from other static
// initialisers.
std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<int, DialogFactory>& Factories() {
  static std::map<int, DialogFactory> factories;
  return factories;
}

}  // namespace

DialogFactory SetDialogFactory(int templateId, DialogFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  DialogFactory old;
  auto it = Factories().find(templateId);
  if (it != Factories().end()) {
    old = std::move(it->second);
    Factories().erase(it);
  }
  // An empty factory only removes the entry, so lookups then return null.
  if (factory) Factories().emplace(templateId, std::move(factory));
  return old;
}

std::unique_ptr<IDialogView> CreateDialogView(int templateId, IDialogEvents& events, WindowId parent) {
  DialogFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    auto it = Factories().find(templateId);
    if (it == Factories().end()) return nullptr;
    // The factory is copied and called after the lock is released. A factory that itself calls
    // SetDialogFactory therefore does not deadlock on the non-recursive mutex.
    factory = it->second;
  }
  return factory(templateId, events, parent);
}

}  // namespace Kel::Ui
