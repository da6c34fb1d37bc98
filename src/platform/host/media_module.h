#pragma once
// The parts of the host that need SDL2, libpulse, libchafa or libdbus (the PulseAudio and SDL
// sinks, the window, the terminal graphics, under media/) are built as a module of their own,
// voxtane-media.so, loaded the first time one of them is opened. Those libraries bring in some
// fifty more, whose loading and initialisers cost about 6 ms of every start; a program that
// renders to a file, or shows only text and plays nowhere, never pays it.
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
#include "platform/host/media/terminal_graphics.h"

namespace host {

// What the module offers: the opening functions of its classes, which do the rest through their
// virtual functions. The program and the module must come from one build: `interface` is
// checked, and changes whenever this table does.
struct MediaModule {
  std::uint32_t interface;
  decltype(&PulseSink::Open) open_pulse_sink;
  decltype(&SdlSink::Open) open_sdl_sink;
  decltype(&SdlWindow::Open) open_window;
  decltype(&TerminalGraphics::Create) create_terminal_graphics;
};
inline constexpr std::uint32_t kMediaInterface = 1;

// The module, loaded on the first call (later calls give the same answer). nullptr when there
// is none or it cannot be loaded, and *reason says why in one line.
const MediaModule* LoadMediaModule(std::string* reason);

}  // namespace host

// The module's one entry point (media/media_module_entry.cpp).
extern "C" const host::MediaModule* voxtane_media_module();
