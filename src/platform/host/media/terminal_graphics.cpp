#include "platform/host/media/terminal_graphics.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <utility>

#include "platform/host/cp437.h"
#include "platform/host/media/terminal_text.h"
#include "platform/host/write_all.h"

#ifdef VOXTANE_HAVE_CHAFA
#include <chafa.h>
#endif

namespace host {

namespace {

constexpr auto kImageInterval = std::chrono::microseconds(1000000 / 15);
constexpr auto kSymbolInterval = std::chrono::microseconds(1000000 / 20);
constexpr auto kDrainLimit = std::chrono::milliseconds(500);  // the end waits this long for a frame going out
// A cell is about twice as high as wide in the terminals people use; taken when the terminal
// does not report its pixel size.
constexpr int kDefaultCellWidthPx = 10;
constexpr int kDefaultCellHeightPx = 20;
// libchafa fits a symbol to 8x8 pixels of a cell; symbols get the picture at that size.
constexpr int kSymbolCellPx = 8;
// The raster the picture is kept in is at most this large (11 MB of RGBA), whatever size the
// terminal reports: the largest mode shown, 720x540, has no more detail than that; a larger
// terminal shows the picture at this size, centred.
constexpr int kMaxRasterWidthPx = 1920;
constexpr int kMaxRasterHeightPx = 1440;
// A changed pixel of the mode is noted for its piece of this many pixels of its row.
constexpr int kChunkPx = 8;
// Fits of cells kept for cells whose pixels recur (the background, a bar's end, a digit): at
// most this many, then they are forgotten.
constexpr std::size_t kMaxFits = 4096;
// A cell's colours besides libchafa's (negative: the terminal's default colour).
constexpr std::int32_t kAnyColour = -4;      // a space's foreground
constexpr std::int32_t kUnknownColour = -3;  // not written yet in this frame
constexpr float kSymbolWorkFactor = 0.2f;    // of libchafa's 0..1: how many symbols it tries per cell

// CAN ends a sixel or kitty sequence cut off mid-way, ST an unfinished string of any kind.
constexpr std::string_view kCancelSequence = "\x18\x1b\\";
constexpr std::string_view kKittyDeleteAll = "\x1b_Ga=d,d=A\x1b\\";
constexpr std::string_view kClear = "\x1b[0m\x1b[2J";
constexpr std::string_view kHideCursor = "\x1b[?25l";

#ifdef VOXTANE_HAVE_CHAFA  // what libchafa's canvas is written with
void AppendCursorTo(std::string& out, int row, int column) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", row + 1, column + 1);
  out += buffer;
}

// The SGR parameters for a colour as libchafa's canvas holds it: a palette index in the 256-
// and 16-colour modes, packed RGB in truecolour; negative is the terminal's default.
void AppendColour(std::string& out, std::int32_t colour, bool background, bool truecolor, bool sixteen) {
  char buffer[48];
  if (colour < 0) {
    std::snprintf(buffer, sizeof buffer, "%d", background ? 49 : 39);
  } else if (truecolor) {
    std::snprintf(buffer,
                  sizeof buffer,
                  "%d;2;%d;%d;%d",
                  background ? 48 : 38,
                  (colour >> 16) & 0xFF,
                  (colour >> 8) & 0xFF,
                  colour & 0xFF);
  } else if (sixteen) {
    const int base = colour < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
    std::snprintf(buffer, sizeof buffer, "%d", base + (colour & 7));
  } else {
    std::snprintf(buffer, sizeof buffer, "%d;5;%d", background ? 48 : 38, colour);
  }
  out += buffer;
}
#endif

}  // namespace

namespace {

// The parameters of the primary device attributes answer ("62;4;22" of "CSI ? 62 ; 4 ; 22 c"),
// among other answers of the same form ("CSI ? 2 ; 0 ; 1000 ; 980 S"); nothing until it is whole.
std::optional<std::string_view> DeviceAttributesReply(std::string_view answers) {
  for (std::size_t start = answers.find("\x1b[?"); start != std::string_view::npos;
       start = answers.find("\x1b[?", start + 1)) {
    std::size_t i = start + 3;
    while (i < answers.size() && ((answers[i] >= '0' && answers[i] <= '9') || answers[i] == ';')) ++i;
    if (i < answers.size() && answers[i] == 'c') return answers.substr(start + 3, i - start - 3);
  }
  return std::nullopt;
}

}  // namespace

bool DeviceAttributesAnswered(std::string_view answers) { return DeviceAttributesReply(answers).has_value(); }

bool SixelGeometryAnswered(std::string_view answers, int* width_px, int* height_px) {
  constexpr std::string_view kSuccess = "\x1b[?2;0;";
  const std::size_t start = answers.find(kSuccess);
  if (start == std::string_view::npos) return false;
  int values[2] = {0, 0};
  const char ends[2] = {';', 'S'};
  std::size_t i = start + kSuccess.size();
  for (int k = 0; k < 2; ++k) {
    const std::size_t first = i;
    while (i < answers.size() && answers[i] >= '0' && answers[i] <= '9' && values[k] < 100000)
      values[k] = values[k] * 10 + (answers[i++] - '0');
    if (i == first || i >= answers.size() || answers[i] != ends[k]) return false;
    ++i;
  }
  if (values[0] <= 0 || values[1] <= 0) return false;
  *width_px = values[0];
  *height_px = values[1];
  return true;
}

#ifdef VOXTANE_HAVE_CHAFA  // read to choose libchafa's pixel mode
namespace {

// The attributes of the primary device attributes answer ("CSI ? 62 ; 4 ; 22 c").
std::vector<int> DeviceAttributes(std::string_view answers) {
  std::vector<int> attributes;
  const std::optional<std::string_view> reply = DeviceAttributesReply(answers);
  if (!reply) return attributes;
  int value = -1;
  for (const char c : *reply) {
    if (c == ';') {
      if (value >= 0) attributes.push_back(value);
      value = -1;
    } else {
      value = std::min((value < 0 ? 0 : value * 10) + (c - '0'), 100000);
    }
  }
  if (value >= 0) attributes.push_back(value);
  return attributes;
}

}  // namespace
#endif

#ifdef VOXTANE_HAVE_CHAFA

