// Stands in for the desktop's file manager on a private session bus: owns
// org.freedesktop.FileManager1, and records each ShowItems call into the file named by
// QUILLFEN_FAKE_FILE_MANAGER_LOG (one URI a line, then "startup-id <id>"), written to a
// temporary name and renamed so that a reader never sees half. Once it owns the name it
// creates LOG.ready. It answers the call, as a file manager does, and runs until killed.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kInterface[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

std::string g_logPath;

void WriteWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  if (FILE* file = std::fopen(temporary.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    std::rename(temporary.c_str(), path.c_str());
  }
}

void Called(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  GVariantIter* uris = nullptr;
  const gchar* startup = nullptr;
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  std::string record = std::string("method ") + method + "\n";
  const gchar* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) record += std::string(uri) + "\n";
  g_variant_iter_free(uris);
  record += std::string("startup-id ") + startup + "\n";
  // Each call adds to what the earlier ones wrote.
  gchar* before = nullptr;
  if (g_file_get_contents(g_logPath.c_str(), &before, nullptr, nullptr)) {
    record = before + record;
    g_free(before);
  }
  WriteWhole(g_logPath, record);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {Called, nullptr, nullptr, {}};

void Acquired(GDBusConnection*, const gchar*, gpointer) {
  WriteWhole(g_logPath + ".ready", "");
}

void BusAcquired(GDBusConnection* connection, const gchar*, gpointer) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                    info->interfaces[0], &kVTable, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(info);
}

void Lost(GDBusConnection*, const gchar*, gpointer) {
  std::exit(3);
}

}  // namespace

int main() {
  const char* log = std::getenv("QUILLFEN_FAKE_FILE_MANAGER_LOG");
  if (log == nullptr) return 2;
  g_logPath = log;
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                 BusAcquired, Acquired, Lost, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
