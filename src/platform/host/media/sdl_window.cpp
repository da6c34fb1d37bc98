#include "platform/host/media/sdl_window.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/host/write_all.h"
#include "platform/machine/scan_codes.h"

#ifdef VOXTANE_HAVE_SDL2
#include <SDL.h>
#include <dlfcn.h>
#define SDL_VIDEO_DRIVER_X11 1  // for the X display behind the window, see OffersDirectRendering
#include <SDL_syswm.h>
#endif

namespace host {

namespace {

struct SdlKey {
  std::uint8_t scan;
  bool extended;
};

// SDL names keys by their place on a USB keyboard; these are the same places on a PC's.
std::optional<SdlKey> KeyForScancode(int scancode) {
#ifdef VOXTANE_HAVE_SDL2
  using namespace pc;
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
    static constexpr std::uint8_t kLetters[26] = {
        kScanA, kScanB, kScanC, kScanD, kScanE, kScanF, kScanG, kScanH, kScanI, kScanJ, kScanK, kScanL, kScanM,
        kScanN, kScanO, kScanP, kScanQ, kScanR, kScanS, kScanT, kScanU, kScanV, kScanW, kScanX, kScanY, kScanZ};
    return SdlKey{kLetters[scancode - SDL_SCANCODE_A], false};
  }
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0)  // 1..9 then 0, as on the PC's row
    return SdlKey{static_cast<std::uint8_t>(kScan1 + (scancode - SDL_SCANCODE_1)), false};
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
    return SdlKey{FunctionKeyScan(scancode - SDL_SCANCODE_F1 + 1), false};
  switch (scancode) {
    case SDL_SCANCODE_RETURN:
      return SdlKey{kScanEnter, false};
    case SDL_SCANCODE_ESCAPE:
      return SdlKey{kScanEsc, false};
    case SDL_SCANCODE_BACKSPACE:
      return SdlKey{kScanBackspace, false};
    case SDL_SCANCODE_TAB:
      return SdlKey{kScanTab, false};
    case SDL_SCANCODE_SPACE:
      return SdlKey{kScanSpace, false};
    case SDL_SCANCODE_MINUS:
      return SdlKey{kScanMinus, false};
    case SDL_SCANCODE_EQUALS:
      return SdlKey{kScanEquals, false};
    case SDL_SCANCODE_LEFTBRACKET:
      return SdlKey{kScanLeftBracket, false};
    case SDL_SCANCODE_RIGHTBRACKET:
      return SdlKey{kScanRightBracket, false};
    case SDL_SCANCODE_BACKSLASH:
      return SdlKey{kScanBackslash, false};
    case SDL_SCANCODE_SEMICOLON:
      return SdlKey{kScanSemicolon, false};
    case SDL_SCANCODE_APOSTROPHE:
      return SdlKey{kScanQuote, false};
    case SDL_SCANCODE_GRAVE:
      return SdlKey{kScanBackquote, false};
    case SDL_SCANCODE_COMMA:
      return SdlKey{kScanComma, false};
    case SDL_SCANCODE_PERIOD:
      return SdlKey{kScanPeriod, false};
    case SDL_SCANCODE_SLASH:
      return SdlKey{kScanSlash, false};
    case SDL_SCANCODE_CAPSLOCK:
      return SdlKey{kScanCapsLock, false};
    case SDL_SCANCODE_SCROLLLOCK:
      return SdlKey{kScanScrollLock, false};
    case SDL_SCANCODE_NUMLOCKCLEAR:
      return SdlKey{kScanNumLock, false};
    case SDL_SCANCODE_LSHIFT:
      return SdlKey{kScanLeftShift, false};
    case SDL_SCANCODE_RSHIFT:
      return SdlKey{kScanRightShift, false};
    case SDL_SCANCODE_LCTRL:
      return SdlKey{kScanCtrl, false};
    case SDL_SCANCODE_RCTRL:
      return SdlKey{kScanCtrl, true};
    case SDL_SCANCODE_LALT:
      return SdlKey{kScanAlt, false};
    case SDL_SCANCODE_RALT:
      return SdlKey{kScanAlt, true};
    // The grey block sends its codes behind E0h; the keypad sends the same codes without it.
    case SDL_SCANCODE_INSERT:
      return SdlKey{kScanIns, true};
    case SDL_SCANCODE_DELETE:
      return SdlKey{kScanDel, true};
    case SDL_SCANCODE_HOME:
      return SdlKey{kScanHome, true};
    case SDL_SCANCODE_END:
      return SdlKey{kScanEnd, true};
    case SDL_SCANCODE_PAGEUP:
      return SdlKey{kScanPgUp, true};
    case SDL_SCANCODE_PAGEDOWN:
      return SdlKey{kScanPgDn, true};
    case SDL_SCANCODE_UP:
      return SdlKey{kScanUp, true};
    case SDL_SCANCODE_DOWN:
      return SdlKey{kScanDown, true};
    case SDL_SCANCODE_LEFT:
      return SdlKey{kScanLeft, true};
    case SDL_SCANCODE_RIGHT:
      return SdlKey{kScanRight, true};
    case SDL_SCANCODE_KP_ENTER:
      return SdlKey{kScanEnter, true};
    case SDL_SCANCODE_KP_DIVIDE:
      return SdlKey{kScanSlash, true};
    case SDL_SCANCODE_KP_MULTIPLY:
      return SdlKey{kScanKeypadStar, false};
    case SDL_SCANCODE_KP_MINUS:
      return SdlKey{kScanKeypadMinus, false};
    case SDL_SCANCODE_KP_PLUS:
      return SdlKey{kScanKeypadPlus, false};
    case SDL_SCANCODE_KP_7:
      return SdlKey{kScanHome, false};
    case SDL_SCANCODE_KP_8:
      return SdlKey{kScanUp, false};
    case SDL_SCANCODE_KP_9:
      return SdlKey{kScanPgUp, false};
    case SDL_SCANCODE_KP_4:
      return SdlKey{kScanLeft, false};
    case SDL_SCANCODE_KP_5:
      return SdlKey{kScanKeypad5, false};
    case SDL_SCANCODE_KP_6:
      return SdlKey{kScanRight, false};
    case SDL_SCANCODE_KP_1:
      return SdlKey{kScanEnd, false};
    case SDL_SCANCODE_KP_2:
      return SdlKey{kScanDown, false};
    case SDL_SCANCODE_KP_3:
      return SdlKey{kScanPgDn, false};
    case SDL_SCANCODE_KP_0:
      return SdlKey{kScanIns, false};
    case SDL_SCANCODE_KP_PERIOD:
      return SdlKey{kScanDel, false};
    default:
      break;
  }
#else
  (void)scancode;
#endif
  return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> ScanCodesForSdlKey(int scancode, bool down) {
  const std::optional<SdlKey> key = KeyForScancode(scancode);
  if (!key) return {};
  std::vector<std::uint8_t> codes;
  if (key->extended) codes.push_back(pc::kScanExtendedPrefix);
  codes.push_back(down ? key->scan : pc::BreakCode(key->scan));
  return codes;
}

#ifdef VOXTANE_HAVE_SDL2

namespace {

constexpr std::uint8_t kDimLevel = 96;  // of 255: the last frame while the graphics are left
constexpr const char* kLeftTitle = " - graphics left for the DOS shell in the terminal";

// Xlib ends the process when its connection breaks, unless the program's I/O error handler
// does not return. Returning would be no way out either: the call that met the break goes on
// inside SDL, whose X11 code uses what the failed requests return (SDL 2.26 reads the modifier
// map of a focus change through a null pointer). So the handler unwinds through SDL and Xlib
// back to the window's entry point, which gives the window up and never calls SDL's video
// again. Those libraries hold nothing then that matters: Xlib has released its display lock,
// and the connection's objects are abandoned, not freed. The handlers are Xlib's global ones,
// set before SDL opens the display, so a break while the window is being made is caught too.
//
// A request the server refuses (the window destroyed by another client, `xdotool
// windowclose`) would end the process too: Xlib's default error handler, which SDL's own
// chains to, exits with code 1, and the terminal stays raw. Such an error unwinds the same way
// and the window is given up; SDL's temporary handlers around requests that may fail are set
// on top of this one and are not affected.
std::atomic<bool> g_display_lost{false};
struct DisplayGone {};
int ThrowDisplayGone(void*) {
  g_display_lost.store(true, std::memory_order_relaxed);
  throw DisplayGone{};
}
int ThrowRequestRefused(void*, void*) { throw DisplayGone{}; }

// Why the window was given up, for its one line on standard error.
const char* LossReason() {
  return g_display_lost.load(std::memory_order_relaxed) ? "the display went away"
                                                        : "the display refused a request for the window";
}

void CatchDisplayLoss() {
  static void* const xlib = ::dlopen("libX11.so.6", RTLD_NOW);  // kept: SDL opens the same one
  if (!xlib) return;  // no X11 here; SDL will use another video driver or none
  using IoHandler = int (*)(void*);
  using SetIoHandler = IoHandler (*)(IoHandler);
  using ErrorHandler = int (*)(void*, void*);
  using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
  if (auto set_io = reinterpret_cast<SetIoHandler>(::dlsym(xlib, "XSetIOErrorHandler"))) set_io(ThrowDisplayGone);
  if (auto set_error = reinterpret_cast<SetErrorHandler>(::dlsym(xlib, "XSetErrorHandler")))
    set_error(ThrowRequestRefused);
}

// OpenGL draws on the graphics card only where the X server offers direct rendering (DRI).
// Without it (Xvfb, a VNC server, X forwarded over SSH) GL is drawn by the processor or sent
// as protocol, both dearer than SDL's own software renderer, and Mesa's start-up there is
// long and does not survive the server ending meanwhile.
bool OffersDirectRendering(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  void* xlib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!xlib) return true;
  using QueryExtension = int (*)(Display*, const char*, int*, int*, int*);
  auto query = reinterpret_cast<QueryExtension>(::dlsym(xlib, "XQueryExtension"));
  bool direct = !query;
  int opcode = 0, event = 0, error = 0;
  for (const char* name : {"DRI3", "DRI2"})
    if (query && query(info.info.x11.display, name, &opcode, &event, &error)) direct = true;
  ::dlclose(xlib);
  return direct;
}

bool RendersOnTheProcessor(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  constexpr unsigned kGlRenderer = 0x1F01;
  const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
  if (!name) return false;
  const std::string text(reinterpret_cast<const char*>(name));
  return text.find("llvmpipe") != std::string::npos || text.find("softpipe") != std::string::npos ||
         text.find("Software") != std::string::npos;
}

// A display that takes the connection but never answers it (an X server that is stopped, a
// forwarded connection whose far end is gone, a host that drops the packets) would keep SDL's
// start of the video inside Xlib for good: the keys and the termination signals, which the
// foreground takes, would wait behind it. So the server is asked first, on a thread of its own
// that is left behind if no answer comes in time (the process's end takes it).
constexpr auto kDisplayAnswerLimit = std::chrono::seconds(3);

bool XDisplayAnswers(std::chrono::milliseconds limit) {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  const char* display = std::getenv("DISPLAY");
  if ((driver && *driver && std::strcmp(driver, "x11") != 0) || !display || !*display) return true;
  static void* const xcb = ::dlopen("libxcb.so.1", RTLD_NOW);  // kept: Xlib uses the same one
  if (!xcb) return true;  // no X11 here: SDL will take another video driver or none
  using Connect = void* (*)(const char*, int*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
  auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
  if (!connect || !disconnect) return true;
  // A refused or failed connection is an answer too: SDL then says what went wrong.
  struct Answer {
    std::mutex mutex;
    std::condition_variable came;
    bool done = false;  // guarded by mutex
  };
  auto answer = std::make_shared<Answer>();
  std::thread([connect, disconnect, answer] {
    disconnect(connect(nullptr, nullptr));
    const std::lock_guard<std::mutex> lock(answer->mutex);
    answer->done = true;
    answer->came.notify_one();
  }).detach();
  std::unique_lock<std::mutex> lock(answer->mutex);
  return answer->came.wait_for(lock, limit, [&answer] { return answer->done; });
}

// The keypad keys whose meaning Num Lock decides: digits and the point, or the cursor keys.
bool NumLockDecides(int scancode) {
  return (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_0) || scancode == SDL_SCANCODE_KP_PERIOD;
}

bool InvisibleDriver(const char* driver) {
  const std::string name = driver ? driver : "";
  return name.empty() || name == "offscreen" || name == "dummy" || name == "evdev" || name == "KMSDRM";
}

}  // namespace

struct SdlWindow::Sdl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;    // the picture at its own size
  SDL_Texture* prescaled = nullptr;  // the picture scaled by whole factors, for a smooth last step
  int prescaled_width = 0, prescaled_height = 0;
  bool video_started = false;
};

