#include "display/status_line.h"

#include <string>

#include "util/text.h"

namespace vox {

namespace {

// Both builds share the bar column and the rows below the label; the rest differs.
struct BoxStyle {
  std::uint16_t position_column;
  std::uint16_t ratio_column;
  std::uint16_t speed_column;
  std::uint8_t bar_width;
  const char* label;
  std::uint8_t top_left, top, top_right;
  std::uint8_t side;
  std::uint8_t bottom_left, bottom, bottom_right;
  std::uint8_t empty_bar_attribute;
};

// The text build's box fills the 80 columns of the screen with a double frame; the
// file-manager build's fills the 70 columns inside the banner window with a single one.
constexpr BoxStyle kTextStyle{20,
                              41,
                              58,
                              78,
                              "           Position:         ,    Ratio:    %,    Speed:       Hz",
                              0xC9,
                              0xCD,
                              0xBB,
                              0xBA,
                              0xC8,
                              0xCD,
                              0xBC,
                              0x07};
constexpr BoxStyle kFileManagerStyle{17,
                                     38,
                                     55,
                                     68,
                                     "        Position:         ,    Ratio:    %,    Speed:       Hz",
                                     0xDA,
                                     0xC4,
                                     0xBF,
                                     0xB3,
                                     0xC0,
                                     0xC4,
                                     0xD9,
                                     0x70};

constexpr std::uint8_t kBarColumn = 2;
constexpr std::uint8_t kTextBoxAttribute = 0x07;
constexpr std::uint8_t kEmptyBarCell = 0xDB;  // full block
constexpr std::uint8_t kFilledBarCell = 0xBA;
constexpr std::uint8_t kFilledBarAttribute = 0x0F;
constexpr int kPositionDigits = 9;
constexpr int kRatioDigits = 3;
constexpr int kSpeedDigits = 5;

const BoxStyle& StyleOf(Build build) { return build == Build::kFileManager ? kFileManagerStyle : kTextStyle; }

std::string Character(std::uint8_t c) { return std::string(1, static_cast<char>(c)); }

}  // namespace

StatusLine::StatusLine(pc::Machine& machine,
                       Build build,
                       DirectVideo& video,
                       TextCursor& cursor,
                       const Transport& transport,
                       const bool& show_info,
                       const ProgramState& program)
    : machine_(machine),
      build_(build),
      video_(video),
      cursor_(cursor),
      transport_(transport),
      show_info_(show_info),
      program_(program) {}

void StatusLine::ResetStatusMemory() {
  shown_position_ = 0;
  shown_ratio_ = 0;
  shown_speed_ = 0;
  shown_bar_ = 0;
  refresh_counter_ = 0;
}

void StatusLine::DrawFrameLine(
    std::uint8_t row, std::uint8_t left, std::uint8_t run, std::uint8_t run_attribute, std::uint8_t right) {
  pc::Console& console = machine_.console();
  console.GotoXY(bar_column_ - 1, row);
  console.Write(Character(left));
  video_.FillCellsAt(static_cast<std::uint8_t>(console.WhereX()),
                     static_cast<std::uint8_t>(console.WhereY()),
                     bar_width_,
                     run,
                     run_attribute);
  console.GotoXY(console.WhereX() + bar_width_, console.WhereY());
  // In the window's last column this wraps the console's cursor to the next row.
  console.Write(Character(right));
}

void StatusLine::DrawStatusBox() {
  cursor_.HideCursor();
  ResetStatusMemory();
  const BoxStyle& style = StyleOf(build_);
  label_row_ = program_.StatusRow;
  position_column_ = style.position_column;
  ratio_column_ = style.ratio_column;
  speed_column_ = style.speed_column;
  bar_column_ = kBarColumn;
  bar_row_ = static_cast<std::uint8_t>(label_row_ + 2);
  bar_width_ = style.bar_width;
  if (!show_info_) return;

  pc::Console& console = machine_.console();
  if (build_ == Build::kFileManager) {
    box_attribute_ = console.TextAttribute();  // the panel colour, or 7 after a shell
  } else {
    box_attribute_ = kTextBoxAttribute;
    console.SetTextAttribute(kTextBoxAttribute);
  }
  const auto first_row = static_cast<std::uint8_t>(label_row_ + 1);
  DrawFrameLine(first_row, style.top_left, style.top, box_attribute_, style.top_right);
  DrawFrameLine(bar_row_, style.side, kEmptyBarCell, style.empty_bar_attribute, style.side);
  DrawFrameLine(
      static_cast<std::uint8_t>(label_row_ + 3), style.bottom_left, style.bottom, box_attribute_, style.bottom_right);
  console.GotoXY(1, label_row_);
  console.Write(style.label);
  console.GotoXY(1, label_row_ + 4);
}

void StatusLine::RefreshStatusLine() {
  const TransportState& state = transport_.state();
  const std::int32_t length = state.SoundLength;
  const std::int32_t position = transport_.CurrentPosition();
  // An empty sample (or a load that found nothing) has no ratio: it shows 0 and an empty bar.
  std::int32_t ratio = 0;
  std::int32_t bar = 0;
  if (length != 0) {
    const double played = static_cast<double>(position) / static_cast<double>(length);
    ratio = static_cast<std::int32_t>(RoundHalfAway(played * 100.0));
    bar = static_cast<std::int32_t>(RoundHalfAway(played * bar_width_));
  }
  const std::int32_t speed = state.Speed;

  const auto row = static_cast<std::uint8_t>(label_row_);
  const std::uint8_t numbers_attribute = box_attribute_;  // 7 in the text build
  if (position != shown_position_) {
    video_.WriteTextAt(
        static_cast<std::uint8_t>(position_column_), row, DecimalText(position, kPositionDigits), numbers_attribute);
    shown_position_ = position;
  }
  if (ratio != shown_ratio_) {
    video_.WriteTextAt(
        static_cast<std::uint8_t>(ratio_column_), row, DecimalText(ratio, kRatioDigits), numbers_attribute);
    shown_ratio_ = ratio;
  }
  if (speed != shown_speed_) {
    video_.WriteTextAt(
        static_cast<std::uint8_t>(speed_column_), row, DecimalText(speed, kSpeedDigits), numbers_attribute);
    shown_speed_ = speed;
  }
  if (bar != shown_bar_) {
    // Only the cells between the old and the new end of the bar change.
    if (bar > shown_bar_) {
      video_.FillCellsAt(static_cast<std::uint8_t>(bar_column_ + shown_bar_),
                         bar_row_,
                         static_cast<std::uint8_t>(bar - shown_bar_),
                         kFilledBarCell,
                         kFilledBarAttribute);
    } else {
      video_.FillCellsAt(static_cast<std::uint8_t>(bar_column_ + bar),
                         bar_row_,
                         static_cast<std::uint8_t>(shown_bar_ - bar),
                         kEmptyBarCell,
                         StyleOf(build_).empty_bar_attribute);
    }
    shown_bar_ = bar;
  }
}

void StatusLine::StatusLoop(const std::function<void()>& every_1000_turns_extra) {
  while (!transport_.state().Ended) {  // set by a key, the mouse or the last repetition's end
    // The turns up to the next event or refresh at once: only the last of them can bring one,
    // so the count comes out as turn by turn.
    refresh_counter_ =
        static_cast<std::uint16_t>(refresh_counter_ + machine_.IdleTurns(kRefreshTurns - refresh_counter_) - 1);
    // The wait is where keys and the sample's end arrive: after Esc the stopped transport's
    // position is no longer where playback stood, so the screen left behind is not refreshed.
    if (transport_.state().Ended) break;
    if (++refresh_counter_ < kRefreshTurns) continue;
    refresh_counter_ = 0;
    if (show_info_) RefreshStatusLine();
    if (every_1000_turns_extra) every_1000_turns_extra();
  }
}

}  // namespace vox
