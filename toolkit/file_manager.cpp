// The desktop's file manager, asked over the session bus with the freedesktop call
// org.freedesktop.FileManager1.ShowItems: the file shown selected in its folder.
#include <gio/gio.h>

#include <memory>
#include <utility>

#include "toolkit/services.h"

namespace quillfen {
namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kObject = "/org/freedesktop/FileManager1";
// A file manager that the bus starts for the call may take a while to come up; past
// this the call counts as unanswered.
constexpr int kCallTimeoutMs = 15000;

struct Request {
  std::string Uri;
  std::function<void(bool)> Done;
};

void Finish(Request* request, GDBusConnection* connection, bool shown) {
  std::unique_ptr<Request> owned(request);
  if (connection != nullptr) {
    // A connection of our own, not the shared one of the process: closing it ends
    // nothing else, and a bus that goes away never takes the program with it.
    g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
    g_object_unref(connection);
  }
  if (owned->Done) owned->Done(shown);
}

void Answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* connection = G_DBUS_CONNECTION(source);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(connection, result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) g_error_free(error);
  Finish(static_cast<Request*>(data), connection, reply != nullptr);
}

void Connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  if (connection == nullptr) {
    g_error_free(error);
    Finish(request, nullptr, false);
    return;
  }
  const gchar* uris[] = {request->Uri.c_str(), nullptr};
  // The bus may start a file manager that is installed but not running.
  g_dbus_connection_call(connection, kName, kObject, kName, "ShowItems",
                         g_variant_new("(^ass)", uris, ""), G_VARIANT_TYPE("()"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, Answered, request);
}

}  // namespace

void ShowInFileManager(const std::string& path, std::function<void(bool shown)> done) {
  auto request = std::make_unique<Request>();
  request->Done = std::move(done);
  // A file URI carries the path's own bytes, also a name that is not UTF-8.
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  gchar* address = uri != nullptr
                       ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                       : nullptr;
  if (uri == nullptr || address == nullptr) {
    g_clear_error(&error);
    g_free(uri);
    // Told from the event loop, as an answer from the bus would be.
    g_idle_add(
        [](gpointer data) -> gboolean {
          Finish(static_cast<Request*>(data), nullptr, false);
          return G_SOURCE_REMOVE;
        },
        request.release());
    return;
  }
  request->Uri = uri;
  g_free(uri);
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, Connected, request.release());
  g_free(address);
}

}  // namespace quillfen
