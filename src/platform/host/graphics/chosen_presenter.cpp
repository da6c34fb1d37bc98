/*
 * Puts off the choice between a window, the terminal and no picture until a poll finds the adapter
 * showing graphics, then passes the calls on to the presenter it made. Poll leads to Pick, which
 * tries the window, PickTerminal or both and records the outcome in picked_. A non-empty picked_
 * stops a second choice, even when the outcome was "none" and presenter_ stayed null. After
 * Finish, Poll does nothing.
 */
#include "platform/host/graphics/chosen_presenter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/host/launch/media_module.h"
#include "platform/host/terminal/stdio_host.h"
#include "platform/host/terminal/terminal_host.h"

extern char** environ;

namespace host {

namespace {

constexpr auto kAnswerWait = std::chrono::milliseconds(300);  // terminals answer in a few ms, SSH in a round trip

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Why the terminal host has no terminal: a dumb one may be there, but it draws nothing.
std::string NoTerminal() {
  // One of the three descriptors on a terminal is enough, so redirected output alone does not
  // change the reason given.
  const bool on_one = ::isatty(STDIN_FILENO) || ::isatty(STDOUT_FILENO) || ::isatty(STDERR_FILENO);
  return on_one && Getenv("TERM") == "dumb" ? "a terminal that draws nothing (TERM=dumb)" : "no terminal";
}

}  // namespace

ChosenPresenter::ChosenPresenter(const pc::MachineSettings& settings, std::string title, TerminalHost& terminal)
    : choice_(settings.graphics),
      terminal_mode_(settings.terminal_graphics),
      title_(std::move(title)),
      terminal_(terminal) {}

ChosenPresenter::~ChosenPresenter() { Finish(); }

bool ChosenPresenter::UsesTerminal() const {
  // Once picked, the outcome decides whatever the setting was: "terminal:sixel" counts, "window"
  // and "none" do not.
  if (!picked_.empty()) return picked_.rfind("terminal:", 0) == 0;
  if (!terminal_.HasTerminal()) return false;
  return choice_ == pc::GraphicsChoice::kTerminal || (choice_ == pc::GraphicsChoice::kAuto && !DisplayNamed());
}

bool ChosenPresenter::PickTerminal(std::string* why) {
  if (!terminal_.HasTerminal()) {
    *why = NoTerminal();
    return false;
  }
  if (!terminal_.ScreenUp()) {
    *why = "the terminal is not this program's now";
    return false;
  }
  const MediaModule* media = LoadMediaModule(why);
  if (!media) return false;
  TerminalGraphics::Options options;
  options.mode = terminal_mode_;
  for (char** entry = environ; entry && *entry; ++entry) options.environment.emplace_back(*entry);
  options.utf8 = terminal_.Utf8();
  const std::string colours = Getenv("COLORTERM");
  options.truecolor = colours == "truecolor" || colours == "24bit";
  // A prefix test, so a longer name that starts with "linux" counts too.
  options.sixteen_colours = Getenv("TERM").rfind("linux", 0) == 0;
  TerminalGraphicsMode mode = TerminalGraphicsMode::kAuto;
  std::unique_ptr<GraphicsPresenter> presenter =
      media->create_terminal_graphics(terminal_.TtyFd(), options, kAnswerWait, &mode);
  if (!presenter) {
    *why = "the terminal cannot show it";
    return false;
  }
  // Set only on success: a failed attempt leaves picked_ empty for Pick to settle.
  picked_ = std::string("terminal:") + TerminalGraphicsModeName(mode);
  presenter_ = std::move(presenter);
  terminal_.SetExtraRestoreBytes(presenter_->RestoreBytes());
  return true;
}

// Each way out leaves picked_ non-empty, or Poll would pick again, and print the message again, at
// each later poll.
void ChosenPresenter::Pick() {
  std::string why;
  switch (choice_) {
    case pc::GraphicsChoice::kNone:
      picked_ = "none";
      return;
    case pc::GraphicsChoice::kAuto:
    case pc::GraphicsChoice::kWindow:
      if (choice_ == pc::GraphicsChoice::kWindow || DisplayNamed()) {
        const MediaModule* media = LoadMediaModule(&why);
        // Without the module no window is tried, and the reason from loading it stands.
        if (auto window = media ? media->open_window(title_, &why) : nullptr) {
          presenter_ = std::move(window);
          picked_ = "window";
          return;
        }
      } else {
        why = "no display";
      }
      if (choice_ == pc::GraphicsChoice::kAuto) {
        std::string terminal_why;
        if (PickTerminal(&terminal_why)) return;
        // With neither display nor terminal the message reads "no display and no terminal".
        if (!terminal_.HasTerminal()) why += " and " + NoTerminal();
      }
      break;
    case pc::GraphicsChoice::kTerminal:
      if (PickTerminal(&why)) return;
      break;
  }
  picked_ = "none";
  WriteAll(STDERR_FILENO,
           std::string(program_invocation_short_name) + ": " + why + ": playing without the graphics screen\n");
}

void ChosenPresenter::Poll(pc::ScanCodeInput& keyboard, pc::GraphicsAdapter& adapter) {
  if (finished_) return;
  if (picked_.empty()) {
    // Returns with picked_ still empty, so the next poll looks at the adapter again.
    if (adapter.State() != pc::VideoState::kGraphics) return;
    Pick();
  }
  if (presenter_) presenter_->Poll(keyboard, adapter);
}

void ChosenPresenter::SuspendForChild() {
  if (presenter_) presenter_->SuspendForChild();
}

void ChosenPresenter::ResumeAfterChild() {
  if (presenter_) presenter_->ResumeAfterChild();
}

void ChosenPresenter::Finish() {
  if (finished_) return;
  // Set before the presenter is told, so a repeated call, such as the destructor's after an
  // explicit Finish, ends at the check above.
  finished_ = true;
  if (presenter_) presenter_->Finish();
}

}  // namespace host
