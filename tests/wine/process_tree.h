// The processes started by one target. The target runs in a job object, so every descendant is
// known even when its parent has already gone (a program that starts another and exits at once);
// a parent-id walk over process snapshots backs the job up. Wine's own helper processes are
// left out, since they outlive the target (the first GUI program of a session starts explorer.exe).
#pragma once

#include <windows.h>

#include <vector>

class ProcessTree {
 public:
  // `job` may be null: then only the parent-id walk is used.
  ProcessTree(DWORD root, HANDLE job) : job_(job), members_{root} {}

  // Adds new descendants and notes which members still run.
  void Refresh();
  bool Contains(DWORD pid) const;
  // True while a member other than the root was alive at the last refresh.
  bool DescendantsAlive() const;
  void TerminateAll();

 private:
  HANDLE job_;
  std::vector<DWORD> members_;
  std::vector<DWORD> alive_;
};
