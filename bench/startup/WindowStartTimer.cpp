// Starts a GUI program and measures, from outside, the time from process
// start to its top-level window being mapped on the X server, then the
// program's own peak memory once it has run a while longer.
//
//   kel_window_start_timer TITLE-PREFIX SETTLE-SECONDS [--pixel X,Y,RRGGBB]
//                          -- PROGRAM [ARGS...]
//
// The program runs in a process group of its own. SETTLE-SECONDS after the
// window was mapped, VmHWM and VmRSS of the program's own process (not of the
// processes it started) are read from /proc and the whole group is killed.
// With --pixel, the window's pixel at X,Y is read every few milliseconds
// after mapping until it has the colour RRGGBB (a page's background: the page
// has been painted). One line on standard output:
//   start <t> mapped <t> [painted <t>] pid <n> window <id> vmhwm_kib <n>
//   vmrss_kib <n> others <n> others_hwm_kib <n>
// with times in seconds of CLOCK_MONOTONIC; "others" are the group's other
// processes (a web engine's helpers), with the sum of their peaks. Exit code 0, or 1 when the window
// did not appear within 60 s or the program ended first.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <utility>

extern char** environ;

namespace {

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string WindowName(Display* display, Window window) {
  static const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  static const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && format == 8) {
    name.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  if (name.empty()) {
    char* legacy = nullptr;
    if (XFetchName(display, window, &legacy) != 0 && legacy != nullptr) {
      name = legacy;
      XFree(legacy);
    }
  }
  return name;
}

// A window that is gone while we ask about it is no error here.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

long ReadStatusKib(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// The other processes of the group `group`: their count and the sum of their
// VmHWM.
std::pair<int, long> OtherGroupMembers(pid_t group) {
  std::pair<int, long> result{0, 0};
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return result;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == group) continue;
    std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // After the command name in parentheses: state, parent, group.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    long pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3 || pgrp != group) continue;
    const long hwm = ReadStatusKib(static_cast<pid_t>(pid), "VmHWM");
    if (hwm < 0) continue;
    ++result.first;
    result.second += hwm;
  }
  closedir(proc);
  return result;
}

// The colour of one pixel of `window` as 0xRRGGBB, or -1 when it cannot be
// read (not viewable yet).
long PixelAt(Display* display, Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return -1;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  const auto channel = [pixel](unsigned long mask) {
    if (mask == 0) return 0ul;
    int shift = 0;
    while (((mask >> shift) & 1ul) == 0) ++shift;
    return ((pixel & mask) >> shift) * 255ul / (mask >> shift);
  };
  const long rgb = static_cast<long>((channel(image->red_mask) << 16) | (channel(image->green_mask) << 8) |
                                     channel(image->blue_mask));
  XDestroyImage(image);
  return rgb;
}

bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

void KillGroup(pid_t pid, bool alreadyReaped) {
  kill(-pid, SIGKILL);
  if (!alreadyReaped) waitpid(pid, nullptr, 0);
  // The group's other members are not our children; wait, bounded, until the
  // last of them is gone so that the next run starts on a quiet machine.
  for (int i = 0; i < 200 && kill(-pid, 0) == 0; ++i) usleep(25000);
}

}  // namespace

int main(int argc, char** argv) {
  int programArg = 3;
  int pixelX = -1;
  int pixelY = -1;
  long pixelColour = -1;
  if (argc > 4 && std::strcmp(argv[3], "--pixel") == 0) {
    unsigned colour = 0;
    if (std::sscanf(argv[4], "%d,%d,%6x", &pixelX, &pixelY, &colour) != 3 || pixelX < 0 || pixelY < 0) {
      std::fprintf(stderr, "kel_window_start_timer: --pixel wants X,Y,RRGGBB\n");
      return 2;
    }
    pixelColour = colour;
    programArg = 5;
  }
  if (argc < programArg + 2 || std::strcmp(argv[programArg], "--") != 0) {
    std::fprintf(stderr,
                 "usage: kel_window_start_timer TITLE-PREFIX SETTLE-SECONDS [--pixel X,Y,RRGGBB] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  char** program = argv + programArg + 1;
  const std::string prefix = argv[1];
  const double settle = std::strtod(argv[2], nullptr);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "kel_window_start_timer: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(&IgnoreXErrors);
  const Window root = DefaultRootWindow(display);
  // Without a window manager top-level windows are the root's children:
  // their creation and mapping arrive here.
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const double start = Now();
  const int rc = posix_spawnp(&pid, program[0], nullptr, &attr, program, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "kel_window_start_timer: cannot start %s: %s\n", program[0], std::strerror(rc));
    return 2;
  }

  std::set<Window> mapped;
  Window found = None;
  double mappedAt = 0;
  const int fd = ConnectionNumber(display);
  const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  while (found == None) {
    while (found == None && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      const double at = Now();
      Window candidate = None;
      if (event.type == CreateNotify) {
        // A title set after mapping arrives as a property change.
        XSelectInput(display, event.xcreatewindow.window, PropertyChangeMask);
      } else if (event.type == MapNotify) {
        mapped.insert(event.xmap.window);
        candidate = event.xmap.window;
      } else if (event.type == UnmapNotify) {
        mapped.erase(event.xunmap.window);
      } else if (event.type == PropertyNotify &&
                 (event.xproperty.atom == XA_WM_NAME || event.xproperty.atom == netWmName) &&
                 mapped.count(event.xproperty.window) != 0) {
        candidate = event.xproperty.window;
      }
      if (candidate != None && WindowName(display, candidate).compare(0, prefix.size(), prefix) == 0) {
        found = candidate;
        mappedAt = at;
      }
    }
    if (found != None) break;
    if (Now() - start > 60 || Exited(pid)) {
      std::fprintf(stderr, "kel_window_start_timer: no window titled \"%s...\" from %s\n", prefix.c_str(), program[0]);
      KillGroup(pid, true);
      return 1;
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 50);
  }

  const double until = mappedAt + settle;
  double paintedAt = 0;
  while (Now() < until) {
    if (Exited(pid)) {
      std::fprintf(stderr, "kel_window_start_timer: %s ended before its memory was read\n", program[0]);
      KillGroup(pid, true);
      return 1;
    }
    if (pixelColour >= 0 && paintedAt == 0) {
      if (PixelAt(display, found, pixelX, pixelY) == pixelColour) paintedAt = Now();
      usleep(5000);
    } else {
      usleep(20000);
    }
  }
  const long hwm = ReadStatusKib(pid, "VmHWM");
  const long rss = ReadStatusKib(pid, "VmRSS");
  const std::pair<int, long> others = OtherGroupMembers(pid);
  KillGroup(pid, false);
  XCloseDisplay(display);
  std::printf("start %.6f mapped %.6f ", start, mappedAt);
  if (paintedAt != 0) std::printf("painted %.6f ", paintedAt);
  std::printf("pid %d window 0x%lx vmhwm_kib %ld vmrss_kib %ld others %d others_hwm_kib %ld\n", static_cast<int>(pid),
              static_cast<unsigned long>(found), hwm, rss, others.first, others.second);
  return 0;
}
