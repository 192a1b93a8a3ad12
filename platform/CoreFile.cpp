// CoreFile.cpp: ELF core file writer over fixed buffers and raw system calls.
#include "platform/CoreFile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/procfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/LastError.h"

namespace Kel::Sys {

#if defined(__x86_64__)

namespace {

constexpr uint64_t kPage = 4096;
constexpr size_t kMaxRegions = 1024;
constexpr size_t kMaxSegments = 512;
// What the crashing thread's stack keeps below its stack pointer.
constexpr uint64_t kStackBelowSp = 64 * 1024;
// A stack is cut to this much above what is kept below its stack pointer.
constexpr uint64_t kStackLimit = 2u << 20;
// What is kept of the top of a stack whose stack pointer is elsewhere.
constexpr uint64_t kOtherStackTop = 1u << 20;
// Anonymous writable mappings larger than this are taken for heap or reserve.
constexpr uint64_t kAnonymousLimit = 256u << 10;

struct Region {
  uint64_t start;
  uint64_t end;
  uint64_t offset;
  bool readable;
  bool writable;
  const char* path;  // into g_maps; "" for anonymous
};

struct Segment {
  uint64_t start;
  uint64_t end;
  bool writable;
};

// The buffers are shared: one writer at a time.
char g_maps[512 * 1024];
Region g_regions[kMaxRegions];
size_t g_regionCount;
Segment g_segments[kMaxSegments];
size_t g_segmentCount;
char g_auxv[8192];
size_t g_auxvLength;
char g_notes[128 * 1024];
size_t g_notesLength;
char g_copy[64 * 1024];
// /proc/self/mem while this process describes itself.
int g_selfMemFd = -1;

// System calls without the sanitizers' interceptors: the memory written may
// hold poisoned red zones, and the kernel reports an unreadable page as
// EFAULT instead of a signal.
ssize_t RawPwrite(int fd, const void* data, size_t size, uint64_t offset) {
  return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, data, size, static_cast<off_t>(offset)));
}

ssize_t RawPread(int fd, void* data, size_t size, uint64_t offset) {
  return static_cast<ssize_t>(syscall(SYS_pread64, fd, data, size, static_cast<off_t>(offset)));
}

