/*
 * Starts child processes and gathers what they print and how they end. The other helpers rest on
 * one fork-and-exec routine: the child wires its output to two pipes and replaces itself, while
 * the parent reads both pipes to their end and then collects the status. A failed pipe or fork
 * throws; a program that cannot be started shows as status 127.
 */
#include "tests/support/programs.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace morvik::testing {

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
      // Both the limit and an ignored SIGXFSZ survive the exec, so they hold for the program
      // started.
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
    // Reached when exec fails; _exit leaves the stdio buffers copied from the parent unflushed.
    _exit(127);
  }
  // If the parent kept a write end open, its reads would not see end of file and the loop below
  // would not finish.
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
      // poll skips negative descriptors, so a finished stream stays quiet. A hang-up also sets
      // revents and leads to the read that returns 0.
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
  // Waiting comes after draining, since a child blocked on a full pipe would not exit.
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// "command -v" is built into the shell, hence sh; the name is pasted in unquoted and has to be a
// plain word.
bool HaveProgram(const std::string& program) {
  return RunProgram({"sh", "-c", "command -v " + program + " >/dev/null"}).status == 0;
}

std::string ToolRejects(const std::string& command, const std::vector<uint8_t>& archive) {
  char path[] = "/tmp/morvik-tool-XXXXXX.zip";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return "cannot create a scratch file";
  const bool written = write(fd, archive.data(), archive.size()) == static_cast<ssize_t>(archive.size());
  close(fd);
  std::vector<std::string> argv;
  std::istringstream words(command);
  for (std::string word; words >> word;) argv.push_back(word);
  argv.push_back(path);
  const ToolRun run = written ? RunProgram(argv) : ToolRun();
  // Comes before the returns, so the scratch file goes whether or not the write or the tool
  // failed.
  unlink(path);
  if (!written) return "cannot write a scratch file";
  if (run.status == 0) return "";
  return command + " failed:\n" + run.out + run.err;
}

}  // namespace morvik::testing
