// Fuzzes the client log relay (POST /api/logs): the trimming of its three texts, the
// upper-casing of the level and the choice between the WARN event, the ERROR event and the
// three refusals.
//
// Input: level, module and message separated by a 0xFF byte (never part of UTF-8).
//
// ICU is the reference: White_Space for the trimming, the full case mapping for the level.
// Checked besides crashes and sanitizer reports:
// - for any bytes, the trimmed text is a part of the text;
// - for UTF-8 texts (all a JSON body can hold), the trimmed text is the reference's;
// - the handler answers 204 and logs exactly one event, or refuses with the first text that
//   applies, exactly as the reference decides; it logs nothing when it refuses.

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/logs.hpp"
#include "logging/pipeline.hpp"
#include "property.hpp"

namespace {

using fuzz::check;
using fuzz::current_input;
using fuzz::fail;

struct Seen {
  logging::Level level;
  std::string target;
  std::string message;
};

class Capture : public logging::Layer {
 public:
  void on_event(const logging::Event& e) override {
    seen.push_back({e.level, std::string(e.target), std::string(e.message)});
  }
  std::vector<Seen> seen;
};

std::shared_ptr<Capture> capture;

std::u16string utf16(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()),
                &status);
  if (U_FAILURE(status)) fail("ICU cannot read UTF-8 text");
  return out;
}

bool utf8(std::string_view text) {
  for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
    UChar32 c;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    if (c < 0) return false;
  }
  return true;
}

// The text without its leading and trailing White_Space code points.
std::string reference_trim(std::string_view text) {
  std::vector<std::pair<UChar32, std::size_t>> points;  // code point, start offset
  for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    points.emplace_back(c, static_cast<std::size_t>(start));
  }
  std::size_t first = 0;
  std::size_t last = points.size();
  while (first < last && u_isUWhiteSpace(points[first].first)) ++first;
  while (last > first && u_isUWhiteSpace(points[last - 1].first)) --last;
  if (first == last) return "";
  const std::size_t from = points[first].second;
  const std::size_t to = last == points.size() ? text.size() : points[last].second;
  return std::string(text.substr(from, to - from));
}

// Full Unicode upper case (root locale), in UTF-16.
std::u16string reference_upper(std::string_view text) {
  const std::u16string in = utf16(text);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      u_strToUpper(nullptr, 0, in.data(), static_cast<int32_t>(in.size()), "", &status);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strToUpper(out.data(), length, in.data(), static_cast<int32_t>(in.size()), "", &status);
  if (U_FAILURE(status)) fail("ICU cannot upper-case");
  return out;
}

bool part_of(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void relay(const models::payloads::LogFrontend& entry) {
  const std::string module = reference_trim(entry.module);
  const std::string message = reference_trim(entry.message);
  const std::u16string level = reference_upper(reference_trim(entry.level));

  std::optional<std::string> refusal;
  std::optional<logging::Level> logged;
  if (module.empty()) {
    refusal = "Requête invalide : Le champ 'module' est obligatoire";
  } else if (message.empty()) {
    refusal = "Requête invalide : Le champ 'message' est obligatoire";
  } else if (level == u"ERROR") {
    logged = logging::Level::Error;
  } else if (level == u"WARN") {
    logged = logging::Level::Warn;
  } else {
    refusal = "Requête invalide : Le champ 'level' doit être 'WARN' ou 'ERROR'";
  }

  capture->seen.clear();
  try {
    auto answer = api::logs::recevoir_log_frontend({}, entry);
    check(!refusal, "accepted an entry the reference refuses");
    check(std::holds_alternative<api::EmptyReply>(answer) &&
              std::get<api::EmptyReply>(answer).status == 204,
          "accepted without 204");
    check(capture->seen.size() == 1, "accepted without exactly one event");
    const auto& e = capture->seen.front();
    check(e.level == *logged, "logged at another level");
    check(e.target == "korvane::api::logs", "logged under another target");
    check(e.message == "[frontend] [" + module + "] " + message, "logged another text");
  } catch (const models::AppError& e) {
    check(refusal.has_value(), "refused an entry the reference accepts");
    check(e.kind() == models::AppError::Kind::BadRequest, "refused with another kind");
    check(e.display() == *refusal, "refused with another text");
    check(capture->seen.empty(), "logged an event for a refused entry");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  capture = std::make_shared<Capture>();
  logging::Pipeline p;
  p.filter = logging::Filter::parse("trace");
  p.layers.push_back(capture);
  logging::install(std::move(p));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  current_input.assign(reinterpret_cast<const char*>(data), size);
  std::string_view rest(current_input);
  std::string parts[3];
  for (auto& part : parts) {
    const auto cut = rest.find('\xFF');
    part = std::string(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }

  bool all_utf8 = true;
  for (const auto& part : parts) {
    const std::string_view trimmed = api::logs::rogner(part);
    check(part_of(trimmed, part), "trimmed text is not a part of the text");
    if (!utf8(part)) {
      all_utf8 = false;
      continue;
    }
    check(trimmed == reference_trim(part), "trimmed differently from White_Space");
    check(api::logs::rogner(trimmed) == trimmed, "trimming twice trims more");
  }
  if (all_utf8) relay({parts[0], parts[1], parts[2]});
  return 0;
}