namespace {

struct EnvironmentStrings {
  std::vector<std::string> owned;
  std::vector<gchar*> pointers;
  explicit EnvironmentStrings(const std::vector<std::string>& environment) : owned(environment) {
    for (std::string& entry : owned) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
  }
};

TerminalGraphicsMode ModeFromTermInfo(ChafaTermInfo* info) {
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
    return TerminalGraphicsMode::kKitty;
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) return TerminalGraphicsMode::kSixel;
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE)) return TerminalGraphicsMode::kIterm;
  return TerminalGraphicsMode::kSymbols;
}

// The terminal's data base entry, with every sequence the others know added, so that a forced
// protocol has its sequences too.
ChafaTermInfo* TermInfoFor(const std::vector<std::string>& environment) {
  EnvironmentStrings strings(environment);
  ChafaTermDb* db = chafa_term_db_get_default();
  ChafaTermInfo* info = chafa_term_db_detect(db, strings.pointers.data());
  ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(db);
  chafa_term_info_supplement(info, fallback);
  chafa_term_info_unref(fallback);
  return info;
}

}  // namespace

TerminalGraphicsMode DetectTerminalGraphics(const std::vector<std::string>& environment,
                                            std::string_view answers,
                                            bool answered) {
  EnvironmentStrings strings(environment);
  ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), strings.pointers.data());
  const TerminalGraphicsMode from_environment = ModeFromTermInfo(info);
  chafa_term_info_unref(info);
  if (!answered) return from_environment;
  if (answers.find("\x1b_Gi=31;OK") != std::string_view::npos) return TerminalGraphicsMode::kKitty;
  const std::vector<int> attributes = DeviceAttributes(answers);
  if (std::find(attributes.begin(), attributes.end(), 4) != attributes.end()) return TerminalGraphicsMode::kSixel;
  // iTerm2's images are not announced by either answer; a multiplexer in between would not
  // pass them on.
  bool multiplexed = false;
  for (const std::string& entry : environment) multiplexed = multiplexed || entry.rfind("TMUX=", 0) == 0;
  if (from_environment == TerminalGraphicsMode::kIterm && !multiplexed) return TerminalGraphicsMode::kIterm;
  return TerminalGraphicsMode::kSymbols;
}

struct TerminalGraphics::Chafa {
  ChafaTermInfo* term_info = nullptr;
  ChafaCanvasConfig* config = nullptr;
  ChafaCanvas* canvas = nullptr;  // the whole picture, for images
  // A canvas for each size of a band of changed cells (a run of cells in a row as symbols, a
  // run of rows as sixels). Few sizes recur (the sweep, the bar, the numbers); the cache starts
  // again when it holds many, which bounds the memory of sixel canvases.
  std::map<std::pair<int, int>, ChafaCanvas*> bands;
  ChafaCanvas* Band(int columns, int rows) {
    ChafaCanvas*& band = bands[{columns, rows}];
    if (!band) {
      if (bands.size() > 64) {
        ClearBands();
        return Band(columns, rows);
      }
      ChafaCanvasConfig* config_rows = chafa_canvas_config_copy(config);
      chafa_canvas_config_set_geometry(config_rows, columns, rows);
      band = chafa_canvas_new(config_rows);
      chafa_canvas_config_unref(config_rows);
    }
    return band;
  }
  void ClearBands() {
    for (auto& [size, band] : bands)
      if (band) chafa_canvas_unref(band);
    bands.clear();
  }
  void Reset() {
    if (canvas) chafa_canvas_unref(canvas);
    ClearBands();
    if (config) chafa_canvas_config_unref(config);
    canvas = nullptr;
    config = nullptr;
  }
  ~Chafa() {
    Reset();
    if (term_info) chafa_term_info_unref(term_info);
  }
};

#else  // without libchafa the terminal shows no graphics

TerminalGraphicsMode DetectTerminalGraphics(const std::vector<std::string>&, std::string_view, bool) {
  return TerminalGraphicsMode::kSymbols;
}
struct TerminalGraphics::Chafa {};

#endif

TerminalLayout LayOutInTerminal(const pc::FrameView& frame, const TerminalCellSize& size, bool image) {
  TerminalLayout layout;
  // A cell larger than the whole raster may be is no size a terminal has: it is taken as unknown.
  const bool sane_cells = size.cell_width_px <= kMaxRasterWidthPx && size.cell_height_px <= kMaxRasterHeightPx;
  layout.cell_width_px = sane_cells && size.cell_width_px > 0 ? size.cell_width_px : kDefaultCellWidthPx;
  layout.cell_height_px = sane_cells && size.cell_height_px > 0 ? size.cell_height_px : kDefaultCellHeightPx;
  const int columns = std::max(1, size.columns);
  // An image in the last row could make the terminal scroll.
  const int rows = std::max(1, image ? size.rows - 1 : size.rows);
  int width = 0, height = 0;
  DisplaySize(frame, width, height);
  const double area_width = static_cast<double>(columns) * layout.cell_width_px;
  const double area_height = static_cast<double>(rows) * layout.cell_height_px;
  // The picture fills the terminal at any scale, its aspect kept, and no larger than the largest
  // image the terminal takes; an image takes whole cells. Its raster (the image's pixels, or
  // 8x8 a cell for symbols) stays within the cap, however large the terminal says it is.
  double scale = std::min(area_width / width, area_height / height);
  if (image && size.max_image_width_px > 0 && size.max_image_height_px > 0) {
    scale = std::min({scale,
                      static_cast<double>(size.max_image_width_px) / width,
                      static_cast<double>(size.max_image_height_px) / height});
  }
  const double raster_per_px_x = image ? 1.0 : static_cast<double>(kSymbolCellPx) / layout.cell_width_px;
  const double raster_per_px_y = image ? 1.0 : static_cast<double>(kSymbolCellPx) / layout.cell_height_px;
  scale =
      std::min({scale, kMaxRasterWidthPx / (raster_per_px_x * width), kMaxRasterHeightPx / (raster_per_px_y * height)});
  if (image) {
    layout.cells.width = std::clamp(static_cast<int>(width * scale) / layout.cell_width_px, 1, columns);
    layout.cells.height = std::clamp(static_cast<int>(height * scale) / layout.cell_height_px, 1, rows);
    layout.image_width_px = layout.cells.width * layout.cell_width_px;
    layout.image_height_px = layout.cells.height * layout.cell_height_px;
  } else {
    layout.cells.width = std::clamp(static_cast<int>(std::lround(width * scale / layout.cell_width_px)), 1, columns);
    layout.cells.height = std::clamp(static_cast<int>(std::lround(height * scale / layout.cell_height_px)), 1, rows);
  }
  layout.cells.x = (columns - layout.cells.width) / 2;
  layout.cells.y = (rows - layout.cells.height) / 2;
  return layout;
}

