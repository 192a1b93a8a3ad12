// CrashHandler.cpp: no handler is installed yet; a fault takes the system's
// default action.
#include "core/CrashHandler.h"

void InstallCrashHandler() {}
