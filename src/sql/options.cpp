#include "sql/options.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "sql/errors.hpp"

namespace sql {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

// Checks that bytes are UTF-8; on failure answers the reason in the usual wording
// ("invalid utf-8 sequence of 1 bytes from index 3", "incomplete utf-8 byte sequence from
// index 5").
std::optional<std::string> utf8_fault(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const unsigned char c = s[i + k];
      const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += width;
  }
  return std::nullopt;
}

std::string_view strip_prefix(std::string_view text, std::string_view prefix) {
  while (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  return text;
}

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
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (rest == ":memory:") {
    options.in_memory = true;
    options.filename = ":memory:";
  } else {
    std::string decoded = percent_decode(rest, false);
    if (auto fault = utf8_fault(decoded)) throw configuration_error(*fault);
    options.filename = std::move(decoded);
  }

  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string key = percent_decode(pair.substr(0, eq), true);
    const std::string value =
        eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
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
      options.vfs = value;
    } else {
      throw configuration_error(
          fmt::format("unknown query parameter `{}` while parsing connection URL", key));
    }
  }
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
  int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (create_if_missing && !read_only) flags |= SQLITE_OPEN_CREATE;
  std::string target = filename;
  if (in_memory) {
    flags |= SQLITE_OPEN_MEMORY;
  } else if (immutable || vfs) {
    std::string params;
    if (immutable) params += "immutable=1";
    if (vfs) params += fmt::format("{}vfs={}", params.empty() ? "" : "&", *vfs);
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
