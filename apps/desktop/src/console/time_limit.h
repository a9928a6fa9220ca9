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

template <typename T>
Task<T> within(Clock::duration limit, Task<T> step) {
  // The step is raced through catching(), so that its failure ends the race at once instead of
  // waiting for the timer.
  if constexpr (std::is_void_v<T>) {
    auto outcome = co_await (catching(std::move(step)) || sleep_for(limit));
    if (outcome.index() == 1) throw Error(std::string(kTimeLimitElapsed));
    if (auto failure = std::get<0>(outcome)) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    auto outcome = co_await (catching(detail::keep_result(std::move(step), result)) || sleep_for(limit));
    if (outcome.index() == 1) throw Error(std::string(kTimeLimitElapsed));
    if (auto failure = std::get<0>(outcome)) std::rethrow_exception(failure);
    co_return std::move(*result);
  }
}

}  // namespace qb::console