std::unique_ptr<SdlWindow> SdlWindow::Open(std::string title, std::string* reason) {
  if (!DisplayNamed()) {
    *reason = "no display (DISPLAY and WAYLAND_DISPLAY are unset)";
    return nullptr;
  }
  std::unique_ptr<SdlWindow> window(new SdlWindow());
  window->sdl_ = std::make_unique<Sdl>();
  window->title_ = std::move(title);
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // our host handles the termination signals
  if (!XDisplayAnswers(kDisplayAnswerLimit)) {
    *reason = std::string("the display ") + std::getenv("DISPLAY") + " does not answer (waited " +
              std::to_string(kDisplayAnswerLimit.count()) + " s)";
    return nullptr;
  }
  CatchDisplayLoss();
  try {
    if (!window->StartVideo(reason)) return nullptr;
  } catch (const DisplayGone&) {
    window->sdl_.reset();
    *reason = LossReason();
    return nullptr;
  }
  return window;
}

bool SdlWindow::StartVideo(std::string* reason) {
  Sdl& sdl = *sdl_;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *reason = std::string("cannot open the display: ") + SDL_GetError();
    return false;
  }
  sdl.video_started = true;
  if (InvisibleDriver(SDL_GetCurrentVideoDriver())) {
    *reason = std::string("no display SDL can show a window on (its video driver: ") +
              (SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "none") + ")";
    return false;
  }
  sdl.window = SDL_CreateWindow(title_.c_str(),
                                SDL_WINDOWPOS_CENTERED,
                                SDL_WINDOWPOS_CENTERED,
                                640,
                                480,
                                SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (sdl.window) CreateRenderer();
  if (!sdl.renderer) {
    *reason = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  return true;
}

void SdlWindow::CreateRenderer() {
  Sdl& sdl = *sdl_;
  if (OffersDirectRendering(sdl.window))
    sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);  // no vsync: we pace ourselves
  else
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (sdl.renderer && RendersOnTheProcessor(sdl.renderer)) {
    // OpenGL drawn by the processor (Mesa's llvmpipe, as on a display without a graphics card)
    // costs several times what SDL's own software renderer does on the window's frame buffer.
    SDL_DestroyRenderer(sdl.renderer);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    sdl.renderer = nullptr;
  }
  if (!sdl.renderer) sdl.renderer = SDL_CreateRenderer(sdl.window, -1, SDL_RENDERER_SOFTWARE);
  if (!sdl.renderer) return;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");  // sharp pixels at whole factors
  SDL_DisplayMode mode{};
  const int display = SDL_GetWindowDisplayIndex(sdl.window);
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
    pacer_.SetInterval(std::chrono::microseconds(1000000 / mode.refresh_rate));
}

