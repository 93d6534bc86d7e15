// The temporary file as the shared layer holds it: its handle and where it
// stands, and from that the route the screen takes. What a signal or console
// handler must reach of it (its name, whether it has one) the port keeps in
// its handler_state.h, changed only by the port calls named below.
//
//   none      no temporary file: the screen goes in place (Route::inPlace)
//   deferred  createTemp() answered "later": it is asked again once the
//             screen is complete (Route::renameWhenComplete)
//   open      made by createTemp(), unnamed where the system can, given what
//             the old report had (carryOver()), written as the screen is
//             composed and flushed (commit()) (Route::rename)
//   named     given its name by nameTemp(), flushed again and closed
//   renamed   the report now: nothing of it to remove
//
//   none -> open | deferred (made()/defer()); deferred -> open | none;
//   open -> named; named -> renamed; open or named -> none by discard(), on
//   a refusal (a failure's fail() calls discardTemp() itself); open -> none
//   by forget() where nameTemp() refused and left no name. The object
//   discards the file on every path that does not rename it, its
//   destruction included.
#pragma once

#include <cstdint>
#include <utility>

#include "system.h"  // File

namespace platform {

namespace port {
void discardTemp();  // port.h
}  // namespace port

// How the new screen reaches the report's name.
enum class Route : std::uint8_t {
    // A temporary file beside the report, written as the screen is composed,
    // given what the old report had and renamed over it.
    rename,
    // The same, with the temporary file made once the screen is complete
    // (the system makes only named ones, which should live for a moment).
    renameWhenComplete,
    // The screen written over the old report: where a rename would lose
    // something the old report had, or cannot be done.
    inPlace,
};

class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { discard(); }

    // The route is the temporary file's state, and changes only with it.
    Route route() const {
        if constexpr (!kRenameRoute) {
            return Route::inPlace;  // none is ever made
        }
        return state_ == State::open || state_ == State::named ? Route::rename
               : state_ == State::deferred                     ? Route::renameWhenComplete
                                                               : Route::inPlace;
    }
    NativeHandle get() const { return file_.get(); }
    File& file() { return file_; }  // to close it, once named

    void made(File file) {
        file_ = std::move(file);
        state_ = State::open;
    }
    void defer() { state_ = State::deferred; }
    void named() { state_ = State::named; }
    void renamed() { state_ = State::renamed; }
    // Nothing of it to remove: none was made after all, or the port refused
    // it a name and left none.
    void forget() {
        file_ = File();
        state_ = State::none;
    }
    // Removed, by its name if it has one, then closed.
    void discard() {
        if constexpr (!kRenameRoute) {
            return;
        }
        if (state_ == State::open || state_ == State::named) {
            port::discardTemp();
        }
        if (state_ != State::renamed) {
            forget();
        }
    }

  private:
    enum class State : std::uint8_t { none, deferred, open, named, renamed };
    State state_ = State::none;
    File file_;
};

}  // namespace platform
