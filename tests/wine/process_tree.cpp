/*
 * Collects the descendants of one root process by merging a job's process list with a parent-id
 * walk over a snapshot. Refresh only adds to members_ but rebuilds alive_ each time;
 * DescendantsAlive answers from the last rebuild, while TerminateAll refreshes first.
 */
#include "process_tree.h"

#include <tlhelp32.h>
#include <wchar.h>

#include <algorithm>

namespace {

bool IsWineService(const wchar_t* exe) {
  static const wchar_t* const kNames[] = {L"explorer.exe", L"services.exe", L"winedevice.exe",      L"plugplay.exe",
                                          L"svchost.exe",  L"rpcss.exe",    L"winemenubuilder.exe", L"conhost.exe"};
  for (const wchar_t* name : kNames) {
    if (_wcsicmp(exe, name) == 0) return true;
  }
  return false;
}

}  // namespace

bool ProcessTree::Contains(DWORD pid) const {
  return std::find(members_.begin(), members_.end(), pid) != members_.end();
}

void ProcessTree::Refresh() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  std::vector<PROCESSENTRY32W> entries;
  PROCESSENTRY32W entry;
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) entries.push_back(entry);
  CloseHandle(snapshot);

  // Members of the job, whatever became of their parents.
  if (job_) {
    // The header ends in an array of one id; the extra elements make room for 256.
    struct {
      JOBOBJECT_BASIC_PROCESS_ID_LIST header;
      ULONG_PTR more[255];
    } list = {};
    if (QueryInformationJobObject(job_, JobObjectBasicProcessIdList, &list, sizeof list, nullptr)) {
      for (DWORD i = 0; i < list.header.NumberOfProcessIdsInList; ++i) {
        DWORD pid = static_cast<DWORD>(list.header.ProcessIdList[i]);
        for (const PROCESSENTRY32W& e : entries) {
          if (e.th32ProcessID == pid && !Contains(pid) && !IsWineService(e.szExeFile)) members_.push_back(pid);
        }
      }
    }
  }
  // Repeat until stable: a grandchild may come before its parent in the snapshot.
  for (bool grew = true; grew;) {
    // With root 10, if 30 (parent 20) is listed before 20 (parent 10), the first pass adds 20 and
    // the second adds 30.
    grew = false;
    for (const PROCESSENTRY32W& e : entries) {
      if (Contains(e.th32ParentProcessID) && !Contains(e.th32ProcessID) && !IsWineService(e.szExeFile)) {
        members_.push_back(e.th32ProcessID);
        grew = true;
      }
    }
  }
  // Members that have exited stay in members_, so their children can still be matched by parent
  // id.
  alive_.clear();
  for (const PROCESSENTRY32W& e : entries) {
    if (Contains(e.th32ProcessID)) alive_.push_back(e.th32ProcessID);
  }
}

bool ProcessTree::DescendantsAlive() const {
  for (DWORD pid : alive_) {
    // The constructor puts the root first, and later members are only appended.
    if (pid != members_[0]) return true;
  }
  return false;
}

void ProcessTree::TerminateAll() {
  Refresh();
  for (DWORD pid : alive_) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (h) {
      TerminateProcess(h, 255);
      CloseHandle(h);
    }
  }
}