SdlWindow::~SdlWindow() { Finish(); }

void SdlWindow::GiveUp(const char* why) {
  // Nothing of SDL's video is touched again: the connection behind it is gone.
  sdl_.reset();
  finished_ = true;
  std::string line = std::string(program_invocation_short_name) + ": " + why + "; playing on without the window\n";
  WriteAll(2, line);
}

void SdlWindow::HandleEvents(pc::ScanCodeInput& keyboard) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const int code = event.key.keysym.scancode;
        const bool down = event.type == SDL_KEYDOWN;
        const std::vector<std::uint8_t> codes = ScanCodesForSdlKey(code, down);
        if (codes.empty()) break;
        if (code == SDL_SCANCODE_NUMLOCKCLEAR && down && !event.key.repeat) pc_num_lock_ = !pc_num_lock_;
        // The desktop's Num Lock, on before the window opened or changed in another window, is
        // the one the user sees: the PC's follows it, as a press of its Num Lock key would.
        if (down && NumLockDecides(code) && ((event.key.keysym.mod & KMOD_NUM) != 0) != pc_num_lock_) {
          for (const bool press : {true, false})
            keyboard.Type(ScanCodesForSdlKey(SDL_SCANCODE_NUMLOCKCLEAR, press));
          pc_num_lock_ = !pc_num_lock_;
        }
        if (held_.size() < SDL_NUM_SCANCODES) held_.resize(SDL_NUM_SCANCODES);
        held_[static_cast<std::size_t>(code)] = down;
        keyboard.Type(codes);  // a held key's repeats are make codes again, as a PC's
        break;
      }
      case SDL_RENDER_TARGETS_RESET:  // the scaled copy's pixels are gone
        prescale_dirty_.All(height_);
        repaint_ = true;
        break;
      case SDL_QUIT:
        keyboard.Type(pc::ScanCodesForKeyStroke({pc::kScanEsc, false, false, false, false}));
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          // Closing the window is Esc; SDL_QUIT follows only for the last window, so take it here.
          keyboard.Type(pc::ScanCodesForKeyStroke({pc::kScanEsc, false, false, false, false}));
          SDL_FlushEvent(SDL_QUIT);
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          // Keys let go of elsewhere would stay down on the PC.
          for (std::size_t code = 0; code < held_.size(); ++code) {
            if (!held_[code]) continue;
            held_[code] = false;
            keyboard.Type(ScanCodesForSdlKey(static_cast<int>(code), false));
          }
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          repaint_ = true;
        }
        break;
      default:
        break;
    }
  }
}

