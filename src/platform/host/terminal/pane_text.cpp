#include "platform/host/terminal/pane_text.h"

#include <algorithm>
#include <array>
#include <map>

#include "platform/host/cp437.h"

namespace host {

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr std::uint8_t kBlank = ' ';
constexpr std::uint8_t kPlainAttribute = 0x07;
constexpr char kEscape = 0x1B;

struct Rgb {
  int r, g, b;
};
// The 16 colours in terminal order (black, red, green, yellow, blue, magenta, cyan, white,
// then the bright ones) as a VGA shows them.
constexpr std::array<Rgb, 16> kPalette{{{0, 0, 0},
                                        {170, 0, 0},
                                        {0, 170, 0},
                                        {170, 85, 0},
                                        {0, 0, 170},
                                        {170, 0, 170},
                                        {0, 170, 170},
                                        {170, 170, 170},
                                        {85, 85, 85},
                                        {255, 85, 85},
                                        {85, 255, 85},
                                        {255, 255, 85},
                                        {85, 85, 255},
                                        {255, 85, 255},
                                        {85, 255, 255},
                                        {255, 255, 255}}};

int NearestColour(Rgb c) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    const long dr = c.r - kPalette[i].r, dg = c.g - kPalette[i].g, db = c.b - kPalette[i].b;
    const long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

// xterm's 256 colours: the 16, a 6x6x6 cube, 24 greys.
int Colour256(int n) {
  if (n < 16) return n;
  if (n < 232) {
    constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    n -= 16;
    return NearestColour({kLevels[n / 36], kLevels[n / 6 % 6], kLevels[n % 6]});
  }
  const int grey = 8 + (n - 232) * 10;
  return NearestColour({grey, grey, grey});
}

// Terminal colour order has red in bit 0 and blue in bit 2; the PC the other way round.
int PcColour(int terminal) { return (terminal & 8) | (terminal & 2) | (terminal & 1) << 2 | (terminal & 4) >> 2; }

// A foreground or background colour as the terminal was told it.
struct PenColour {
  enum class Kind { kDefault, kIndexed, kRgb } kind = Kind::kDefault;
  int index = 0;  // 0..255
  Rgb rgb{};

  // The nearest of the 16, or `fallback` for the terminal's default.
  int Nearest16(int fallback) const {
    if (kind == Kind::kIndexed) return Colour256(index);
    if (kind == Kind::kRgb) return NearestColour(rgb);
    return fallback;
  }
  // SGR parameters for it with `base` 30 (foreground) or 40 (background); nothing for the default.
  std::string Parameters(int base) const {
    if (kind == Kind::kIndexed && index < 8) return ";" + std::to_string(base + index);
    if (kind == Kind::kIndexed && index < 16) return ";" + std::to_string(base + 60 + index - 8);
    if (kind == Kind::kIndexed) return ";" + std::to_string(base + 8) + ";5;" + std::to_string(index);
    if (kind == Kind::kRgb)
      return ";" + std::to_string(base + 8) + ";2;" + std::to_string(rgb.r) + ";" + std::to_string(rgb.g) + ";" +
             std::to_string(rgb.b);
    return {};
  }
};

// The SGR state of the text so far.
class Pen {
 public:
  std::uint8_t Attribute() const {
    int fg = foreground_.Nearest16(7), bg = background_.Nearest16(0);
    if (Has(kBold) && fg < 8) fg += 8;
    if (Has(kReverse)) std::swap(fg, bg);
    return static_cast<std::uint8_t>(PcColour(bg) << 4 | PcColour(fg));
  }

  // "ESC [ 0 ; ... m": everything this pen sets, from a reset.
  std::string Sgr() const {
    std::string sgr = "\x1b[0";
    for (int n = 1; n <= 9; ++n) {
      if (Has(1u << n)) sgr += ";" + std::to_string(n);
    }
    return sgr + foreground_.Parameters(30) + background_.Parameters(40) + "m";
  }

  void Apply(const std::vector<int>& params) {
    if (params.empty()) *this = Pen{};
    for (std::size_t i = 0; i < params.size(); ++i) i += ApplyParameter(params, i);
  }

 private:
  // Bit n: SGR n (1 bold, 2 faint, 3 italic, 4 underline, 5 blink, 7 reverse, 8 hidden, 9 crossed).
  static constexpr unsigned kBold = 1u << 1;
  static constexpr unsigned kReverse = 1u << 7;

  bool Has(unsigned flag) const { return (flags_ & flag) != 0; }

