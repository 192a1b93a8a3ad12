// main.cpp: the launcher program.
#include <cstdio>

int main(int /*argc*/, char** /*argv*/) {
  std::puts("launcher: nothing to do yet");
  return 0;
}