std::unique_ptr<TerminalGraphics> TerminalGraphics::Create(int tty_fd,
                                                           const Options& options,
                                                           std::chrono::milliseconds answer_wait) {
#ifdef VOXTANE_HAVE_CHAFA
  TerminalGraphicsMode mode = options.mode;
  int max_width_px = 0, max_height_px = 0;
  if (mode == TerminalGraphicsMode::kAuto) {
    std::string answers;
    bool answered = false;
    // tmux passes no kitty images on and would take the query for the pane's title: there only
    // the device attributes are asked.
    const bool in_tmux = std::any_of(options.environment.begin(),
                                     options.environment.end(),
                                     [](const std::string& entry) { return entry.rfind("TMUX=", 0) == 0; });
    WriteAll(tty_fd, in_tmux ? kTerminalQueries.substr(kTerminalQueries.rfind("\x1b[c")) : kTerminalQueries);
    const auto deadline = std::chrono::steady_clock::now() + answer_wait;
    while (!answered) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{tty_fd, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t got = ::read(tty_fd, buffer, sizeof buffer);
      if (got > 0) {
        answers.append(buffer, static_cast<std::size_t>(got));
        answered = DeviceAttributesAnswered(answers);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;
      }
    }
    mode = DetectTerminalGraphics(options.environment, answers, answered);
    if (mode == TerminalGraphicsMode::kSixel) SixelGeometryAnswered(answers, &max_width_px, &max_height_px);
  }
  // A descriptor of our own for the same terminal, so that our writes can be non-blocking
  // without changing how the host's descriptor behaves.
  const std::string path = "/proc/self/fd/" + std::to_string(tty_fd);
  int out_fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (out_fd < 0) return nullptr;
  return std::unique_ptr<TerminalGraphics>(new TerminalGraphics(out_fd, mode, options, max_width_px, max_height_px));
#else
  (void)tty_fd, (void)options, (void)answer_wait;
  return nullptr;
#endif
}

TerminalGraphics::TerminalGraphics(
    int out_fd, TerminalGraphicsMode mode, const Options& options, int max_width_px, int max_height_px)
    : out_fd_(out_fd),
      mode_(mode),
      options_(options),
      max_image_width_px_(max_width_px),
      max_image_height_px_(max_height_px),
      chafa_(std::make_unique<Chafa>()),
      pacer_(mode == TerminalGraphicsMode::kSymbols ? kSymbolInterval : kImageInterval) {
#ifdef VOXTANE_HAVE_CHAFA
  chafa_->term_info = TermInfoFor(options.environment);
  chafa_set_n_threads(1);  // a frame is small: handing it to worker threads costs more than it saves
#endif
}

TerminalGraphics::~TerminalGraphics() {
  Finish();
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::string TerminalGraphics::RestoreBytes() const {
  std::string bytes(kCancelSequence);
  if (mode_ == TerminalGraphicsMode::kKitty) bytes += kKittyDeleteAll;
  return bytes;
}

TerminalCellSize TerminalGraphics::QuerySize() const {
  TerminalCellSize size;
  size.max_image_width_px = max_image_width_px_;
  size.max_image_height_px = max_image_height_px_;
  winsize window{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
    size.columns = window.ws_col;
    size.rows = window.ws_row;
    if (window.ws_xpixel > 0 && window.ws_ypixel > 0) {
      size.cell_width_px = window.ws_xpixel / window.ws_col;
      size.cell_height_px = window.ws_ypixel / window.ws_row;
    }
  }
  return size;
}

void TerminalGraphics::Relayout(const pc::FrameView& frame, const TerminalCellSize& size) {
  size_ = size;
  have_size_ = true;
  frame_width_ = frame.width;
  frame_height_ = frame.height;
  layout_ = LayOutInTerminal(frame, size, Image());
  raster_cell_width_ = Image() ? layout_.cell_width_px : kSymbolCellPx;
  raster_cell_height_ = Image() ? layout_.cell_height_px : kSymbolCellPx;
  raster_width_ = layout_.cells.width * raster_cell_width_;
  raster_height_ = layout_.cells.height * raster_cell_height_;
  // An image's pixel stands for the block of the mode's pixels under it. A symbol's pixel
  // reaches half a block into its neighbours, so that thin lines come out thicker.
  const auto blocks = [widened = !Image()](int source, int raster, std::vector<int>& from, std::vector<int>& to) {
    from.resize(static_cast<std::size_t>(raster));
    to.resize(static_cast<std::size_t>(raster));
    for (int i = 0; i < raster; ++i) {
      const int begin = widened ? std::max(0, (2 * i - 1) * source / (2 * raster)) : i * source / raster;
      const int end = widened ? (2 * i + 3) * source / (2 * raster) : (i + 1) * source / raster;
      from[static_cast<std::size_t>(i)] = std::min(begin, source - 1);
      to[static_cast<std::size_t>(i)] = std::clamp(end, begin + 1, source);
    }
  };
  blocks(frame.width, raster_width_, block_x0_, block_x1_);
  blocks(frame.height, raster_height_, block_y0_, block_y1_);
  rgba_.assign(static_cast<std::size_t>(raster_width_) * static_cast<std::size_t>(raster_height_) * 4, 0);
  shown_.assign(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height), 0);
  chunk_words_ = ((frame.width + kChunkPx - 1) / kChunkPx + 63) / 64;
  changed_chunks_.assign(static_cast<std::size_t>(frame.height) * static_cast<std::size_t>(chunk_words_), 0);
  convert_all_ = true;
  cells_.assign(static_cast<std::size_t>(layout_.cells.width) * static_cast<std::size_t>(layout_.cells.height), Cell{});
  changed_columns_.assign(static_cast<std::size_t>(layout_.cells.height), ChangedRange{});
  changed_cells_.assign(cells_.size(), 0);
  text_cells_.assign(cells_.size(), TextCell{});
  terminal_colours_.clear();
  fits_.clear();
  dirty_.All(frame.height);
#ifdef VOXTANE_HAVE_CHAFA
  chafa_->Reset();
  ChafaCanvasConfig* config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, layout_.cells.width, layout_.cells.height);
  if (Image()) chafa_canvas_config_set_cell_geometry(config, layout_.cell_width_px, layout_.cell_height_px);
  switch (mode_) {
    case TerminalGraphicsMode::kSixel:
      chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SIXELS);
      break;
    case TerminalGraphicsMode::kKitty:
      chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_KITTY);
      break;
    case TerminalGraphicsMode::kIterm:
      chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_ITERM2);
      break;
    default:
      chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
      break;
  }
  // Sixels in the fixed 256-colour palette: a palette made for each frame costs several times
  // the encoding, and the adapter's 16 colours all have a close match there.
  ChafaCanvasMode canvas_mode = CHAFA_CANVAS_MODE_INDEXED_256;
  if ((Image() && mode_ != TerminalGraphicsMode::kSixel) || (!Image() && options_.truecolor))
    canvas_mode = CHAFA_CANVAS_MODE_TRUECOLOR;
  else if (options_.sixteen_colours)
    canvas_mode = CHAFA_CANVAS_MODE_INDEXED_16;
  chafa_canvas_config_set_canvas_mode(config, canvas_mode);
  chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
  // A picture of at most 16 flat colours needs no contrast preprocessing, and few symbol
  // candidates tried per cell keep a frame to about a millisecond.
  chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
  chafa_canvas_config_set_work_factor(config, kSymbolWorkFactor);
  ChafaSymbolMap* symbols = chafa_symbol_map_new();
  chafa_symbol_map_add_by_tags(symbols,
                               options_.utf8
                                   ? static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE)
                                   : CHAFA_SYMBOL_TAG_ASCII);
  chafa_canvas_config_set_symbol_map(config, symbols);
  chafa_symbol_map_unref(symbols);
  chafa_->config = config;
  if (Image()) chafa_->canvas = chafa_canvas_new(config);
