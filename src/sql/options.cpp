#include "sql/options.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "sql/errors.hpp"
#include "text/percent.hpp"
#include "text/utf8.hpp"

namespace sql {

namespace {

std::string_view strip_prefix(std::string_view text, std::string_view prefix) {
  while (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  return text;
}

// Escapes '?' and '#' (they would start a query or fragment), '%' (it starts an escape), and
// control and non-ASCII bytes; "a?b" becomes "a%3Fb".
std::string percent_encode_path(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (c == '?' || c == '#' || c == '%' || c < 0x20 || c >= 0x7f) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

ConnectOptions ConnectOptions::parse(std::string_view address) {
  ConnectOptions options;
  std::string_view rest = strip_prefix(strip_prefix(address, "sqlite://"), "sqlite:");
  std::string_view query;
  // The split happens before decoding, so a '?' inside a path must be written %3F.
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  // Only the undecoded text ":memory:" counts; an escaped spelling decodes to an ordinary
  // filename.
  if (rest == ":memory:") {
    options.in_memory = true;
    options.filename = ":memory:";
  } else {
    std::string decoded = text::percent_decode(rest);
    if (auto fault = text::find_utf8_fault(decoded)) throw configuration_error(fault->message());
    options.filename = std::move(decoded);
  }

  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs, as from "&&" or a trailing '&', are skipped.
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // A pair without '=' gets an empty value, which only vfs accepts.
    const std::string key = text::percent_decode(pair.substr(0, eq), text::Plus::AsSpace);
    const std::string value = eq == std::string_view::npos
                                  ? std::string()
                                  : text::percent_decode(pair.substr(eq + 1), text::Plus::AsSpace);
    // mode sets flags and never clears them, so "mode=ro&mode=rwc" leaves both read_only and
    // create_if_missing set; open then omits CREATE. "rw" keeps the defaults.
    if (key == "mode") {
      if (value == "ro") {
        options.read_only = true;
      } else if (value == "rw") {
      } else if (value == "rwc") {
        options.create_if_missing = true;
      } else if (value == "memory") {
        options.in_memory = true;
      } else {
        throw configuration_error(fmt::format("unknown value \"{}\" for `mode`", value));
      }
    } else if (key == "cache") {
      // Connections of one pool never share a cache: an in-memory database is served by a
      // single connection instead, so both values are accepted and change nothing.
      if (value != "private" && value != "shared") {
        throw configuration_error(fmt::format("unknown value \"{}\" for `cache`", value));
      }
    } else if (key == "immutable") {
      if (value == "true" || value == "1") {
        options.immutable = true;
      } else if (value == "false" || value == "0") {
        options.immutable = false;
      } else {
        throw configuration_error(fmt::format("unknown value \"{}\" for `immutable`", value));
      }
    } else if (key == "vfs") {
      // A later vfs replaces an earlier one.
      options.vfs = value;
    } else {
      throw configuration_error(
          fmt::format("unknown query parameter `{}` while parsing connection URL", key));
    }
  }
  // With mode=memory and an empty decoded path, the name ":memory:" is filled in; a non-empty path
  // is kept.
  if (options.in_memory && options.filename.empty()) options.filename = ":memory:";
  return options;
}

ConnectOptions& ConnectOptions::pragma(std::string name, std::string value) {
  for (auto& [n, v] : pragmas) {
    if (n == name) {
      v = std::move(value);
      return *this;
    }
  }
  pragmas.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string ConnectOptions::pragma_batch() const {
  std::string batch;
  for (const auto& [name, value] : pragmas) batch += fmt::format("PRAGMA {} = {}; ", name, value);
  return batch;
}

Connection ConnectOptions::open() const {
  // read_only chooses READONLY instead of READWRITE, and CREATE is added only for a writable open.
  int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (create_if_missing && !read_only) flags |= SQLITE_OPEN_CREATE;
  std::string target = filename;
  if (in_memory) {
    flags |= SQLITE_OPEN_MEMORY;
  } else if (immutable || vfs) {
    std::string params;
    if (immutable) params += "immutable=1";
    if (vfs) params += fmt::format("{}vfs={}", params.empty() ? "" : "&", *vfs);
    // For filename "a?b.db" with immutable and vfs "unix" this gives
    // "file:a%3Fb.db?immutable=1&vfs=unix".
    target = fmt::format("file:{}?{}", percent_encode_path(filename), params);
    flags |= SQLITE_OPEN_URI;
  }
  Connection connection(target, flags);
  connection.set_busy_timeout(busy_timeout);
  const std::string batch = pragma_batch();
  if (!batch.empty()) connection.execute(batch);
  return connection;
}

}  // namespace sql
