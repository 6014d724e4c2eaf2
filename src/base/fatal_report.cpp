#include "base/fatal_report.h"

namespace morvik {

Text InOutErrorMessage(uint32_t code) {
  const char* known = nullptr;
  switch (code) {
    case 2: known = "File not found"; break;
    case 3: known = "Invalid filename"; break;
    case 4: known = "Too many open files"; break;
    case 5: known = "File access denied"; break;
    case 100: known = "Read beyond end of file"; break;
    case 101: known = "Disk full"; break;
  }
  // One text made in one place, whichever message it is.
  Text message(known ? known : "I/O error ");
  if (!known) message.append(DecimalText(code));
  return message;
}

Text FormatFatalReport(const char* kind, const Text& moduleName, uintptr_t offset, const Text& message) {
  char address[8];
  for (int i = 7; i >= 0; --i) {
    const unsigned digit = offset & 15;
    address[i] = static_cast<char>(digit < 10 ? '0' + digit : 'A' - 10 + digit);
    offset >>= 4;
  }
  Text report("Exception ");
  report.append(kind).append(" in module ").append(moduleName).append(" at ");
  report.append(address, 8).append(".\r\n").append(message);
  if (!message.empty() && message.back() != '.') report.append('.');
  report.append("\r\n");
  // The box shows a C string: a NUL (say, in a field padded with NULs) would cut the report
  // short, so it shows as a blank instead.
  for (size_t i = 0; i < report.size(); ++i)
    if (report[i] == '\0') report[i] = ' ';
  return report;
}

}  // namespace morvik
