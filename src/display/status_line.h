#pragma once
// The status display of the text and file-manager builds: one label line with the play
// position, the ratio played and the speed, a framed progress bar below it, and the foreground
// loop that keeps both up to date while the sample plays.
#include <cstdint>
#include <functional>
#include <string>

#include "config/build.h"
#include "config/program_state.h"
#include "display/direct_video.h"
#include "display/text_cursor.h"
#include "engine/transport.h"
#include "platform/machine/machine.h"

namespace vox {

class StatusLine {
 public:
  // `show_info` is the ShowInfo setting and `program` the main flow's state, whose StatusRow (a
  // 1-based row of the console window) the box is drawn at; both are read afresh each time they
  // are needed, so a shell that sets them takes effect at the next DrawStatusBox.
  StatusLine(pc::Machine& machine,
             Build build,
             DirectVideo& video,
             TextCursor& cursor,
             const Transport& transport,
             const bool& show_info,
             const ProgramState& program);

  // Every shown value and the refresh counter to 0.
  void ResetStatusMemory();
  // Sets the layout from StatusRow and, with ShowInfo set, draws the empty box and the label.
  void DrawStatusBox();
  // Writes the numbers that changed and the bar cells between the old and the new bar end.
  void RefreshStatusLine();
  // The foreground loop: returns once Ended is set; machine.Idle() each turn, and every 1000th
  // turn a refresh (with ShowInfo set) and then `every_1000_turns_extra` (the file-manager
  // build's mouse poll), whatever ShowInfo says.
  void StatusLoop(const std::function<void()>& every_1000_turns_extra = {});

  // The layout DrawStatusBox set last (1-based window coordinates).
  std::uint16_t LabelRow() const { return label_row_; }
  std::uint8_t BarRow() const { return bar_row_; }
  std::uint8_t BarWidth() const { return bar_width_; }

 private:
  static constexpr std::uint16_t kRefreshTurns = 1000;

  void DrawFrameLine(
      std::uint8_t row, std::uint8_t left, std::uint8_t run, std::uint8_t run_attribute, std::uint8_t right);

  pc::Machine& machine_;
  Build build_;
  DirectVideo& video_;
  TextCursor& cursor_;
  const Transport& transport_;
  const bool& show_info_;
  const ProgramState& program_;

  // Layout, set by DrawStatusBox.
  std::uint16_t label_row_ = 0;
  std::uint16_t position_column_ = 0;
  std::uint16_t ratio_column_ = 0;
  std::uint16_t speed_column_ = 0;
  std::uint8_t bar_column_ = 2;
  std::uint8_t bar_row_ = 0;
  std::uint8_t bar_width_ = 0;
  std::uint8_t box_attribute_ = 0x07;

  // What the screen shows now.
  std::int32_t shown_position_ = 0;
  std::int32_t shown_ratio_ = 0;
  std::int32_t shown_speed_ = 0;
  std::int32_t shown_bar_ = 0;
  std::uint16_t refresh_counter_ = 0;
};

}  // namespace vox
