// The processes started by one target: the target itself and every descendant seen in a
// snapshot while its parent was known. Wine's own helper processes are left out, since they
// outlive the target (the first GUI program of a session becomes the parent of explorer.exe).
#pragma once

#include <windows.h>

#include <vector>

class ProcessTree {
 public:
  explicit ProcessTree(DWORD root) : members_{root} {}

  // Takes a snapshot: adds new descendants and notes which members still run.
  void Refresh();
  bool Contains(DWORD pid) const;
  // True while a member other than the root was alive at the last refresh.
  bool DescendantsAlive() const;
  void TerminateAll();

 private:
  std::vector<DWORD> members_;
  std::vector<DWORD> alive_;
};
