/*
 * Decides, once a running program first enters a graphics mode, whether its picture goes to a
 * window, to the terminal or nowhere, and then forwards the calls to the presenter it picked. Poll
 * makes that choice through Pick, so a program that stays in text mode opens nothing. After
 * Finish, Poll does nothing more.
 */
#include "platform/host/chosen_presenter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/host/sdl_window.h"
#include "platform/host/stdio_host.h"
#include "platform/host/terminal_graphics.h"
#include "platform/host/terminal_host.h"

extern char** environ;

namespace host {

namespace {

constexpr auto kAnswerWait = std::chrono::milliseconds(300);  // terminals answer in a few ms, SSH in a round trip

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

ChosenPresenter::ChosenPresenter(const pc::MachineSettings& settings, std::string title, TerminalHost& terminal)
    : choice_(settings.graphics),
      terminal_mode_(settings.terminal_graphics),
      title_(std::move(title)),
      terminal_(terminal) {}

ChosenPresenter::~ChosenPresenter() { Finish(); }

bool ChosenPresenter::PickTerminal() {
  if (!terminal_.HasTerminal()) return false;
  TerminalGraphics::Options options;
  options.mode = terminal_mode_;
  for (char** entry = environ; entry && *entry; ++entry) options.environment.emplace_back(*entry);
  options.utf8 = terminal_.Utf8();
  const std::string colours = Getenv("COLORTERM");
  options.truecolor = colours == "truecolor" || colours == "24bit";
  // rfind with position 0 is a prefix test: "linux" and "linux-16color" match, "xterm-linux" does
  // not.
  options.sixteen_colours = Getenv("TERM").rfind("linux", 0) == 0;
  std::unique_ptr<TerminalGraphics> presenter = TerminalGraphics::Create(terminal_.TtyFd(), options, kAnswerWait);
  if (!presenter) return false;
  // The mode name is read before the move below empties the local pointer.
  picked_ = std::string("terminal:") + TerminalGraphicsModeName(presenter->Mode());
  presenter_ = std::move(presenter);
  terminal_.SetExtraRestoreBytes(presenter_->RestoreBytes());
  return true;
}

void ChosenPresenter::Pick() {
  std::string why;
  switch (choice_) {
    case pc::GraphicsChoice::kNone:
      picked_ = "none";
      return;
    case pc::GraphicsChoice::kAuto:
    case pc::GraphicsChoice::kWindow:
      // An explicit kWindow tries SDL even when no display is named; kAuto skips that attempt and
      // goes on to the terminal.
      if (choice_ == pc::GraphicsChoice::kWindow || DisplayNamed()) {
        if (auto window = SdlWindow::Open(title_, &why)) {
          presenter_ = std::move(window);
          picked_ = "window";
          return;
        }
      } else {
        why = "no display";
      }
      if (choice_ == pc::GraphicsChoice::kAuto && PickTerminal()) return;
      if (choice_ == pc::GraphicsChoice::kAuto && !terminal_.HasTerminal()) why += " and no terminal";
      break;
    case pc::GraphicsChoice::kTerminal:
      if (PickTerminal()) return;
      why = terminal_.HasTerminal() ? "the terminal cannot show it" : "no terminal";
      break;
  }
  // "none" is a made choice, not a missing one: it keeps Poll from picking again and repeating the
  // message.
  picked_ = "none";
  WriteAll(STDERR_FILENO,
           std::string(program_invocation_short_name) + ": " + why + ": playing without the graphics screen\n");
}

void ChosenPresenter::Poll(pc::Machine& machine, pc::GraphicsAdapter& adapter) {
  if (finished_) return;
  // An empty picked_ means no choice yet. Each way out of Pick fills it, so Pick runs at most
  // once.
  if (picked_.empty()) {
    if (adapter.State() != pc::VideoState::kGraphics) return;
    Pick();
  }
  if (presenter_) presenter_->Poll(machine, adapter);
}

void ChosenPresenter::SuspendForChild() {
  if (presenter_) presenter_->SuspendForChild();
}

void ChosenPresenter::ResumeAfterChild() {
  if (presenter_) presenter_->ResumeAfterChild();
}

void ChosenPresenter::Finish() {
  if (finished_) return;
  // The destructor calls Finish again, and this flag turns that second call into a no-op.
  finished_ = true;
  if (presenter_) presenter_->Finish();
}

}  // namespace host
