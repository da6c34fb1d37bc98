#pragma once
// The parts of the host that need SDL2, libpulse, libchafa, libdbus, libsndfile or libsoxr (the
// PulseAudio and SDL sinks, the window, the terminal graphics, the sound file decoder, under
// media/) are built as a module of their own, voxtane-media.so, loaded the first time one of
// them is opened. Those libraries bring in some sixty more, whose loading and initialisers cost about 6 ms of every
// start; a program that renders to a file, or shows only text and plays nowhere, never pays it.
//
// The module is looked for beside the program (a build folder), then in the installed tree's
// library folder for us (lib/<multiarch>/voxtane, found from the program's own path, so an
// installed tree can be moved as a whole). Test programs and tools that link media/ in have it
// at once.
#include <cstdint>
#include <string>

#include "platform/host/media/pulse_sink.h"
#include "platform/host/media/sdl_sink.h"
#include "platform/host/media/sdl_window.h"
#include "platform/host/media/sound_decoder.h"
#include "platform/host/media/terminal_graphics.h"

namespace host {

// What the module offers: the opening functions of its classes, as the interfaces the program
// uses them through (the program names none of the module's classes, so needs none of their
// type information either). The program and the module must come from one build: `interface`
// is checked, and changes whenever this table does.
struct MediaModule {
  std::uint32_t interface;
  // As PulseSink::Open and SdlSink::Open.
  std::unique_ptr<AudioSink> (*open_pulse_sink)(std::uint32_t rate_hz,
                                                std::uint32_t latency_ms,
                                                AudioSink::Fill fill,
                                                std::string* reason);
  std::unique_ptr<AudioSink> (*open_sdl_sink)(std::uint32_t rate_hz,
                                              std::size_t buffer_frames,
                                              AudioSink::Fill fill,
                                              std::string* reason);
  // As SdlWindow::Open.
  std::unique_ptr<GraphicsPresenter> (*open_window)(std::string title, std::string* reason);
  // As TerminalGraphics::Create; *mode is the protocol it detected or was given.
  std::unique_ptr<GraphicsPresenter> (*create_terminal_graphics)(int tty_fd,
                                                                 const TerminalGraphics::Options& options,
                                                                 std::chrono::milliseconds answer_wait,
                                                                 TerminalGraphicsMode* mode);
  // As DecodeSound.
  DecodedSound (*decode_sound)(int fd, std::uint64_t max_samples, unsigned max_parts);
};
inline constexpr std::uint32_t kMediaInterface = 3;

// The module, loaded on the first call (later calls give the same answer). nullptr when there
// is none or it cannot be loaded, and *reason says why in one line.
const MediaModule* LoadMediaModule(std::string* reason);

}  // namespace host

// The module's one entry point (media/media_module_entry.cpp).
extern "C" const host::MediaModule* voxtane_media_module();