#endif
}

void TerminalGraphics::ConvertFrame(const pc::FrameView& frame, const pc::TextRecord& text, int first, int last) {
  if (Image() || !options_.text) {
    ConvertRows(frame, first, last);
    return;
  }
  // The text layer can change rows that did not change themselves (a line moving to another
  // cell row): every row is compared, which costs little beside the fitting.
  UpdateText(frame, text);
  pc::FrameView picture = frame;
  picture.pixels = without_text_;
  ConvertRows(picture, 0, frame.height - 1);
}

void TerminalGraphics::ConvertRows(const pc::FrameView& frame, int first, int last) {
  const std::size_t width = static_cast<std::size_t>(frame.width);
  if (frame.pixels.size() < width * static_cast<std::size_t>(frame.height)) return;
  if (frame.palette != shown_palette_) shown_palette_ = frame.palette, convert_all_ = true;
  if (convert_all_) first = 0, last = frame.height - 1;
  int changed_top = frame.height, changed_bottom = -1;
  NoteChangedPieces(frame, std::max(first, 0), std::min(last, frame.height - 1), changed_top, changed_bottom);
  convert_all_ = false;
  if (changed_bottom < 0) return;
  RemakeRaster(frame.palette, changed_top, changed_bottom);
  const std::size_t words = static_cast<std::size_t>(chunk_words_);
  std::fill(changed_chunks_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(changed_top) * words),
            changed_chunks_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(changed_bottom + 1) * words),
            0);
}

void TerminalGraphics::NoteChangedPieces(const pc::FrameView& frame, int first, int last, int& top, int& bottom) {
  // The pieces of each row that differ from the picture the raster shows are copied and noted.
  const std::size_t width = static_cast<std::size_t>(frame.width);
  const std::size_t words = static_cast<std::size_t>(chunk_words_);
  for (int y = first; y <= last; ++y) {
    const std::uint8_t* in = frame.pixels.data() + static_cast<std::size_t>(y) * width;
    std::uint8_t* shown = shown_.data() + static_cast<std::size_t>(y) * width;
    if (!convert_all_ && std::equal(in, in + width, shown)) continue;
    std::uint64_t* chunks = changed_chunks_.data() + static_cast<std::size_t>(y) * words;
    for (int x = 0; x < frame.width; x += kChunkPx) {
      const int end = std::min(frame.width, x + kChunkPx);
      if (!convert_all_ && std::equal(in + x, in + end, shown + x)) continue;
      std::copy(in + x, in + end, shown + x);
      const int chunk = x / kChunkPx;
      chunks[chunk / 64] |= std::uint64_t{1} << (chunk % 64);
    }
    top = std::min(top, y);
    bottom = y;
  }
}

std::uint32_t TerminalGraphics::MeanColour(const Palette& palette, const Block& block) const {
  const std::size_t width = static_cast<std::size_t>(frame_width_);
  std::uint32_t red = 0, green = 0, blue = 0;
  for (int sy = block.y0; sy < block.y1; ++sy) {
    const std::uint8_t* in = shown_.data() + static_cast<std::size_t>(sy) * width;
    for (int sx = block.x0; sx < block.x1; ++sx) {
      const std::uint32_t rgb = palette[in[sx] & 0x0F];
      red += rgb >> 16 & 0xFF, green += rgb >> 8 & 0xFF, blue += rgb & 0xFF;
    }
  }
  const auto count = static_cast<std::uint32_t>((block.x1 - block.x0) * (block.y1 - block.y0));
  return (red / count) << 16 | (green / count) << 8 | blue / count;
}

std::uint32_t TerminalGraphics::RarestColour(const Palette& palette, const Block& block) const {
  const std::size_t width = static_cast<std::size_t>(frame_width_);
  // Most blocks hold one colour: that is found without counting.
  std::uint16_t present = 0;
  for (int sy = block.y0; sy < block.y1; ++sy) {
    const std::uint8_t* in = shown_.data() + static_cast<std::size_t>(sy) * width;
    for (int sx = block.x0; sx < block.x1; ++sx) present = static_cast<std::uint16_t>(present | 1u << (in[sx] & 0x0F));
  }
  auto rarest = static_cast<std::uint8_t>(std::countr_zero(present));
  if ((present & (present - 1)) != 0) {
    std::array<std::uint16_t, 16> count{};
    for (int sy = block.y0; sy < block.y1; ++sy) {
      const std::uint8_t* in = shown_.data() + static_cast<std::size_t>(sy) * width;
      for (int sx = block.x0; sx < block.x1; ++sx) ++count[in[sx] & 0x0F];
    }
    std::uint16_t fewest = 0xFFFF;
    for (std::uint8_t index = 0; index < 16; ++index) {
      if (count[index] != 0 && count[index] < fewest) fewest = count[index], rarest = index;
    }
  }
  return palette[rarest];
}