void SdlWindow::Show(const pc::FrameView& frame) {
  Sdl& sdl = *sdl_;
  if (sdl.texture && frame.width == width_ && frame.height == height_) return;
  if (sdl.texture) SDL_DestroyTexture(sdl.texture);
  sdl.texture =
      SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, frame.width, frame.height);
  SDL_SetTextureScaleMode(sdl.texture, SDL_ScaleModeNearest);
  width_ = frame.width;
  height_ = frame.height;
  dirty_.All(height_);
  prescale_dirty_.All(height_);
  // The window opens at the largest whole multiple of the picture that fits the desktop.
  int display_width = 0, display_height = 0;
  DisplaySize(frame, display_width, display_height);
  int factor = 1;
  SDL_Rect bounds{};
  const int display = SDL_GetWindowDisplayIndex(sdl.window);
  if (display >= 0 && SDL_GetDisplayUsableBounds(display, &bounds) == 0) {
    while ((factor + 1) * display_width <= bounds.w * 9 / 10 && (factor + 1) * display_height <= bounds.h * 9 / 10)
      ++factor;
  }
  if (!shown_) {
    SDL_SetWindowSize(sdl.window, display_width * factor, display_height * factor);
    SDL_SetWindowPosition(sdl.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    SDL_SetWindowMinimumSize(sdl.window, display_width / 4, display_height / 4);
    SDL_ShowWindow(sdl.window);
    shown_ = true;
  }
}

