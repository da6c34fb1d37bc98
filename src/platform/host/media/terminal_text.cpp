#include "platform/host/media/terminal_text.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace host {

namespace {

constexpr int kGlyphPx = 8;
constexpr int kMaxColours = 16;

bool Blank(const pc::FontGlyph& glyph) {
  return std::all_of(glyph.begin(), glyph.end(), [](std::uint8_t row) { return row == 0; });
}

}  // namespace

void TerminalText::Update(const pc::FrameView& frame, const pc::TextRecord& record, int columns, int rows) {
  columns_ = std::max(columns, 0);
  rows_ = std::max(rows, 0);
  font_ = record.font;
  cells_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), TextCell{});
  taken_.assign(cells_.size(), 0);
  erased_.clear();
  shown_.clear();
  if (!font_ || columns_ == 0 || rows_ == 0 || frame.width <= 0 || frame.height <= 0) return;
  FindShown(frame, record);
  // The shown characters in pixel lines, top to bottom, and each line's words left to right.
  std::sort(
      shown_.begin(), shown_.end(), [](const Shown& a, const Shown& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  std::vector<Word> words;
  for (std::size_t first = 0; first < shown_.size();) {
    std::size_t end = first;
    words.clear();
    while (end < shown_.size() && shown_[end].y == shown_[first].y) {
      Word word{static_cast<int>(end), 1, 0, 0};
      ++end;
      while (end < shown_.size() && shown_[end].y == shown_[first].y && shown_[end].run == shown_[end - 1].run &&
             shown_[end].x == shown_[end - 1].x + kGlyphPx) {
        ++word.count;
        ++end;
      }
      word.placed = word.count;
      words.push_back(word);
    }
    // The line starts in the cell under the middle of its first glyph's ink (columns 1 to 5 of
    // the box). Its words keep their distance in pixels where a cell is wider than a glyph;
    // where cells are narrower, their distance in characters, so that the line reads as it
    // was written and is not spread out.
    const int anchor_x = shown_[first].x;
    const int anchor = std::clamp((anchor_x + 3) * columns_ / frame.width, 0, columns_ - 1);
    const double cells_a_px = std::min(static_cast<double>(columns_) / frame.width, 1.0 / kGlyphPx);
    for (Word& word : words) {
      const int offset_px = shown_[static_cast<std::size_t>(word.first)].x - anchor_x;
      word.start = std::clamp(anchor + static_cast<int>(std::lround(offset_px * cells_a_px)), 0, columns_ - 1);
    }
    PlaceLine(words, shown_[first].y + kGlyphPx / 2, frame.height);
    first = end;
  }
}

void TerminalText::FindShown(const pc::FrameView& frame, const pc::TextRecord& record) {
  const std::size_t width = static_cast<std::size_t>(frame.width);
  if (frame.pixels.size() < width * static_cast<std::size_t>(frame.height)) return;
  for (std::size_t run = 0; run < record.runs.size(); ++run) {
    const pc::TextRun& text = record.runs[run];
    if (text.y < 0 || text.y + kGlyphPx > frame.height) continue;
    for (std::size_t index = 0; index < text.text.size(); ++index) {
      const auto code = static_cast<std::uint8_t>(text.text[index]);
      const pc::FontGlyph& glyph = (*font_)[code];
      const int x = text.x + kGlyphPx * static_cast<int>(index);
      if (Blank(glyph) || x < 0 || x + kGlyphPx > frame.width) continue;
      // Exactly the glyph in the run's colour: its set pixels have it, the others do not.
      std::array<std::uint8_t, kMaxColours> around{};
      bool shows = true;
      for (int row = 0; row < kGlyphPx && shows; ++row) {
        const std::uint8_t* pixel =
            frame.pixels.data() + static_cast<std::size_t>(text.y + row) * width + static_cast<std::size_t>(x);
        for (int column = 0; column < kGlyphPx; ++column) {
          const bool set = (glyph[static_cast<std::size_t>(row)] & (0x80 >> column)) != 0;
          if (set != (pixel[column] == text.colour)) {
            shows = false;
            break;
          }
          if (!set) ++around[pixel[column] % kMaxColours];
        }
      }
      if (!shows) continue;
      const auto background =
          static_cast<std::uint8_t>(std::max_element(around.begin(), around.end()) - around.begin());
      shown_.push_back(Shown{x, text.y, code, text.colour, background, static_cast<int>(run), static_cast<int>(index)});
    }
  }
}

void TerminalText::SpreadWords(std::span<Word> words, int columns) {
  const auto end_of = [](const Word& word) { return word.start + word.placed - 1; };
  // Left to right: a word that would touch the one before moves right.
  for (std::size_t i = 1; i < words.size(); ++i) words[i].start = std::max(words[i].start, end_of(words[i - 1]) + 2);
  if (end_of(words.back()) < columns) return;
  // Past the right edge: right to left, each word no further right than the edge or the next
  // word allows.
  int limit = columns - 1;
  for (std::size_t i = words.size(); i-- > 0;) {
    words[i].start = std::min(words[i].start, limit - words[i].placed + 1);
    limit = words[i].start - 2;
  }
  if (words.front().start >= 0) return;
  // Wider than the picture even so: one blank apart from the left edge, cut at the right one.
  int start = 0;
  for (Word& word : words) {
    word.start = start;
    word.placed = std::clamp(columns - start, 0, word.count);
    start += word.placed + 1;
  }
}

void TerminalText::PlaceLine(std::span<Word> words, int centre_row_px, int frame_height) {
  if (words.empty()) return;
  SpreadWords(words, columns_);
  const int left = words.front().start;
  int right = left;
  for (const Word& word : words)
    if (word.placed > 0) right = word.start + word.placed - 1;
  // Lines come top to bottom, so one that finds its row taken goes below, keeping their order.
  const int own = std::clamp(centre_row_px * rows_ / frame_height, 0, rows_ - 1);
  for (const int row : {own, own + 1, own + 2}) {
    if (row >= rows_) break;
    const auto line = taken_.begin() + static_cast<std::ptrdiff_t>(row) * columns_;
    if (std::any_of(line + left, line + right + 1, [](std::uint8_t taken) { return taken != 0; })) continue;
    std::fill(line + left, line + right + 1, 1);
    // Between its words the line shows its background, so that it reads as a line of text
    // also where it went to a row of the picture (a dot of the scope beside a digit).
    const Shown& first = shown_[static_cast<std::size_t>(words.front().first)];
    for (int column = left; column <= right; ++column)
      cells_[static_cast<std::size_t>(row * columns_ + column)] = TextCell{true, ' ', first.colour, first.background};
    for (const Word& word : words) {
      for (int k = 0; k < word.placed; ++k) {
        const Shown& shown = shown_[static_cast<std::size_t>(word.first + k)];
        cells_[static_cast<std::size_t>(row * columns_ + word.start + k)] =
            TextCell{true, shown.code, shown.colour, shown.background};
      }
    }
    // The whole line leaves the picture, what was abridged of it too.
    for (const Word& word : words) {
      const auto at = shown_.begin() + word.first;
      erased_.insert(erased_.end(), at, at + word.count);
    }
    return;
  }
}

void TerminalText::EraseFrom(std::span<std::uint8_t> pixels, int width) const {
  if (!font_ || width <= 0) return;
  const auto stride = static_cast<std::size_t>(width);
  for (const Shown& shown : erased_) {
    const pc::FontGlyph& glyph = (*font_)[shown.code];
    for (int row = 0; row < kGlyphPx; ++row) {
      const std::size_t at = static_cast<std::size_t>(shown.y + row) * stride + static_cast<std::size_t>(shown.x);
      if (at + kGlyphPx > pixels.size()) return;
      for (int column = 0; column < kGlyphPx; ++column)
        if (glyph[static_cast<std::size_t>(row)] & (0x80 >> column))
          pixels[at + static_cast<std::size_t>(column)] = shown.background;
    }
  }
}

}  // namespace host
