// Which failures of a step of replacing the report mean "not this way here":
// the steps, and the rows of a port's refusal table (port.h's refusals());
// and, apart from those, what the system refuses the run outright (Refused).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "checks.h"

namespace platform::port {

// The system's own error code (errno, GetLastError(), a DOS error number);
// 0 is none.
using Error = int;

// The steps of replacing the report, for two uses: a refusal row names the
// step whose failure may mean "not this way here" (createTemp, carryOwner,
// listAttributes, carryAttribute, carryBits, nameTemp, replace,
// openForWriting); a Status from a call made of several steps names the one
// that failed, which for inspect, settle and sync only says where the run
// failed.
enum class Step : std::uint8_t {
    createTemp,      // no temporary file may be made in the directory
    inspect,         // reading what the old report and the new file have
    carryOwner,      // the old report's owner or group cannot be given
    listAttributes,  // the old report's extended attributes cannot be read
    carryAttribute,  // one of them cannot be given to the new file
    carryBits,       // the old report's mode bits
    settle,          // giving back what writing took away
    sync,            // flushing the finished temporary file
    nameTemp,        // giving the finished temporary file a name
    replace,         // the rename over the report
    openForWriting,  // the report, for writing in place
};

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

// What the system's own rules refuse the run beyond any failed call (on
// Linux, its trust in names: path_walk.cpp), as the check the run fails at
// and the run's error number; each open says which checks it may name.
struct Refused {
    Check check = Check::probeCreate;  // unset while number is 0
    std::uint8_t number = 0;           // 0: nothing refused
    explicit operator bool() const { return number != 0; }
};

}  // namespace platform::port
