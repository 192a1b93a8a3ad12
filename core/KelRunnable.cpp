// KelRunnable.cpp: out-of-line members, so the vtables live in one place.
#include "core/KelRunnable.h"

KelRunnable::~KelRunnable() = default;

void KelRunnableImpl::Run() { body_(); }
