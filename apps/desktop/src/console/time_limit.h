// A time limit around one step of a desktop pipe exchange: the step's own failure passes through
// unchanged, and a step still running at the limit is abandoned with kTimeLimitElapsed.
#pragma once

#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/runtime.h"

namespace qb::console {

inline constexpr std::string_view kTimeLimitElapsed = "deadline has elapsed";

namespace detail {
template <typename T>
Task<> keep_result(Task<T> step, std::optional<T>& result) {
  result.emplace(co_await std::move(step));
}
}  // namespace detail

// As within() below, with the limit given as a timer that completes when the limit is reached
// (a hand-driven clock's wait in tests).
template <typename T>
Task<T> within_timer(Task<> timer, Task<T> step) {
  // The step is raced through catching(), so that its failure ends the race at once instead of
  // waiting for the timer.
  if constexpr (std::is_void_v<T>) {
    auto outcome = co_await (catching(std::move(step)) || std::move(timer));
    if (outcome.index() == 1) throw Error(std::string(kTimeLimitElapsed));
    if (auto failure = std::get<0>(outcome)) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    auto outcome = co_await (catching(detail::keep_result(std::move(step), result)) || std::move(timer));
    if (outcome.index() == 1) throw Error(std::string(kTimeLimitElapsed));
    if (auto failure = std::get<0>(outcome)) std::rethrow_exception(failure);
    co_return std::move(*result);
  }
}

template <typename T>
Task<T> within(Clock::duration limit, Task<T> step) {
  return within_timer(sleep_for(limit), std::move(step));
}

}  // namespace qb::console
