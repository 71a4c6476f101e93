#pragma once

// The number of descriptors the process may hold bounds the connections it can serve at
// once: every client holds one, stalled ones included until their deadline.

namespace http {

// Raises the soft limit of open descriptors to the hard limit the system grants (1,024 is
// a common soft default, far below what a server on a busy network needs). Returns the
// limit now in force; leaves the limit as it was when it cannot be raised.
long raise_open_file_limit();

}  // namespace http