void SdlWindow::Upload(const pc::FrameView& frame, int first, int last) {
  if (!sdl_->texture) return;
  first = std::max(first, 0);
  last = std::min(last, frame.height - 1);
  if (first > last ||
      frame.pixels.size() < static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height))
    return;
  SDL_Rect rows{0, first, frame.width, last - first + 1};
  void* target = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(sdl_->texture, &rows, &target, &pitch) != 0) return;
  for (int y = first; y <= last; ++y) {
    auto* out = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(target) + (y - first) * pitch);
    const std::uint8_t* in = frame.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width);
    for (int x = 0; x < frame.width; ++x) out[x] = 0xFF000000u | frame.palette[in[x] & 0x0F];
  }
  SDL_UnlockTexture(sdl_->texture);
  prescale_dirty_.Add(first, last);
}

SDL_Texture* SdlWindow::SharpTexture(const Placement& place) {
  Sdl& sdl = *sdl_;
  const SharpScale scale = SharpScaleFor(width_, height_, place);
  if (!scale.smooth) return sdl.texture;  // a whole multiple: each pixel a block, nothing to blend
  const int width = width_ * scale.x, height = height_ * scale.y;
  if (!sdl.prescaled || width != sdl.prescaled_width || height != sdl.prescaled_height) {
    if (sdl.prescaled) SDL_DestroyTexture(sdl.prescaled);
    sdl.prescaled = SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height);
    sdl.prescaled_width = width;
    sdl.prescaled_height = height;
    if (!sdl.prescaled) return sdl.texture;  // no render targets here: the pixels as they are
    SDL_SetTextureScaleMode(sdl.prescaled, SDL_ScaleModeLinear);
    prescale_dirty_.All(height_);
  }
  if (prescale_dirty_.Any()) {
    // Only the rows that changed are scaled again; the copy keeps the rest.
    const int first = prescale_dirty_.First(), rows = prescale_dirty_.Last() - first + 1;
    const SDL_Rect from{0, first, width_, rows};
    const SDL_Rect to{0, first * scale.y, width, rows * scale.y};
    SDL_SetTextureColorMod(sdl.texture, 255, 255, 255);
    SDL_SetRenderTarget(sdl.renderer, sdl.prescaled);
    SDL_RenderCopy(sdl.renderer, sdl.texture, &from, &to);
    SDL_SetRenderTarget(sdl.renderer, nullptr);
    prescale_dirty_.Clear();
  }
  return sdl.prescaled;
}

