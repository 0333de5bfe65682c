/*
 * Picks the error text out of the events that carry one, by visiting the event with one lambda per
 * failure-bearing type.
 */
#include "events/commands.hpp"

#include "util/overloaded.hpp"

namespace qb::core {

std::optional<std::string> event_failure_text(const CoreEvent& event) {
  using R = std::optional<std::string>;
  return std::visit(
      Overloaded{
          [](const ev::SignInFailed& e) -> R { return e.text; },
          [](const ev::DataFolderMoved& e) -> R { return e.failed ? R(e.message) : R(); },
          [](const ev::UpdateCheckFinished& e) -> R {
            return e.outcome.kind == ev::UpdateOutcome::Kind::Failed ? R(e.outcome.failure) : R();
          },
          [](const ev::TaskFinished& e) -> R { return e.result.ok ? R() : R(e.result.error); },
          [](const ev::PlayFailed& e) -> R { return e.text; },
          [](const ev::DiagnosticsReportReady& e) -> R { return e.result.ok ? R() : R(e.result.error); },
          [](const auto&) -> R { return std::nullopt; },
      },
      event);
}

}  // namespace qb::core
