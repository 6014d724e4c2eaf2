// wine-box-driver: runs a program under Wine, logs every message box that its process tree
// shows and answers each from a script, like a user would.
//
//   wine-box-driver.exe --log FILE [--answers OK,Yes,No] [--timeout SECONDS] [--hold MS]
//                       [--cwd FOLDER] --cmdline "COMMAND LINE"
//
// The log gets one JSON object per line: {"event":"starting"} before the program is created,
// {"event":"started"} once it runs, one {"event":"box"} per box in
// the order they appeared (caption, text, icon, buttons, answer, scripted), and finally
// {"event":"exit","code":N} or {"event":"timeout"}. A box beyond the script is still logged
// and closed (Cancel, No or OK) with "scripted":false; judging that is the caller's business.
// Exit code: 0 when the tree ended, 2 bad usage, 3 the program could not start, 4 timeout.
#include <windows.h>
// shellapi.h needs windows.h first
#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "box_reader.h"
#include "json_line.h"
#include "process_tree.h"

namespace {

constexpr DWORD kPollMs = 25;
constexpr DWORD kRepostMs = 2000;

struct Options {
  std::wstring log, cwd, cmdline;
  std::vector<std::wstring> answers;
  DWORD timeout_ms = 60000;
  DWORD hold_ms = 0;
};

class Log {
 public:
  explicit Log(const std::wstring& path) {
    file_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  }
  ~Log() {
    if (ok()) CloseHandle(file_);
  }
  bool ok() const { return file_ != INVALID_HANDLE_VALUE; }
  // Written at once and unbuffered, so a watcher on the Linux side sees each box as it comes.
  void Write(const JsonLine& line) {
    std::string text = line.Finish();
    DWORD written;
    WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

 private:
  HANDLE file_;
};

std::vector<std::wstring> SplitAnswers(const std::wstring& list) {
  std::vector<std::wstring> answers;
  size_t start = 0;
  while (start < list.size()) {
    size_t comma = list.find(L',', start);
    if (comma == std::wstring::npos) comma = list.size();
    if (comma > start) answers.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return answers;
}

bool ParseOptions(Options* options) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return false;
  bool ok = true;
  for (int i = 1; i < argc && ok; ++i) {
    std::wstring name = argv[i];
    if (i + 1 >= argc) {
      ok = false;
      break;
    }
    std::wstring value = argv[++i];
    if (name == L"--log") {
      options->log = value;
    } else if (name == L"--cwd") {
      options->cwd = value;
    } else if (name == L"--cmdline") {
      options->cmdline = value;
    } else if (name == L"--answers") {
      options->answers = SplitAnswers(value);
    } else if (name == L"--timeout") {
      options->timeout_ms = static_cast<DWORD>(_wtof(value.c_str()) * 1000.0);
    } else if (name == L"--hold") {
      options->hold_ms = static_cast<DWORD>(_wtoi(value.c_str()));
    } else {
      ok = false;
    }
  }
  LocalFree(argv);
  return ok && !options->log.empty() && !options->cmdline.empty();
}

struct BoxCollector {
  const ProcessTree* tree;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectBox(HWND window, LPARAM param) {
  BoxCollector* collector = reinterpret_cast<BoxCollector*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (collector->tree->Contains(pid) && IsMessageBox(window)) collector->found.push_back(window);
  return TRUE;
}

// A box seen on screen: read once it has been there for two polls in a row, so that Wine has
// finished laying it out; pressed again if it is still open two seconds after the answer.
struct SeenBox {
  HWND window;
  int polls;
  bool answered;
  int answer_id;
  DWORD answered_at;
};

class Driver {
 public:
  Driver(const Options& options, Log* log) : options_(options), log_(log) {}

