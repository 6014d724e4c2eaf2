#include "tests/support/pack_test_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "driver/stub_fields.h"

namespace morvik::testing {

Bytes MakeFakeStub(size_t size) {
  Bytes stub(size, 0);
  for (size_t i = kFakeStubHeadersSize; i < size; ++i) stub[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
  // The headers of an i386 GUI program: ".text" up to kFakeStubDataStart, ".data" to the end.
  const auto put16 = [&](size_t at, uint32_t v) {
    stub[at] = static_cast<uint8_t>(v);
    stub[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  stub[0] = 'M';
  stub[1] = 'Z';
  put32(0x3C, kFakeStubPeHeader);
  put32(kFakeStubPeHeader, 0x00004550);
  const size_t coff = kFakeStubPeHeader + 4, optional = coff + 20, table = optional + 224;
  put16(coff, 0x014C);       // i386
  put16(coff + 2, 2);        // sections
  put16(coff + 16, 224);     // optional header size
  put16(coff + 18, 0x0102);  // executable, 32-bit
  put16(optional, 0x10B);    // PE32
  put16(optional + 68, 2);   // GUI
  put32(optional + 92, 16);
  const struct {
    const char* name;
    uint32_t start, end, characteristics;
  } sections[] = {{".text", 0x200, kFakeStubDataStart, 0x60000020},
                  {".data", kFakeStubDataStart, static_cast<uint32_t>(size), 0xC0000040}};
  for (size_t i = 0; i < 2; ++i) {
    const size_t h = table + 40 * i;
    memcpy(&stub[h], sections[i].name, strlen(sections[i].name));
    put32(h + 8, sections[i].end - sections[i].start);
    put32(h + 12, sections[i].start);
    put32(h + 16, sections[i].end - sections[i].start);
    put32(h + 20, sections[i].start);
    put32(h + 36, sections[i].characteristics);
  }
  const std::string fields[] = {MORVIK_INSTALL_DIR_AS_BUILT, MORVIK_PAYLOAD_OFFSET_AS_BUILT,
                                MORVIK_SETUP_COMMAND_AS_BUILT};
  size_t at = size / 2 - 160;
  for (const std::string& f : fields) {
    if (at + f.size() + 1 > size) throw std::runtime_error("fake stub too small");
    stub[at - 1] = 0;
    std::copy(f.begin(), f.end(), stub.begin() + static_cast<ptrdiff_t>(at));
    stub[at + f.size()] = 0;
    at += (f.size() + 1 + 31) / 32 * 32;
  }
  return stub;
}

ToolRun RunProgram(const std::vector<std::string>& argv, uint64_t fileSizeLimit, bool signalAtLimit) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    if (fileSizeLimit > 0) {
      // Ignored, a write past the limit fails with EFBIG; else the signal comes.
      signal(SIGXFSZ, signalAtLimit ? SIG_DFL : SIG_IGN);
      struct rlimit limit = {fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> args;
    // Where this build's programs are built for another processor, the emulator that runs them
    // comes first.
    const char* emulator = getenv("MORVIK_TOOL_EMULATOR");
    const std::string ownPrograms = std::string(MORVIK_BINARY_DIR) + "/bin/";
    if (emulator && *emulator && argv[0].compare(0, ownPrograms.size(), ownPrograms) == 0) {
      args.push_back(const_cast<char*>(emulator));
    }
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  ToolRun run;
  // Drain both pipes together so a chatty stream cannot block the other.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string PackToolPath() { return std::string(MORVIK_BINARY_DIR) + "/bin/morvik-pack"; }

ToolRun RunPackTool(const std::vector<std::string>& args, uint64_t fileSizeLimit, bool signalAtLimit) {
  std::vector<std::string> argv = {PackToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, fileSizeLimit, signalAtLimit);
}

bool HaveProgram(const std::string& program) {
  return RunProgram({"sh", "-c", "command -v " + program + " >/dev/null"}).status == 0;
}

}  // namespace morvik::testing
