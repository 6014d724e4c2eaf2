/*
 * Turns a method number into its name by table index; slot 7 is null and 9 upward fails the bound.
 */
#include "zip/method_name.h"

namespace morvik {

const char* MethodName(uint32_t method) {
  static const char* const kNames[] = {"Stored",  "Shrunk",   "Reduced", "Reduced", "Reduced",
                                       "Reduced", "Imploded", nullptr,   "Deflated"};
  return method < sizeof kNames / sizeof kNames[0] ? kNames[method] : nullptr;
}

}  // namespace morvik