  int Run() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring cmdline = options_.cmdline;  // CreateProcessW may write into it
    // Written first: an empty log then proves the program was never created, so the caller may
    // safely run it again.
    log_->Write(JsonLine().Ascii("event", "starting"));
    // Started suspended and put into a job before it runs, so that no child escapes the job.
    if (!CreateProcessW(nullptr, &cmdline[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        options_.cwd.empty() ? nullptr : options_.cwd.c_str(), &startup, &process)) {
      log_->Write(JsonLine().Ascii("event", "start_failed").Number("error", GetLastError()));
      return 3;
    }
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job && !AssignProcessToJobObject(job, process.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    log_->Write(JsonLine().Ascii("event", "started").Number("pid", process.dwProcessId).Flag("job", job != nullptr));

    ProcessTree tree(process.dwProcessId, job);
    DWORD start = GetTickCount();
    for (;;) {
      tree.Refresh();
      bool rootDone = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
      if (rootDone && !tree.DescendantsAlive()) break;
      if (GetTickCount() - start > options_.timeout_ms) {
        tree.TerminateAll();
        log_->Write(JsonLine().Ascii("event", "timeout").Number("ms", GetTickCount() - start));
        CloseHandle(process.hProcess);
        if (job) CloseHandle(job);
        return 4;
      }
      HandleBoxes(tree);
      Sleep(kPollMs);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (job) CloseHandle(job);
    log_->Write(JsonLine().Ascii("event", "exit").Number("code", code).Number("ms", GetTickCount() - start));
    return 0;
  }

 private:
  void HandleBoxes(const ProcessTree& tree) {
    BoxCollector collector = {&tree, {}};
    EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&collector));
    std::vector<SeenBox> still;
    for (HWND window : collector.found) {
      SeenBox box = {window, 0, false, 0, 0};
      for (const SeenBox& old : seen_) {
        if (old.window == window) box = old;
      }
      ++box.polls;
      if (!box.answered && box.polls >= 2) {
        Answer(&box);
      } else if (box.answered && GetTickCount() - box.answered_at > kRepostMs) {
        PressButton(window, box.answer_id);
        box.answered_at = GetTickCount();
      }
      still.push_back(box);
    }
    seen_ = still;
  }

  // A box can be visible while Wine is still filling it in (text first, then the icon): read
  // it until two reads 50 ms apart agree.
  static BoxContent ReadSettledBox(HWND window) {
    BoxContent content = ReadBox(window);
    for (int attempt = 0; attempt < 20; ++attempt) {
      Sleep(50);
      BoxContent again = ReadBox(window);
      if (again.caption == content.caption && again.text == content.text && strcmp(again.icon, content.icon) == 0 &&
          again.buttons == content.buttons) {
        break;
      }
      content = again;
    }
    return content;
  }

  void Answer(SeenBox* seen) {
    BoxContent content = ReadSettledBox(seen->window);
    // A box closed while it was read (by a key still held down, say) reads as empty caption and
    // text: it was never seen whole, so it is neither logged nor given a scripted answer.
    if (!IsWindow(seen->window)) {
      seen->answered = true;
      return;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(seen->window, &pid);
    bool scripted = next_answer_ < options_.answers.size();
    std::wstring answer = scripted ? options_.answers[next_answer_++] : FallbackAnswer(content);
    JsonLine line;
    line.Ascii("event", "box")
        .Number("pid", pid)
        .Text("caption", content.caption)
        .Text("text", content.text)
        .Ascii("icon", content.icon)
        .Ascii("icon_scores", content.icon_scores.c_str())
        .List("buttons", content.buttons)
        .Text("answer", answer)
        .Flag("scripted", scripted);
    int id = ButtonId(answer);
    bool pressable = false;
    for (const std::wstring& button : content.buttons) pressable = pressable || (id && ButtonId(button) == id);
    if (!pressable) {
      // The script names a button this box lacks: note it and close the box the neutral way.
      line.Flag("missing_button", true);
      id = ButtonId(FallbackAnswer(content));
    }
    log_->Write(line);
    if (options_.hold_ms) Sleep(options_.hold_ms);
    PressButton(seen->window, id);
    seen->answered = true;
    seen->answer_id = id;
    seen->answered_at = GetTickCount();
  }

  const Options& options_;
  Log* log_;
  std::vector<SeenBox> seen_;
  size_t next_answer_ = 0;
};

}  // namespace

int main() {
  Options options;
  if (!ParseOptions(&options)) {
    fputs("usage: wine-box-driver --log FILE [--answers A,B] [--timeout S] [--hold MS] [--cwd DIR] --cmdline LINE\n",
          stderr);
    return 2;
  }
  Log log(options.log);
  if (!log.ok()) return 2;
  return Driver(options, &log).Run();
}
