// Translation of the transfer library's failures into the launcher's error
// kinds; used only by the HTTP client.
#pragma once

#include <string_view>

#include "platform/errors.h"

namespace orlamo::http_detail {

// Where a transfer failed: before the final answer's headers were in, or while
// its body was read.
enum class TransferPhase { kOpening, kReading };

// What the library reported about a failed transfer.
struct TransferFailure {
  int code = 0;              // the library's result code (CURLcode)
  long os_errno = 0;         // the system's errno of the last socket failure, 0 if none
  std::string_view text;     // the library's error text for this transfer
  bool redirected = false;   // at least one redirect was followed or attempted
};

// Throws the launcher's error for `failure` in `phase` (see http_client.h).
[[noreturn]] void throw_transfer_failure(const TransferFailure& failure, TransferPhase phase);

}  // namespace orlamo::http_detail
