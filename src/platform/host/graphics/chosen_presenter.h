#pragma once
// The presenter the machine setting graphics= asks for, picked the first time the adapter shows
// graphics (a text program never opens a window or asks the terminal anything):
//   auto      a window when a display exists, else the terminal when there is one, else none;
//   window    a window, or none (the program plays on without the picture);
//   terminal  the terminal (its protocol detected, or forced with terminal:sixel ...);
//   none      nothing.
// When no picture can be shown where one was asked for, one line on standard error says why.
#include <memory>
#include <string>

#include "platform/host/graphics/graphics_presenter.h"
#include "platform/machine/machine_settings.h"

namespace host {

class TerminalHost;

class ChosenPresenter : public GraphicsPresenter {
 public:
  // `terminal`: the host whose terminal the terminal presenter draws on (it must outlive this).
  ChosenPresenter(const pc::MachineSettings& settings, std::string title, TerminalHost& terminal);
  ~ChosenPresenter() override;

  void Poll(pc::ScanCodeInput& keyboard, pc::GraphicsAdapter& adapter) override;
  bool CoversTerminal() const override { return presenter_ && presenter_->CoversTerminal(); }
  // Until graphics are shown (a text program: never) a wait is a plain wait on the terminal.
  bool PolledInWaits() const override { return presenter_ && presenter_->PolledInWaits(); }
  // Before the pick, a choice that may fall on the terminal counts as the terminal's: it is not
  // polled (and nothing is picked) while the terminal is in the background.
  bool UsesTerminal() const override;
  void SuspendForChild() override;
  void ResumeAfterChild() override;
  void Finish() override;
  std::string RestoreBytes() const override { return presenter_ ? presenter_->RestoreBytes() : std::string(); }

 private:
  void Pick();
  bool PickTerminal(std::string* why);  // false, and *why, when the terminal cannot show it

  pc::GraphicsChoice choice_;
  pc::TerminalGraphicsMode terminal_mode_;
  std::string title_;
  TerminalHost& terminal_;
  std::unique_ptr<GraphicsPresenter> presenter_;
  std::string picked_;
  bool finished_ = false;
};

}  // namespace host
