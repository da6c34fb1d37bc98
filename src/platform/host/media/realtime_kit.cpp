/*
 * Makes one blocking D-Bus call to raise a thread's priority, over a connection opened and closed
 * within the function. PulseSink runs it on a helper thread, so the audio does not wait for the
 * reply. Without D-Bus it just fails with a reason.
 */
#include "platform/host/media/realtime_kit.h"

#ifdef VOXTANE_HAVE_DBUS
#include <dbus/dbus.h>
#endif

namespace host {

#ifdef VOXTANE_HAVE_DBUS

namespace {
constexpr int kAnswerWaitMs = 500;  // the service answers in about a millisecond
}

bool AskRealtimeKitForNice(pid_t thread, int nice, std::string* why) {
  DBusError error;
  dbus_error_init(&error);
  // A connection of our own: the shared one would be libpulse's or SDL's to close.
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (!bus) {
    *why = std::string("no system bus: ") + (error.message ? error.message : "cannot connect");
    dbus_error_free(&error);
    return false;
  }
  // By default libdbus ends the process when such a connection drops; the program must outlive the
  // bus.
  dbus_connection_set_exit_on_disconnect(bus, false);
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.RealtimeKit1",
                                                   "/org/freedesktop/RealtimeKit1",
                                                   "org.freedesktop.RealtimeKit1",
                                                   "MakeThreadHighPriority");
  // libdbus reads the arguments through their addresses, so each needs a variable of exactly the
  // width its type code names.
  dbus_uint64_t id = static_cast<dbus_uint64_t>(thread);
  dbus_int32_t level = nice;
  bool granted = false;
  if (call && dbus_message_append_args(call, DBUS_TYPE_UINT64, &id, DBUS_TYPE_INT32, &level, DBUS_TYPE_INVALID)) {
    // An error reply comes back as null with error set, so a non-null reply means granted.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kAnswerWaitMs, &error);
    if (reply) {
      granted = true;
      dbus_message_unref(reply);
    } else {
      *why = std::string("RealtimeKit: ") + (error.message ? error.message : "no answer");
    }
  } else {
    *why = "RealtimeKit: out of memory";
  }
  if (call) dbus_message_unref(call);
  dbus_error_free(&error);
  // A private connection must be closed before its last reference goes.
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return granted;
}

#else

bool AskRealtimeKitForNice(pid_t, int, std::string* why) {
  *why = "built without D-Bus";
  return false;
}

#endif

}  // namespace host