bool TerminalGraphics::Dithered(const Block& block) const {
  const std::size_t width = static_cast<std::size_t>(frame_width_);
  int pairs = 0, differing = 0;
  for (int sy = block.y0; sy < block.y1; ++sy) {
    const std::uint8_t* in = shown_.data() + static_cast<std::size_t>(sy) * width;
    for (int sx = block.x0; sx < block.x1; ++sx) {
      if (sx + 1 < block.x1) ++pairs, differing += in[sx] != in[sx + 1];
      if (sy + 1 < block.y1) ++pairs, differing += in[sx] != in[sx + width];
    }
  }
  return 2 * differing > pairs;
}

void TerminalGraphics::RemakeRaster(const Palette& palette, int changed_top, int changed_bottom) {
  // The raster's pixels whose blocks hold a changed piece are made again: an image's pixel as
  // the mean of its block; a symbol's as the rarest colour of its block, so that a one-pixel
  // trace or a thin line stays visible instead of averaging away into the background. The
  // cells whose raster pixels then differ are encoded or fitted again.
  const std::size_t words = static_cast<std::size_t>(chunk_words_);
  const auto row_begin = std::upper_bound(block_y1_.begin(), block_y1_.end(), changed_top) - block_y1_.begin();
  std::vector<std::uint64_t> row_chunks(words);
  for (auto y = static_cast<std::size_t>(row_begin); y < block_y0_.size() && block_y0_[y] <= changed_bottom; ++y) {
    std::fill(row_chunks.begin(), row_chunks.end(), 0);
    for (int sy = block_y0_[y]; sy < block_y1_[y]; ++sy) {
      const std::uint64_t* chunks = changed_chunks_.data() + static_cast<std::size_t>(sy) * words;
      for (std::size_t word = 0; word < words; ++word) row_chunks[word] |= chunks[word];
    }
    std::uint8_t* out = rgba_.data() + y * static_cast<std::size_t>(raster_width_) * 4;
    const std::size_t cell_row = y / static_cast<std::size_t>(raster_cell_height_);
    std::size_t x = 0;  // the raster's columns before it are made
    for (std::size_t word = 0; word < words; ++word) {
      for (std::uint64_t bits = row_chunks[word]; bits != 0; bits &= bits - 1) {
        const int from = static_cast<int>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits))) * kChunkPx;
        const auto begin =
            static_cast<std::size_t>(std::upper_bound(block_x1_.begin(), block_x1_.end(), from) - block_x1_.begin());
        for (x = std::max(x, begin); x < block_x0_.size() && block_x0_[x] < from + kChunkPx; ++x) {
          const Block block{block_x0_[x], block_x1_[x], block_y0_[y], block_y1_[y]};
          const std::uint32_t rgb = Image() ? MeanColour(palette, block) : RarestColour(palette, block);
          std::uint8_t* pixel = out + x * 4;
          const std::uint8_t made[4] = {static_cast<std::uint8_t>(rgb >> 16),
                                        static_cast<std::uint8_t>(rgb >> 8),
                                        static_cast<std::uint8_t>(rgb),
                                        0xFF};
          if (std::equal(made, made + 4, pixel)) continue;
          std::copy(made, made + 4, pixel);
          MarkCell(static_cast<int>(x) / raster_cell_width_, static_cast<int>(cell_row));
        }
      }
    }
  }
}

void TerminalGraphics::MarkCell(int column, int row) {
  changed_columns_[static_cast<std::size_t>(row)].Add(column, column);
  changed_cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(layout_.cells.width) +
                 static_cast<std::size_t>(column)] = 1;
}

void TerminalGraphics::UpdateText(const pc::FrameView& frame, const pc::TextRecord& record) {
  text_.Update(frame, record, layout_.cells.width, layout_.cells.height);
  const std::vector<TextCell>& cells = text_.Cells();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i] == text_cells_[i]) continue;
    text_cells_[i] = cells[i];
    const auto width = static_cast<std::size_t>(layout_.cells.width);
    MarkCell(static_cast<int>(i % width), static_cast<int>(i / width));
  }
  // The symbols are fitted to the picture without the text laid out.
  without_text_.assign(frame.pixels.begin(), frame.pixels.end());
  text_.EraseFrom(without_text_, frame.width);
}

#ifdef VOXTANE_HAVE_CHAFA