  // One parameter at `i`; the count of the parameters after it that it took too.
  std::size_t ApplyParameter(const std::vector<int>& params, std::size_t i) {
    const int p = params[i];
    if (p == 0) {
      *this = Pen{};
    } else if (p >= 1 && p <= 9 && p != 6) {
      flags_ |= 1u << p;
    } else if (p == 21 || p == 22) {
      flags_ &= ~(1u << 1 | 1u << 2);  // neither bold nor faint
    } else if (p >= 23 && p <= 29 && p != 26) {
      flags_ &= ~(1u << (p - 20));
    } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
      foreground_ = {PenColour::Kind::kIndexed, p >= 90 ? p - 90 + 8 : p - 30, {}};
    } else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) {
      background_ = {PenColour::Kind::kIndexed, p >= 100 ? p - 100 + 8 : p - 40, {}};
    } else if (p == 39) {
      foreground_ = {};
    } else if (p == 49) {
      background_ = {};
    } else if (p == 38 || p == 48) {
      return ApplyExtendedColour(params, i, p == 38 ? foreground_ : background_);
    }
    return 0;
  }

  // 38/48 ; 5 ; n (256 colours) or 38/48 ; 2 ; r ; g ; b (true colour).
  static std::size_t ApplyExtendedColour(const std::vector<int>& params, std::size_t i, PenColour& colour) {
    if (i + 2 < params.size() && params[i + 1] == 5) {
      colour = {PenColour::Kind::kIndexed, params[i + 2] & 0xFF, {}};
      return 2;
    }
    if (i + 4 < params.size() && params[i + 1] == 2) {
      const auto level = [&](std::size_t at) { return std::clamp(params[at], 0, 255); };
      colour = {PenColour::Kind::kRgb, 0, {level(i + 2), level(i + 3), level(i + 4)}};
      return 4;
    }
    return 0;
  }

  PenColour foreground_;
  PenColour background_;
  unsigned flags_ = 0;
};

const std::map<char32_t, std::uint8_t>& UnicodeToCp437() {
  static const std::map<char32_t, std::uint8_t> table = [] {
    std::map<char32_t, std::uint8_t> t;
    for (int code = 1; code < 0xFF; ++code) t.emplace(Cp437ToUnicode(static_cast<std::uint8_t>(code)), code);
    return t;
  }();
  return table;
}

std::uint8_t Cp437Of(char32_t c) {
  if (c < 0x80) return static_cast<std::uint8_t>(c);
  const auto it = UnicodeToCp437().find(c);
  return it == UnicodeToCp437().end() ? kBlank : it->second;
}

