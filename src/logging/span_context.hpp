#pragma once

// The spans entered on a thread, kept alive. Entered on another thread, they stand there in
// place of that thread's own, so that what is logged there on behalf of the first (work handed
// from one thread to another) reads as if it had been logged where it came from.

#include <memory>
#include <vector>

namespace logging {

namespace detail {
struct SpanData;
}

class SpanContext {
 public:
  SpanContext() = default;
  // The calling thread's entered spans, outermost first.
  static SpanContext current();

  class Entered {
   public:
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    ~Entered();  // gives the thread its own spans back

   private:
    friend class SpanContext;
    explicit Entered(const SpanContext& context);
    std::vector<const detail::SpanData*> own_;
  };
  [[nodiscard]] Entered enter() const { return Entered(*this); }

 private:
  std::vector<std::shared_ptr<const detail::SpanData>> spans_;
};

}  // namespace logging
