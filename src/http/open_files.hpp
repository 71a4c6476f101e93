#pragma once

// The number of descriptors the process may hold bounds the connections it can serve at
// once: every client holds one, stalled ones included until their deadline.

namespace http {

// Raises the soft limit of open descriptors to the most the system grants: the hard limit,
// or the kernel's own ceiling when the hard limit is unlimited (1,024 is a common soft
// default, far below what a server on a busy network needs). Leaves the limit as it was
// when it cannot be raised.
void raise_open_file_limit() noexcept;

}  // namespace http