void SdlWindow::Present() {
  Sdl& sdl = *sdl_;
  int output_width = 0, output_height = 0;
  SDL_GetRendererOutputSize(sdl.renderer, &output_width, &output_height);
  int display_width = width_, display_height = height_;
  if (width_ > 0) {
    pc::FrameView shape;
    shape.width = width_;
    shape.height = height_;
    shape.display_aspect = aspect_;
    DisplaySize(shape, display_width, display_height);
  }
  const Placement place = FitWholeScale(display_width, display_height, output_width, output_height);
  SDL_Texture* const shown = sdl.texture ? SharpTexture(place) : nullptr;
  SDL_SetRenderDrawColor(sdl.renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl.renderer);
  if (shown) {
    const std::uint8_t level = dimmed_ ? kDimLevel : 255;
    SDL_SetTextureColorMod(shown, level, level, level);
    const SDL_Rect target{place.x, place.y, place.width, place.height};
    SDL_RenderCopy(sdl.renderer, shown, nullptr, &target);
  }
  SDL_RenderPresent(sdl.renderer);
  ++frames_presented_;
}

void SdlWindow::Poll(pc::ScanCodeInput& keyboard, pc::GraphicsAdapter& adapter) {
  if (finished_ || !sdl_) return;
  try {
    Refresh(keyboard, adapter);
  } catch (const DisplayGone&) {
    GiveUp(LossReason());
  }
}

void SdlWindow::Refresh(pc::ScanCodeInput& keyboard, pc::GraphicsAdapter& adapter) {
  HandleEvents(keyboard);

  const bool text = adapter.State() == pc::VideoState::kText;
  if (text != dimmed_ && shown_) {
    dimmed_ = text;
    SDL_SetWindowTitle(sdl_->window, dimmed_ ? (title_ + kLeftTitle).c_str() : title_.c_str());
    repaint_ = true;
  }
  int first = 0, last = -1;
  if (!text && adapter.TakeChangedRows(first, last)) dirty_.Add(first, last);
  const auto now = std::chrono::steady_clock::now();
  if ((!dirty_.Any() && !repaint_) || !pacer_.Due(now)) return;
  if (dirty_.Any() && !text) {
    const pc::FrameView frame = adapter.Frame();
    aspect_ = frame.display_aspect;
    Show(frame);
    Upload(frame, dirty_.First(), dirty_.Last());
    dirty_.Clear();
  }
  if (!shown_) {
    repaint_ = false;
    return;
  }
  Present();
  repaint_ = false;
  pacer_.Shown(now);
}

void SdlWindow::SuspendForChild() {
  // The shell holds the foreground: no poll comes until it ends, so the window says it now.
  if (finished_ || !sdl_ || !shown_) return;
  dimmed_ = true;
  try {
    SDL_SetWindowTitle(sdl_->window, (title_ + kLeftTitle).c_str());
    Present();
  } catch (const DisplayGone&) {
    GiveUp(LossReason());
  }
}

void SdlWindow::Finish() {
  if (finished_) return;
  finished_ = true;
  if (!sdl_) return;
  try {
    if (sdl_->prescaled) SDL_DestroyTexture(sdl_->prescaled);
    if (sdl_->texture) SDL_DestroyTexture(sdl_->texture);
    if (sdl_->renderer) SDL_DestroyRenderer(sdl_->renderer);
    if (sdl_->window) SDL_DestroyWindow(sdl_->window);
    if (sdl_->video_started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  } catch (const DisplayGone&) {
    // The window went with the display; nothing is left to close.
  }
  sdl_.reset();
}

#else  // without SDL there is never a window

struct SdlWindow::Sdl {};

std::unique_ptr<SdlWindow> SdlWindow::Open(std::string, std::string* reason) {
  *reason = "built without SDL2";
  return nullptr;
}
SdlWindow::~SdlWindow() = default;
void SdlWindow::Poll(pc::ScanCodeInput&, pc::GraphicsAdapter&) {}
void SdlWindow::SuspendForChild() {}
void SdlWindow::Finish() {}

#endif

}  // namespace host