// Cells a character takes on a terminal: 2 for the wide East Asian forms and emoji, 0 for
// combining marks, 1 otherwise.
int CellWidth(char32_t c) {
  if ((c >= 0x300 && c <= 0x36F) || c == 0x200B || (c >= 0xFE00 && c <= 0xFE0F)) return 0;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
      (c >= 0x20000 && c <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

// One UTF-8 character at the start of `text` (not empty); a broken sequence counts as one
// unknown character of the bytes up to the break.
struct Utf8Character {
  char32_t code;
  std::size_t length;
};
Utf8Character DecodeUtf8(std::string_view text) {
  const auto byte = static_cast<unsigned char>(text[0]);
  char32_t c = byte;
  std::size_t length = 1;
  if (byte >= 0xF0 && byte <= 0xF4) {
    length = 4;
    c = byte & 0x07;
  } else if (byte >= 0xE0) {
    length = 3;
    c = byte & 0x0F;
  } else if (byte >= 0xC2 && byte < 0xE0) {
    length = 2;
    c = byte & 0x1F;
  } else if (byte >= 0x80) {
    return {0xFFFD, 1};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (k >= text.size() || (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return {0xFFFD, k};
    c = c << 6 | (static_cast<unsigned char>(text[k]) & 0x3F);
  }
  return {c, length};
}

// The text's cells, written as a terminal writes them: from the top left, a line feed to the
// next row's start, escape sequences changing the pen.
class PaneTextParser {
 public:
  PaneTextParser(int columns, int rows) {
    grid_.columns = std::max(columns, 0);
    grid_.rows = std::max(rows, 0);
    grid_.cells.resize(static_cast<std::size_t>(grid_.columns) * static_cast<std::size_t>(grid_.rows));
  }

  PaneGrid Parse(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte == kEscape) {
        i = SkipEscapeSequence(text, i);
      } else if (byte == '\n') {
        ++row_;
        column_ = 0;
        ++i;
      } else if (byte < 0x20) {  // other control codes take no cell
        ++i;
      } else {
        const Utf8Character c = DecodeUtf8(text.substr(i));
        PutCharacter(c.code, text.substr(i, c.length));
        i += c.length;
      }
    }
    return std::move(grid_);
  }

 private:
  // The index behind the escape sequence at `i`.
  std::size_t SkipEscapeSequence(std::string_view text, std::size_t i) {
    if (i + 1 < text.size() && text[i + 1] == '[') return ControlSequence(text, i + 2);
    if (i + 1 < text.size() && text[i + 1] == ']') {
      // OSC (a hyperlink, say) up to BEL or ESC backslash.
      std::size_t j = i + 2;
      while (j < text.size() && text[j] != '\a' && !(text[j] == kEscape && j + 1 < text.size() && text[j + 1] == '\\'))
        ++j;
      return j < text.size() && text[j] == '\a' ? j + 1 : j + 2;
    }
    return i + 2;  // a two-byte escape (a character set choice)
  }

  // CSI parameters, intermediates, final from `j`: only SGR (m) means anything in a capture.
  std::size_t ControlSequence(std::string_view text, std::size_t j) {
    const auto in = [&](unsigned char low, unsigned char high) {
      return j < text.size() && static_cast<unsigned char>(text[j]) >= low &&
             static_cast<unsigned char>(text[j]) <= high;
    };
    std::vector<int> params;
    int value = 0;
    bool have_value = false;
    for (; in(0x30, 0x3F); ++j) {
      if (text[j] >= '0' && text[j] <= '9') {
        value = std::min(value * 10 + (text[j] - '0'), 100000);
        have_value = true;
      } else if (text[j] == ';' || text[j] == ':') {
        params.push_back(have_value ? value : 0);
        value = 0;
        have_value = false;
      }
    }
    if (have_value || !params.empty()) params.push_back(have_value ? value : 0);
    while (in(0x20, 0x2F)) ++j;
    if (j < text.size() && text[j] == 'm') {
      pen_.Apply(params);
      sgr_ = pen_.Sgr();
      attribute_ = pen_.Attribute();
    }
    return j + 1;
  }

  void PutCharacter(char32_t c, std::string_view utf8) {
    const int width = CellWidth(c);
    if (width == 0) {  // a combining mark goes with the character before it
      if (column_ > 0 && Inside(column_ - 1)) Cell(column_ - 1).glyph.append(utf8);
      return;
    }
    const bool whole = width == 1 || Inside(column_ + 1);
    for (int k = 0; k < width; ++k, ++column_) {
      if (!Inside(column_)) continue;
      PaneCell& cell = Cell(column_);
      cell.sgr = sgr_;
      cell.attribute = attribute_;
      if (width == 1) {
        cell.glyph = std::string(utf8);
        cell.width = 1;
        cell.character = Cp437Of(c);
      } else {  // a wide character is two blanks on a PC; half of one is a blank here too
        cell.glyph = k == 0 && whole ? std::string(utf8) : std::string(k == 0 ? " " : "");
        cell.width = static_cast<std::uint8_t>(whole ? (k == 0 ? 2 : 0) : 1);
        cell.character = kBlank;
      }
    }
  }

  bool Inside(int column) const { return row_ < grid_.rows && column < grid_.columns; }
  PaneCell& Cell(int column) { return grid_.cells[static_cast<std::size_t>(row_ * grid_.columns + column)]; }

  PaneGrid grid_;
  Pen pen_;
  std::string sgr_ = Pen{}.Sgr();
  std::uint8_t attribute_ = kPlainAttribute;
  int row_ = 0;
  int column_ = 0;
};

}  // namespace

PaneGrid PaneTextToGrid(std::string_view text, int columns, int rows) {
  return PaneTextParser(columns, rows).Parse(text);
}

std::vector<std::uint8_t> GridToCells(const PaneGrid& grid, int left, int top) {
  std::vector<std::uint8_t> cells(kScreenCellBytes);
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const std::size_t at = static_cast<std::size_t>(row * kColumns + column) * 2;
      const bool inside = grid.Contains(left + column, top + row);
      cells[at] = inside ? grid.At(left + column, top + row).character : kBlank;
      cells[at + 1] = inside ? grid.At(left + column, top + row).attribute : kPlainAttribute;
    }
  }
  return cells;
}

}  // namespace host
