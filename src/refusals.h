// Which failures of a step of replacing the report mean "not this way here",
// "take the other route": the rows of a port's refusal table (port.h's
// refusals()). A refusal is the shared layer's reading of a failed step;
// what the system's own rules deny the run outright is a Denial (results.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "results.h"  // Error, Step

namespace platform::port {

// One row of a port's refusal table, at most one per step: which failures of
// `step` mean the route is refused rather than failed. A failure no row
// matches is a failure. A row is made by the name that says how it reads:
//   Refusal::onlyFor(Step::replace, {EACCES, EPERM}): these errors refuse;
//   Refusal::allBut(Step::carryAttribute, {EIO}): any error but these does.
class Refusal {
  public:
    static constexpr std::size_t kMaxErrors = 6;
    static consteval Refusal onlyFor(Step step, std::initializer_list<Error> errors) {
        return Refusal(step, errors, false);
    }
    static consteval Refusal allBut(Step step, std::initializer_list<Error> errors) {
        return Refusal(step, errors, true);
    }

    constexpr Step step() const { return step_; }
    // Whether this failure (never 0) of the row's step refuses the route.
    constexpr bool refuses(Error error) const {
        bool listed = false;
        for (std::size_t i = 0; i < count_; ++i) {
            listed = listed || errors_[i] == error;
        }
        return listed != allBut_;
    }

  private:
    // Never defined: a row of no errors, or of more than kMaxErrors, does not
    // compile.
    static void rowOfOneToMaxErrors();
    consteval Refusal(Step step, std::initializer_list<Error> errors, bool allBut)
        : step_(step), allBut_(allBut) {
        if (errors.size() == 0 || errors.size() > kMaxErrors) {
            rowOfOneToMaxErrors();
        }
        for (const Error error : errors) {
            errors_[count_++] = error;
        }
    }

    Step step_;
    bool allBut_;
    std::uint8_t count_ = 0;
    std::array<Error, kMaxErrors> errors_{};
};

}  // namespace platform::port
