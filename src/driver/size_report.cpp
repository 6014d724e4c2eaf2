/*
 * Looks up a file's size by directory search, without opening the file, and shows that size plus 1
 * in decimal.
 */
#include "driver/size_report.h"

#include "os/file.h"
#include "os/ui.h"

namespace morvik {

int32_t GetFileSizeByName(const Text& name) {
  os::FindData found;
  const os::FindHandle search = os::FindFirst(name.c_str(), &found);
  // A name without a match therefore shows 1 in the box.
  if (search == os::kNoFind) return 0;
  // `found` is already filled, so the search can end before the size is read.
  os::FindClose(search);
  return static_cast<int32_t>(found.sizeLow);
}

void ShowInfoBox(const Text& message) { os::MessageBox(message.c_str(), "Dialog", os::kMbOk | os::kMbIconInformation); }

void RunSizeReport(const StubArguments& args) {
  // Widened before adding, so a size of 2^31 - 1 shows 2147483648 instead of overflowing.
  const int64_t value = static_cast<int64_t>(GetFileSizeByName(args.program)) + 1;
  ShowInfoBox(DecimalText(value));
}

}  // namespace morvik
