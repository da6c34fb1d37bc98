#include "platform/host/launch/media_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

// Defined only where media/ is linked in (tests, tools): a weak reference does not pull it in.
extern "C" const host::MediaModule* voxtane_media_module() __attribute__((weak));

namespace host {

namespace {

constexpr const char* kModuleName = "voxtane-media.so";

struct Loaded {
  const MediaModule* module = nullptr;
  std::string reason;
};

Loaded Load() {
  Loaded loaded;
  if (voxtane_media_module) {
    loaded.module = voxtane_media_module();
    return loaded;
  }
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    loaded.reason = "no media module (the program's own path is unknown: " + error.message() + ")";
    return loaded;
  }
  const std::filesystem::path folder = program.parent_path();
  std::string problems;
  // Local binding: the module's libraries stay out of the program's name space. It is never
  // unloaded (SDL and libpulse keep threads and handlers of their own).
  for (const std::filesystem::path& path : {folder / kModuleName, folder / VOXTANE_MEDIA_FROM_PROGRAM / kModuleName}) {
    if (!std::filesystem::exists(path, error)) continue;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = const MediaModule* (*)();
    const auto entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, "voxtane_media_module")) : nullptr;
    const MediaModule* module = entry ? entry() : nullptr;
    if (module && module->interface == kMediaInterface) {
      loaded.module = module;
      return loaded;
    }
    const char* why = handle ? nullptr : ::dlerror();
    if (!problems.empty()) problems += "; ";
    problems += why ? std::string(why) : path.string() + " is from another build";
  }
  if (problems.empty()) problems = std::string(kModuleName) + " is not installed";
  loaded.reason = "no media module (" + problems + ")";
  return loaded;
}

}  // namespace

const MediaModule* LoadMediaModule(std::string* reason) {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (!loaded.module && reason) *reason = loaded.reason;
  return loaded.module;
}

}  // namespace host
