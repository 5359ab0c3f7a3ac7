/*
 * Reports a non-compliant application and ends the process. NCA flushes standard output so earlier
 * output appears first, then writes the reason, the failed expression and its source location to
 * standard error, flushes it and aborts, so it never returns.
 */
#include "OB/RefCount.h"

#include <cstdio>
#include <cstdlib>

namespace OB {

const char* const NCARefCountNotZero =
    "object was deleted without an object reference count of zero";
const char* const NCARefCountZero =
    "object was already deleted (object reference count was already zero)";
const char* const NCANilObject = "operator->() was used on null pointer or nil object reference";

void NCA(const char* reason, const char* expr, const char* file, int line) {
  std::fflush(stdout);  // what the program wrote before comes first
  std::fprintf(stderr,
               "non-compliant application detected:\n%s\nassertion failed: %s\nfile %s, line %d\n",
               reason, expr, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace OB