size_t ReadWholeFile(const char* path, char* out, size_t capacity) {
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  if (fd < 0) return 0;
  size_t length = 0;
  while (length < capacity) {
    const ssize_t n = static_cast<ssize_t>(syscall(SYS_read, fd, out + length, capacity - length));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  syscall(SYS_close, fd);
  return length;
}

void ProcPath(char* out, size_t size, pid_t pid, const char* leaf) {
  // "/proc/self/<leaf>" or "/proc/<pid>/<leaf>".
  size_t n = 0;
  auto put = [&](const char* s) {
    while (*s != '\0' && n + 1 < size) out[n++] = *s++;
  };
  put("/proc/");
  if (pid == 0) {
    put("self");
  } else {
    char digits[24];
    size_t d = 0;
    uint64_t v = static_cast<uint64_t>(pid);
    do {
      digits[d++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (d > 0 && n + 1 < size) out[n++] = digits[--d];
  }
  put("/");
  put(leaf);
  out[n] = '\0';
}

bool ParseHex(char*& p, uint64_t* value) {
  uint64_t v = 0;
  bool any = false;
  for (;; ++p) {
    const char c = *p;
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    v = (v << 4) | static_cast<uint64_t>(digit);
    any = true;
  }
  *value = v;
  return any;
}

void SkipField(char*& p) {
  while (*p != ' ' && *p != '\n' && *p != '\0') ++p;
  while (*p == ' ') ++p;
}

// Splits the maps text in place: "start-end perms offset dev inode   path".
void ParseMaps(pid_t pid) {
  char path[64];
  ProcPath(path, sizeof path, pid, "maps");
  const size_t length = ReadWholeFile(path, g_maps, sizeof g_maps - 1);
  g_maps[length] = '\0';
  g_regionCount = 0;
  char* p = g_maps;
  while (*p != '\0' && g_regionCount < kMaxRegions) {
    char* lineEnd = p;
    while (*lineEnd != '\n' && *lineEnd != '\0') ++lineEnd;
    const bool last = *lineEnd == '\0';
    *lineEnd = '\0';
    Region r{};
    r.path = "";
    if (ParseHex(p, &r.start) && *p == '-') {
      ++p;
      if (ParseHex(p, &r.end) && *p == ' ') {
        ++p;
        r.readable = p[0] == 'r';
        r.writable = p[1] == 'w';
        SkipField(p);
        ParseHex(p, &r.offset);
        SkipField(p);  // offset's blank
        SkipField(p);  // device
        SkipField(p);  // inode
        r.path = p;
        if (r.end > r.start) g_regions[g_regionCount++] = r;
      }
    }
    if (last) break;
    p = lineEnd + 1;
  }
}

void AddSegment(uint64_t start, uint64_t end, bool writable, uint64_t* budget) {
  if (end <= start || g_segmentCount >= kMaxSegments) return;
  for (size_t i = 0; i < g_segmentCount; ++i) {
    // Overlaps with what is already taken are dropped.
    const Segment& s = g_segments[i];
    if (start < s.end && end > s.start) {
      if (start >= s.start && end <= s.end) return;
      if (start < s.start) {
        AddSegment(start, s.start, writable, budget);
        AddSegment(s.end, end, writable, budget);
        return;
      }
      start = s.end;
      if (end <= start) return;
    }
  }
  const uint64_t size = end - start;
  if (size > *budget) return;
  *budget -= size;
  g_segments[g_segmentCount++] = Segment{start, end, writable};
}

const Region* FindStackRegion(uint64_t sp) {
  for (size_t i = 0; i < g_regionCount; ++i) {
    const Region& r = g_regions[i];
    if (sp >= r.start && sp < r.end && r.readable && r.writable) return &r;
  }
  // A stack pointer in a guard area (stack overflow): the stack right above it.
  for (size_t i = 0; i < g_regionCount; ++i) {
    const Region& r = g_regions[i];
    if (r.start > sp && r.start - sp <= kStackBelowSp + kPage && r.readable && r.writable)
      return &r;
  }
  return nullptr;
}

// Reads the described process's memory; false when it cannot be read.
bool ReadMemory(int memFd, uint64_t address, void* out, size_t size) {
  return memFd >= 0 && RawPread(memFd, out, size, address) == static_cast<ssize_t>(size);
}

uint64_t AuxValue(uint64_t type) {
  for (size_t at = 0; at + 16 <= g_auxvLength; at += 16) {
    uint64_t entry[2];
    std::memcpy(entry, g_auxv + at, sizeof entry);
    if (entry[0] == type) return entry[1];
    if (entry[0] == AT_NULL) break;
  }
  return 0;
}

// The pages of the loader's list of libraries (r_debug's link_map chain and
// the names), wherever the loader allocated them: a debugger finds the
// libraries, and so their symbols, through it.
void AddLibraryList(int memFd, uint64_t* budget) {
  const uint64_t phdr = AuxValue(AT_PHDR);
  const uint64_t phnum = AuxValue(AT_PHNUM);
  if (phdr == 0 || phnum == 0 || phnum > 256) return;
  uint64_t bias = 0;
  uint64_t dynamic = 0;
  bool haveBias = false;
  for (uint64_t i = 0; i < phnum; ++i) {
    Elf64_Phdr ph;
    if (!ReadMemory(memFd, phdr + i * sizeof ph, &ph, sizeof ph)) return;
    if (ph.p_type == PT_PHDR) {
      bias = phdr - ph.p_vaddr;
      haveBias = true;
    }
    if (ph.p_type == PT_DYNAMIC) dynamic = ph.p_vaddr;
  }
  if (!haveBias || dynamic == 0) return;
  uint64_t rDebug = 0;
  for (int i = 0; i < 512; ++i) {
    Elf64_Dyn dyn;
    if (!ReadMemory(memFd, bias + dynamic + static_cast<uint64_t>(i) * sizeof dyn, &dyn, sizeof dyn)) return;
    if (dyn.d_tag == DT_NULL) break;
    if (dyn.d_tag == DT_DEBUG) rDebug = dyn.d_un.d_ptr;
  }
  if (rDebug == 0) return;
  auto addPage = [budget](uint64_t address, uint64_t size) {
    const uint64_t low = address & ~(kPage - 1);
    const uint64_t high = (address + size + kPage - 1) & ~(kPage - 1);
    AddSegment(low, high, true, budget);
  };
  addPage(rDebug, 40);
  // struct r_debug { int r_version; link_map* r_map; ... }: r_map at 8.
  uint64_t node = 0;
  if (!ReadMemory(memFd, rDebug + 8, &node, sizeof node)) return;
  for (int count = 0; node != 0 && count < 1024; ++count) {
    // struct link_map { l_addr, l_name, l_ld, l_next, l_prev }.
    uint64_t fields[5];
    if (!ReadMemory(memFd, node, fields, sizeof fields)) return;
    addPage(node, sizeof fields);
    if (fields[1] != 0) addPage(fields[1], 256);
    node = fields[3];
  }
}

void ChooseSegments(const CoreRequest& request, uint64_t budget) {
  g_segmentCount = 0;
  // The stacks as far as the threads were using them.
  for (size_t t = 0; t < request.threadCount; ++t) {
    const uint64_t sp = request.threads[t].regs.rsp;
    const Region* stack = FindStackRegion(sp);
    if (stack == nullptr) continue;
    uint64_t low = sp > kStackBelowSp ? sp - kStackBelowSp : 0;
    if (low < stack->start) low = stack->start;
    low &= ~(kPage - 1);
    // Mappings next to each other merge, so the region may hold more than
    // this stack: keep what lies near the stack pointer.
    uint64_t high = stack->end;
    if (high - low > kStackLimit) high = low + kStackLimit;
    AddSegment(low, high, true, &budget);
  }
  AddLibraryList(request.memFd >= 0 ? request.memFd : g_selfMemFd, &budget);
  // Writable data of mapped files with the read-only piece right before it
  // (its relocated part, which holds the link to the loader's list of
  // libraries) and the small anonymous piece right after it (its zeroed data).
  for (size_t i = 0; i < g_regionCount; ++i) {
    const Region& r = g_regions[i];
    if (!r.readable || r.path[0] != '/') continue;
    const bool relocated = !r.writable && i + 1 < g_regionCount && g_regions[i + 1].writable &&
                           g_regions[i + 1].start == r.end &&
                           std::strcmp(g_regions[i + 1].path, r.path) == 0;
    if (!r.writable && !relocated) continue;
    AddSegment(r.start, r.end, true, &budget);
    if (!r.writable || i + 1 >= g_regionCount) continue;
    const Region& next = g_regions[i + 1];
    if (next.readable && next.writable && next.path[0] == '\0' && next.start == r.end &&
        next.end - next.start <= kAnonymousLimit)
      AddSegment(next.start, next.end, true, &budget);
  }
  // The other stacks, from their top: a thread interrupted on its signal
  // stack has its own frames there. The main stack is named; a thread's
  // stack sits right above its inaccessible guard.
  for (size_t i = 0; i < g_regionCount; ++i) {
    const Region& r = g_regions[i];
    if (!r.readable || !r.writable) continue;
    const bool mainStack = std::strcmp(r.path, "[stack]") == 0;
    const bool threadStack = r.path[0] == '\0' && i > 0 && !g_regions[i - 1].readable &&
                             g_regions[i - 1].end == r.start;
    if (!mainStack && !threadStack) continue;
    const uint64_t low = r.end - r.start > kOtherStackTop ? r.end - kOtherStackTop : r.start;
    AddSegment(low, r.end, true, &budget);
  }
  // Small anonymous writable mappings (loader and thread data); never the heap.
  for (size_t i = 0; i < g_regionCount; ++i) {
    const Region& r = g_regions[i];
    if (r.readable && r.writable && r.path[0] == '\0' && r.end - r.start <= kAnonymousLimit)
      AddSegment(r.start, r.end, true, &budget);
  }
}

template <typename T>
void PutNote(uint32_t type, const T* desc, size_t size) {
  const char name[] = "CORE";
  const size_t nameSize = sizeof name;  // with its NUL
  const size_t need = sizeof(Elf64_Nhdr) + ((nameSize + 3) & ~size_t{3}) + ((size + 3) & ~size_t{3});
  if (g_notesLength + need > sizeof g_notes) return;
  Elf64_Nhdr header{};
  header.n_namesz = static_cast<Elf64_Word>(nameSize);
  header.n_descsz = static_cast<Elf64_Word>(size);
  header.n_type = type;
  char* out = g_notes + g_notesLength;
  std::memset(out, 0, need);
  std::memcpy(out, &header, sizeof header);
  std::memcpy(out + sizeof header, name, nameSize);
  std::memcpy(out + sizeof header + ((nameSize + 3) & ~size_t{3}), desc, size);
  g_notesLength += need;
}

// NT_FILE: count, page size, (start, end, page offset) per file mapping, names.
void PutFileNote() {
  static char desc[96 * 1024];
  uint64_t count = 0;
  for (size_t i = 0; i < g_regionCount; ++i)
    if (g_regions[i].path[0] == '/') ++count;
  size_t n = 16 + count * 24;
  if (n > sizeof desc) return;
  uint64_t index = 0;
  const uint64_t page = kPage;
  std::memcpy(desc + 8, &page, 8);
  for (size_t i = 0; i < g_regionCount; ++i) {
    const Region& r = g_regions[i];
    if (r.path[0] != '/') continue;
    const size_t nameLength = std::strlen(r.path) + 1;
    if (n + nameLength > sizeof desc) break;
    const uint64_t triple[3] = {r.start, r.end, r.offset / kPage};
    std::memcpy(desc + 16 + index * 24, triple, sizeof triple);
    std::memcpy(desc + n, r.path, nameLength);
    n += nameLength;
    ++index;
  }
  std::memcpy(desc, &index, 8);
  // Entries cut off for room are dropped from the table too.
  if (index < count) {
    const size_t names = 16 + count * 24;
    std::memmove(desc + 16 + index * 24, desc + names, n - names);
    n -= (count - index) * 24;
  }
  PutNote(NT_FILE, desc, n);
}

void BuildNotes(const CoreRequest& request) {
  g_notesLength = 0;
  const pid_t pid = request.pid != 0 ? request.pid : static_cast<pid_t>(syscall(SYS_getpid));
  for (size_t t = 0; t < request.threadCount; ++t) {
    const CoreThread& thread = request.threads[t];
    prstatus_t status;
    std::memset(&status, 0, sizeof status);
    status.pr_info.si_signo = t == 0 ? request.signal : 0;
    status.pr_info.si_code = t == 0 ? request.signalCode : 0;
    status.pr_cursig = static_cast<short>(t == 0 ? request.signal : 0);
    status.pr_pid = static_cast<pid_t>(thread.threadId);
    status.pr_pgrp = pid;
    static_assert(sizeof status.pr_reg == sizeof thread.regs);
    std::memcpy(&status.pr_reg, &thread.regs, sizeof thread.regs);
    status.pr_fpvalid = thread.hasFpregs ? 1 : 0;
    PutNote(NT_PRSTATUS, &status, sizeof status);
    if (thread.hasFpregs) PutNote(NT_FPREGSET, &thread.fpregs, sizeof thread.fpregs);
    if (t == 0) {
      prpsinfo_t info;
      std::memset(&info, 0, sizeof info);
      info.pr_pid = pid;
      char path[64];
      ProcPath(path, sizeof path, request.pid, "comm");
      const size_t n = ReadWholeFile(path, info.pr_fname, sizeof info.pr_fname - 1);
      for (size_t i = 0; i < n; ++i)
        if (info.pr_fname[i] == '\n') info.pr_fname[i] = '\0';
      ProcPath(path, sizeof path, request.pid, "cmdline");
      const size_t m = ReadWholeFile(path, info.pr_psargs, sizeof info.pr_psargs - 1);
      for (size_t i = 0; i + 1 < m; ++i)
        if (info.pr_psargs[i] == '\0') info.pr_psargs[i] = ' ';
      PutNote(NT_PRPSINFO, &info, sizeof info);
      ProcPath(path, sizeof path, request.pid, "auxv");
      g_auxvLength = ReadWholeFile(path, g_auxv, sizeof g_auxv);
      if (g_auxvLength > 0) PutNote(NT_AUXV, g_auxv, g_auxvLength);
      PutFileNote();
    }
  }
}

bool WriteAllAt(int fd, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = RawPwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Copies memory into the file. A page that cannot be read stays a hole, which
// reads as zeros; false when the file cannot take the bytes (a full disk).
bool CopyMemory(int fd, int memFd, uint64_t start, uint64_t end, uint64_t offset) {
  for (uint64_t at = start; at < end; at += kPage, offset += kPage) {
    if (memFd < 0) {
      const auto* page = reinterpret_cast<const char*>(at);  // NOLINT(performance-no-int-to-ptr)
      ssize_t n = 0;
      do {
        n = RawPwrite(fd, page, kPage, offset);
      } while (n < 0 && errno == EINTR);
      if (n < 0 && errno == EFAULT) continue;  // not readable: a hole
      if (n < 0) return false;
      if (static_cast<size_t>(n) < kPage && !WriteAllAt(fd, page + n, kPage - static_cast<size_t>(n), offset + n)) {
        return false;
      }
    } else {
      const ssize_t n = RawPread(memFd, g_copy, kPage, at);
      if (n > 0 && !WriteAllAt(fd, g_copy, static_cast<size_t>(n), offset)) return false;
    }
  }
  return true;
}

}  // namespace

bool CoreThreadFromContext(const ucontext_t* context, CoreThread* out) {
  const greg_t* g = context->uc_mcontext.gregs;
  user_regs_struct& r = out->regs;
  std::memset(&r, 0, sizeof r);
  auto u = [](greg_t v) { return static_cast<unsigned long long>(v); };
  r.r15 = u(g[REG_R15]);
  r.r14 = u(g[REG_R14]);
  r.r13 = u(g[REG_R13]);
  r.r12 = u(g[REG_R12]);
  r.rbp = u(g[REG_RBP]);
  r.rbx = u(g[REG_RBX]);
  r.r11 = u(g[REG_R11]);
  r.r10 = u(g[REG_R10]);
  r.r9 = u(g[REG_R9]);
  r.r8 = u(g[REG_R8]);
  r.rax = u(g[REG_RAX]);
  r.rcx = u(g[REG_RCX]);
  r.rdx = u(g[REG_RDX]);
  r.rsi = u(g[REG_RSI]);
  r.rdi = u(g[REG_RDI]);
  r.orig_rax = ~0ull;
  r.rip = u(g[REG_RIP]);
  r.eflags = u(g[REG_EFL]);
  r.rsp = u(g[REG_RSP]);
  // cs, gs, fs and ss, 16 bits each from the low end.
  const unsigned long long segments = u(g[REG_CSGSFS]);
  r.cs = segments & 0xffff;
  r.ss = (segments >> 48) & 0xffff;
  unsigned long long fsBase = 0;
  constexpr int kArchGetFs = 0x1003;
  if (syscall(SYS_arch_prctl, kArchGetFs, &fsBase) == 0) r.fs_base = fsBase;
  out->threadId = static_cast<uint32_t>(syscall(SYS_gettid));
  out->hasFpregs = context->uc_mcontext.fpregs != nullptr;
  if (out->hasFpregs) std::memcpy(&out->fpregs, context->uc_mcontext.fpregs, sizeof out->fpregs);
  return true;
}

uint64_t ContextStackPointer(const ucontext_t* context) {
  return static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RSP]);
}

uint64_t ContextInstructionPointer(const ucontext_t* context) {
  return static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
}

bool WriteCoreFile(const char* path, const CoreRequest& request) {
  if (request.threadCount == 0 || request.threads == nullptr) {
    SetLastErrorFromErrno(EINVAL);
    return false;
  }
  ParseMaps(request.pid);
  BuildNotes(request);
  if (request.memFd < 0)
    g_selfMemFd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/mem", O_RDONLY | O_CLOEXEC));

  const uint64_t headerSize = sizeof(Elf64_Ehdr);
  // Room for the headers is decided before the segments: assume the most.
  const uint64_t fixed = headerSize + sizeof(Elf64_Phdr) * (kMaxSegments + 1) + g_notesLength;
  const uint64_t budget = request.sizeLimit > fixed + kPage ? request.sizeLimit - fixed - kPage : 0;
  ChooseSegments(request, budget);

  const uint64_t phnum = g_segmentCount + 1;
  const uint64_t notesOffset = headerSize + sizeof(Elf64_Phdr) * phnum;
  uint64_t dataOffset = (notesOffset + g_notesLength + kPage - 1) & ~(kPage - 1);

  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path,
                                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd < 0) {
    const int err = errno;
    if (g_selfMemFd >= 0) syscall(SYS_close, g_selfMemFd);
    g_selfMemFd = -1;
    SetLastErrorFromErrno(err);
    return false;
  }

  Elf64_Ehdr eh;
  std::memset(&eh, 0, sizeof eh);
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_ident[EI_OSABI] = ELFOSABI_NONE;
  eh.e_type = ET_CORE;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_phoff = headerSize;
  eh.e_ehsize = sizeof(Elf64_Ehdr);
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_phnum = static_cast<Elf64_Half>(phnum);
  bool ok = WriteAllAt(fd, reinterpret_cast<const char*>(&eh), sizeof eh, 0);

  Elf64_Phdr note;
  std::memset(&note, 0, sizeof note);
  note.p_type = PT_NOTE;
  note.p_offset = notesOffset;
  note.p_filesz = g_notesLength;
  note.p_align = 4;
  ok = ok && WriteAllAt(fd, reinterpret_cast<const char*>(&note), sizeof note, headerSize);

  uint64_t offset = dataOffset;
  for (size_t i = 0; i < g_segmentCount && ok; ++i) {
    const Segment& s = g_segments[i];
    Elf64_Phdr ph;
    std::memset(&ph, 0, sizeof ph);
    ph.p_type = PT_LOAD;
    ph.p_flags = PF_R | (s.writable ? PF_W : 0);
    ph.p_offset = offset;
    ph.p_vaddr = s.start;
    ph.p_filesz = s.end - s.start;
    ph.p_memsz = s.end - s.start;
    ph.p_align = kPage;
    ok = WriteAllAt(fd, reinterpret_cast<const char*>(&ph), sizeof ph,
                    headerSize + sizeof(Elf64_Phdr) * (i + 1));
    offset += s.end - s.start;
  }
  ok = ok && WriteAllAt(fd, g_notes, g_notesLength, notesOffset);

  offset = dataOffset;
  for (size_t i = 0; i < g_segmentCount && ok; ++i) {
    const Segment& s = g_segments[i];
    ok = CopyMemory(fd, request.memFd, s.start, s.end, offset);
    offset += s.end - s.start;
  }
  if (ok && syscall(SYS_ftruncate, fd, static_cast<off_t>(offset)) != 0) ok = false;
  int err = errno;
  if (g_selfMemFd >= 0) syscall(SYS_close, g_selfMemFd);
  g_selfMemFd = -1;
  // A file system may report the missing room only here.
  if (syscall(SYS_fsync, fd) != 0 && ok && errno != EINVAL && errno != EROFS) {
    ok = false;
    err = errno;
  }
  if (syscall(SYS_close, fd) != 0 && ok && errno != EINTR) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // A dump cut short (a full disk) is no dump: no debugger loads it, and
    // left here it would be offered for upload.
    syscall(SYS_unlinkat, AT_FDCWD, path, 0);
    SetLastErrorFromErrno(err);
  }
  return ok;
}

#else

bool CoreThreadFromContext(const ucontext_t*, CoreThread*) { return false; }
uint64_t ContextStackPointer(const ucontext_t*) { return 0; }
uint64_t ContextInstructionPointer(const ucontext_t*) { return 0; }

bool WriteCoreFile(const char*, const CoreRequest&) {
  SetLastErrorFromErrno(ENOSYS);
  return false;
}

#endif

}  // namespace Kel::Sys