namespace {

// Block symbols for a colour that libchafa's fit left out of a cell: each as the 8x8 pixels of
// the cell it covers, a bit a pixel, row 0 in the low byte.
struct BlockSymbol {
  char32_t symbol;
  std::uint64_t mask;
};
constexpr std::uint64_t Rows(int first, int last, std::uint8_t bits) {
  std::uint64_t mask = 0;
  for (int row = first; row <= last; ++row) mask |= std::uint64_t{bits} << (8 * row);
  return mask;
}
constexpr BlockSymbol kBlockSymbols[] = {
    {U'\u2598', Rows(0, 3, 0x0F)},
    {U'\u259D', Rows(0, 3, 0xF0)},
    {U'\u2596', Rows(4, 7, 0x0F)},
    {U'\u2597', Rows(4, 7, 0xF0)},
    {U'\u2580', Rows(0, 3, 0xFF)},
    {U'\u2584', Rows(4, 7, 0xFF)},
    {U'\u258C', Rows(0, 7, 0x0F)},
    {U'\u2590', Rows(0, 7, 0xF0)},
    {U'\u2581', Rows(7, 7, 0xFF)},
    {U'\u2582', Rows(6, 7, 0xFF)},
    {U'\u2594', Rows(0, 0, 0xFF)},
    {U'\u258F', Rows(0, 7, 0x01)},
    {U'\u2595', Rows(0, 7, 0x80)},
    {U'\u259A', Rows(0, 3, 0x0F) | Rows(4, 7, 0xF0)},
    {U'\u259E', Rows(0, 3, 0xF0) | Rows(4, 7, 0x0F)},
};
constexpr BlockSymbol kAsciiSymbols[] = {{U'\'', Rows(0, 3, 0xFF)}, {U'.', Rows(4, 7, 0xFF)}};
// A colour covering at most this many of a cell's 64 pixels is one the fit may have dropped.
constexpr int kMinorPixels = 16;

// A cell's commonest colour and the next one, with the pixels of the next (a bit a pixel, as
// BlockSymbol's masks); none for a cell of one colour, or of more than four (libchafa's fit
// of a busy cell stands).
struct TwoColours {
  std::uint32_t major = 0, minor = 0;
  int minor_count = 0;
  std::uint64_t minor_mask = 0;
};
std::optional<TwoColours> CommonestColours(const std::uint8_t* pixels, std::size_t stride) {
  std::array<std::pair<std::uint32_t, int>, 4> colours{};
  std::size_t distinct = 0;
  std::array<std::uint32_t, kSymbolCellPx * kSymbolCellPx> rgb_at{};
  for (int row = 0; row < kSymbolCellPx; ++row) {
    for (int column = 0; column < kSymbolCellPx; ++column) {
      const std::uint8_t* p = pixels + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(column) * 4;
      const std::uint32_t rgb = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
      rgb_at[static_cast<std::size_t>(row * kSymbolCellPx + column)] = rgb;
      std::size_t i = 0;
      while (i < distinct && colours[i].first != rgb) ++i;
      if (i == distinct) {
        if (distinct == colours.size()) return std::nullopt;
        colours[distinct++] = {rgb, 0};
      }
      ++colours[i].second;
    }
  }
  if (distinct < 2) return std::nullopt;
  std::size_t most = 0, next = 1;
  if (colours[next].second > colours[most].second) std::swap(most, next);
  for (std::size_t i = 2; i < distinct; ++i) {
    if (colours[i].second > colours[most].second)
      next = most, most = i;
    else if (colours[i].second > colours[next].second)
      next = i;
  }
  TwoColours two{colours[most].first, colours[next].first, colours[next].second, 0};
  for (std::size_t i = 0; i < rgb_at.size(); ++i)
    if (rgb_at[i] == two.minor) two.minor_mask |= std::uint64_t{1} << i;
  return two;
}

}  // namespace

