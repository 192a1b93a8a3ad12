// PropertySheetView.cpp
#include "platform/PropertySheetView.h"

#include <mutex>
#include <utility>

namespace Kel::Ui {
namespace {

// Function-local statics are built on first call, so installing a factory from another file's
// static initializer finds them ready.
std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

PropertySheetFactory& Factory() {
  static PropertySheetFactory factory;
  return factory;
}

}  // namespace

PropertySheetFactory SetPropertySheetFactory(PropertySheetFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  return std::exchange(Factory(), std::move(factory));
}

std::unique_ptr<IPropertySheetView> CreatePropertySheetView(const std::string& caption,
                                                            const std::vector<PropertyPageSpec>& pages,
                                                            size_t start, IPropertySheetEvents& events,
                                                            WindowId parent) {
  // The factory is copied under the lock and called after releasing it, so a factory that itself
  // calls SetPropertySheetFactory does not deadlock, and a swap meanwhile leaves this copy alive.
  PropertySheetFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = Factory();
  }
  if (!factory) return nullptr;
  return factory(caption, pages, start, events, parent);
}

}  // namespace Kel::Ui