std::int32_t TerminalGraphics::TerminalColour(std::uint32_t rgb) {
  const auto known = terminal_colours_.find(rgb);
  if (known != terminal_colours_.end()) return known->second;
  // libchafa's own choice for a cell of that colour alone, so that text and symbols beside it
  // meet in the same colour.
  std::array<std::uint8_t, kSymbolCellPx * kSymbolCellPx * 4> cell;
  for (std::size_t i = 0; i < cell.size(); i += 4) {
    cell[i] = static_cast<std::uint8_t>(rgb >> 16), cell[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
    cell[i + 2] = static_cast<std::uint8_t>(rgb), cell[i + 3] = 0xFF;
  }
  ChafaCanvas* band = chafa_->Band(1, 1);
  chafa_canvas_draw_all_pixels(
      band, CHAFA_PIXEL_RGBA8_UNASSOCIATED, cell.data(), kSymbolCellPx, kSymbolCellPx, kSymbolCellPx * 4);
  gint fg = 0, bg = 0;
  chafa_canvas_get_raw_colors_at(band, 0, 0, &fg, &bg);
  const std::int32_t colour = chafa_canvas_get_char_at(band, 0, 0) == ' ' ? bg : fg;
  terminal_colours_.emplace(rgb, colour);
  return colour;
}

void TerminalGraphics::KeepMinorColour(int row, int column, Cell& cell) {
  const std::optional<TwoColours> colours =
      CommonestColours(CellPixels(row, column), static_cast<std::size_t>(raster_width_) * 4);
  if (!colours || colours->minor_count > kMinorPixels) return;
  // A dithered pattern (the bar's checker) is libchafa's to blend.
  const auto x = static_cast<std::size_t>(column * kSymbolCellPx), y = static_cast<std::size_t>(row * kSymbolCellPx);
  const std::size_t last = kSymbolCellPx - 1;
  if (Dithered(Block{block_x0_[x], block_x1_[x + last], block_y0_[y], block_y1_[y + last]})) return;
  const std::int32_t major = TerminalColour(colours->major), minor = TerminalColour(colours->minor);
  if (major == minor) return;
  const auto visible = [&](std::int32_t colour) {
    return (cell.symbol != ' ' && cell.fg == colour) || (cell.symbol != U'\u2588' && cell.bg == colour);
  };
  // libchafa kept the cell's main colour and dropped the other: a dot of the trace, the end of
  // a thin line. The block symbol that best covers where it is shows it.
  if (!visible(major) || visible(minor)) return;
  const std::span<const BlockSymbol> symbols =
      options_.utf8 ? std::span<const BlockSymbol>(kBlockSymbols) : std::span<const BlockSymbol>(kAsciiSymbols);
  const auto misses = [&](const BlockSymbol& symbol) { return std::popcount(symbol.mask ^ colours->minor_mask); };
  const BlockSymbol* best = &symbols.front();
  for (const BlockSymbol& candidate : symbols)
    if (misses(candidate) < misses(*best)) best = &candidate;
  cell = Cell{static_cast<std::uint32_t>(best->symbol), minor, major};
}

const std::uint8_t* TerminalGraphics::CellPixels(int row, int column) const {
  const std::size_t raster_row = static_cast<std::size_t>(raster_width_) * 4;
  return rgba_.data() + static_cast<std::size_t>(row * kSymbolCellPx) * raster_row +
         static_cast<std::size_t>(column * kSymbolCellPx) * 4;
}

const std::string& TerminalGraphics::CellKey(int row, int column) {
  const std::size_t raster_row = static_cast<std::size_t>(raster_width_) * 4;
  const std::size_t cell_row = static_cast<std::size_t>(kSymbolCellPx) * 4;
  key_.clear();
  for (int line = 0; line < kSymbolCellPx; ++line)
    key_.append(reinterpret_cast<const char*>(CellPixels(row, column) + static_cast<std::size_t>(line) * raster_row),
                cell_row);
  return key_;
}

void TerminalGraphics::FitCells(int y,
                                const ChangedRange& columns,
                                std::vector<Cell>& fitted,
                                std::vector<std::uint8_t>& changed) {
  // A cell of text needs no fit, and a cell whose pixels were fitted before takes that fit
  // again (2); the others (1) are fitted by libchafa, a run of neighbours at a time.
  const std::size_t width = static_cast<std::size_t>(layout_.cells.width);
  for (int x = columns.First(); x <= columns.Last(); ++x) {
    const std::size_t at = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
    std::uint8_t& flag = changed_cells_[at];
    changed[static_cast<std::size_t>(x)] = flag;
    if (!flag) continue;
    flag = 0;
    if (text_cells_[at].text) {
      changed[static_cast<std::size_t>(x)] = 2;
      fitted[static_cast<std::size_t>(x)] = TextCellShown(text_cells_[at]);
      continue;
    }
    const auto known = fits_.find(CellKey(y, x));
    if (known != fits_.end()) {
      fitted[static_cast<std::size_t>(x)] = known->second;
      changed[static_cast<std::size_t>(x)] = 2;
    }
  }
  for (int x = columns.First(); x <= columns.Last();) {
    if (changed[static_cast<std::size_t>(x)] != 1) {
      ++x;
      continue;
    }
    int end = x;
    while (end <= columns.Last() && changed[static_cast<std::size_t>(end)] == 1) ++end;
    FitRun(y, x, end, fitted);
    x = end;
  }
}

void TerminalGraphics::FitRun(int y, int first, int end, std::vector<Cell>& fitted) {
  const std::size_t raster_row = static_cast<std::size_t>(raster_width_) * 4;
  ChafaCanvas* band = chafa_->Band(end - first, 1);
  chafa_canvas_draw_all_pixels(band,
                               CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                               CellPixels(y, first),
                               (end - first) * kSymbolCellPx,
                               kSymbolCellPx,
                               static_cast<gint>(raster_row));
  if (fits_.size() > kMaxFits) fits_.clear();
  for (int at = first; at < end; ++at) {
    Cell& cell = fitted[static_cast<std::size_t>(at)];
    cell.symbol = chafa_canvas_get_char_at(band, at - first, 0);
    gint cell_fg = 0, cell_bg = 0;
    chafa_canvas_get_raw_colors_at(band, at - first, 0, &cell_fg, &cell_bg);
    cell.fg = cell_fg;
    cell.bg = cell_bg;
    KeepMinorColour(y, at, cell);
    if (cell.symbol == ' ') cell.fg = kAnyColour;  // a space shows its background only
    fits_.emplace(CellKey(y, at), cell);
  }
}

TerminalGraphics::Cell TerminalGraphics::TextCellShown(const TextCell& text) {
  const std::uint32_t symbol = options_.utf8
                                   ? static_cast<std::uint32_t>(Cp437ToUnicode(text.code))
                                   : static_cast<std::uint32_t>(static_cast<unsigned char>(Cp437ToAscii(text.code)));
  return Cell{symbol,
              TerminalColour(shown_palette_[text.colour & 0x0F]),
              TerminalColour(shown_palette_[text.background & 0x0F])};
}

void TerminalGraphics::AppendCell(std::string& out, int row, int column, const Cell& cell, Pen& pen) const {
  const bool sixteen = !options_.truecolor && options_.sixteen_colours;
  if (row != pen.row || column != pen.column) AppendCursorTo(out, row, column);
  if (cell.fg == kAnyColour && pen.fg != kUnknownColour) {
    if (cell.bg != pen.bg) {
      out += "\x1b[";
      AppendColour(out, cell.bg, true, options_.truecolor, sixteen);
      out += 'm';
      pen.bg = cell.bg;
    }
  } else if (cell.fg != pen.fg || cell.bg != pen.bg) {
    out += "\x1b[";
    AppendColour(out, cell.fg, false, options_.truecolor, sixteen);  // kAnyColour: the default
    out += ';';
    AppendColour(out, cell.bg, true, options_.truecolor, sixteen);
    out += 'm';
    pen.fg = cell.fg;
    pen.bg = cell.bg;
  }
  AppendUtf8(out, static_cast<char32_t>(cell.symbol));
  pen.row = row;
  pen.column = column + 1;
}

#endif

std::string TerminalGraphics::SymbolCells() {
  std::string out;
#ifdef VOXTANE_HAVE_CHAFA
  const std::size_t width = static_cast<std::size_t>(layout_.cells.width);
  Pen pen;  // the first cell written sets both colours
  std::vector<Cell> fitted(width);
  std::vector<std::uint8_t> changed(width);
  for (int y = 0; y < layout_.cells.height; ++y) {
    ChangedRange& columns = changed_columns_[static_cast<std::size_t>(y)];
    if (!columns.Any()) continue;
    FitCells(y, columns, fitted, changed);
    for (int x = columns.First(); x <= columns.Last(); ++x) {
      if (!changed[static_cast<std::size_t>(x)]) continue;
      const Cell& cell = fitted[static_cast<std::size_t>(x)];
      Cell& shown = cells_[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
      if (cell == shown) continue;
      shown = cell;
      AppendCell(out, layout_.cells.y + y, layout_.cells.x + x, cell, pen);
    }
    columns = ChangedRange{};
  }
#endif
  return out;
}

std::string TerminalGraphics::RenderFrame() {
  std::string out;
#ifdef VOXTANE_HAVE_CHAFA
  if (!chafa_->config) return out;
  if (!Image()) return SymbolCells();
  if (mode_ == TerminalGraphicsMode::kSixel) return SixelBands();
  // The whole image goes, when any of it changed.
  if (std::none_of(changed_columns_.begin(), changed_columns_.end(), [](const ChangedRange& row) { return row.Any(); }))
    return out;
  std::fill(changed_columns_.begin(), changed_columns_.end(), ChangedRange{});
  chafa_canvas_draw_all_pixels(
      chafa_->canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba_.data(), raster_width_, raster_height_, raster_width_ * 4);
  AppendCursorTo(out, layout_.cells.y, layout_.cells.x);
  if (mode_ == TerminalGraphicsMode::kKitty) out += kKittyDeleteAll;  // the last frame's image goes
  GString* image = chafa_canvas_print(chafa_->canvas, chafa_->term_info);
  out.append(image->str, image->len);
  g_string_free(image, TRUE);
#endif
  return out;
}

std::string TerminalGraphics::SixelBands() {
  std::string out;
#ifdef VOXTANE_HAVE_CHAFA
  // A sixel image paints over what it covers: each run of cell rows with changed cells is
  // encoded again as an image of the changed columns, placed at its first cell. Its height is
  // kept a multiple of a sixel's six pixels so that its last sixel row does not paint into the
  // row below. Its pixels are the raster's own (no scaling), so it meets its neighbours
  // without a seam.
  const int cells_high = layout_.cells.height, cells_wide = layout_.cells.width;
  const int step = 6 / std::gcd(layout_.cell_height_px, 6);
  for (int top = 0; top < cells_high;) {
    if (!changed_columns_[static_cast<std::size_t>(top)].Any()) {
      ++top;
      continue;
    }
    int bottom = top;
    while (bottom + 1 < cells_high && changed_columns_[static_cast<std::size_t>(bottom + 1)].Any()) ++bottom;
    while ((bottom - top + 1) % step != 0 && bottom < cells_high - 1) ++bottom;
    int first = top;
    while ((bottom - first + 1) % step != 0 && first > 0) --first;
    ChangedRange columns;
    for (int y = first; y <= bottom; ++y) {
      ChangedRange& changed = changed_columns_[static_cast<std::size_t>(y)];
      if (changed.Any()) columns.Add(changed.First(), changed.Last());
      changed = ChangedRange{};
    }
    const int rows = bottom - first + 1, width = columns.Last() - columns.First() + 1;
    ChafaCanvas* canvas = rows == cells_high && width == cells_wide ? chafa_->canvas : chafa_->Band(width, rows);
    const std::size_t offset =
        (static_cast<std::size_t>(first * raster_cell_height_) * static_cast<std::size_t>(raster_width_) +
         static_cast<std::size_t>(columns.First() * raster_cell_width_)) *
        4;
    // libchafa makes a sixel image a whole number of sixels high, scaling the picture into it:
    // a band that could not be made so (one that reaches both ends of the picture) gives it
    // its rows down to that height, and its last few pixel rows are left out.
    const int height = rows * raster_cell_height_ / 6 * 6;
    chafa_canvas_draw_all_pixels(canvas,
                                 CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                 rgba_.data() + offset,
                                 width * raster_cell_width_,
                                 height,
                                 raster_width_ * 4);
    AppendCursorTo(out, layout_.cells.y + first, layout_.cells.x + columns.First());
    GString* image = chafa_canvas_print(canvas, chafa_->term_info);
    out.append(image->str, image->len);
    g_string_free(image, TRUE);
    top = bottom + 1;
  }
#endif
  return out;
}

void TerminalGraphics::Send(std::string bytes) {
  pending_ = std::move(bytes);
  ++frames_written_;
  Flush();
}

bool TerminalGraphics::Flush() {
  while (!pending_.empty()) {
    const ssize_t written = ::write(out_fd_, pending_.data(), pending_.size());
    if (written > 0) {
      bytes_written_ += static_cast<std::uint64_t>(written);
      pending_.erase(0, static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      return false;
    } else {
      pending_.clear();  // the terminal is gone
    }
  }
  return true;
}

void TerminalGraphics::Drain() {
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  while (!Flush()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      // The terminal does not take it: what was cut off is ended so the next bytes are not
      // read as part of an image.
      pending_ = std::string(kCancelSequence);
      Flush();
      pending_.clear();
      return;
    }
    pollfd fd{out_fd_, POLLOUT, 0};
    ::poll(&fd, 1, static_cast<int>(left));
  }
}

void TerminalGraphics::Leave() {
  Drain();
  if (showing_) {
    std::string bytes;
    if (mode_ == TerminalGraphicsMode::kKitty) bytes += kKittyDeleteAll;
    bytes += kClear;
    pending_ = std::move(bytes);
    Drain();
  }
  showing_ = false;
  have_size_ = false;
}

void TerminalGraphics::Poll(pc::ScanCodeInput&, pc::GraphicsAdapter& adapter) {
  if (finished_ || suspended_) return;
  const bool written_out = Flush();
  if (adapter.State() != pc::VideoState::kGraphics) {
    if (showing_) Leave();
    return;
  }
  int first = 0, last = -1;
  if (adapter.TakeChangedRows(first, last)) dirty_.Add(first, last);
  const pc::FrameView frame = adapter.Frame();
  if (frame.width <= 0 || frame.height <= 0) return;
  const bool starting = !showing_;
  showing_ = true;  // from here the terminal host leaves the screen to us
  const auto now = std::chrono::steady_clock::now();
  if (!starting && !pacer_.Due(now)) return;
  if (!written_out) {
    if (dirty_.Any()) ++frames_dropped_;  // still going out: this one is skipped, not queued
    pacer_.Shown(now);
    return;
  }
  const TerminalCellSize size = QuerySize();
  const bool resized = !have_size_ || size.columns != size_.columns || size.rows != size_.rows ||
                       size.cell_width_px != size_.cell_width_px || size.cell_height_px != size_.cell_height_px;
  std::string prefix;
  if (starting || resized || frame.width != frame_width_ || frame.height != frame_height_) {
    Relayout(frame, size);
    prefix = std::string(kHideCursor) + std::string(kClear);
    if (mode_ == TerminalGraphicsMode::kKitty) prefix += kKittyDeleteAll;
  }
  if (!dirty_.Any()) return;
  ConvertFrame(frame, adapter.Text(), dirty_.First(), dirty_.Last());
  std::string bytes = prefix + RenderFrame();
  dirty_.Clear();
  pacer_.Shown(now);
  if (!bytes.empty()) Send(std::move(bytes));
}

std::string TerminalGraphics::RenderForTest(pc::GraphicsAdapter& adapter, const TerminalCellSize& size) {
  const pc::FrameView frame = adapter.Frame();
  Relayout(frame, size);
  ConvertFrame(frame, adapter.Text(), 0, frame.height - 1);
  dirty_.Clear();
  return RenderFrame();
}

void TerminalGraphics::SuspendForChild() {
  if (finished_) return;
  Leave();
  suspended_ = true;
}

void TerminalGraphics::ResumeAfterChild() { suspended_ = false; }

void TerminalGraphics::Finish() {
  if (finished_) return;
  Leave();
  finished_ = true;
}

}  // namespace host
