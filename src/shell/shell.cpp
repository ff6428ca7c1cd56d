#include "shell/shell.hpp"

#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <cstring>

#include "assets/asset_table.hpp"
#include "assets/serve.hpp"
#include "commands/dispatcher.hpp"
#include "commands/plugins.hpp"
#include "commands/request.hpp"
#include "config/app_config.hpp"
#include "core/log.hpp"
#include "core/start_trace.hpp"
#include "files/dialogs.hpp"
#include "nav_guard/nav_guard.hpp"
#include "path_guard/path_guard.hpp"
#include "shell/app_icon.hpp"
#include "shell/arguments.hpp"
#include "shell/reply_stream.hpp"
#include "pictures/natt.hpp"
#include "platform/gtk_lifecycle.hpp"
#include "platform/gtk_secret_key_store.hpp"
#include "store/states.hpp"

// The command channel on the app scheme:
//
//   POST nuvel://localhost/__ipc/<command>
//   x-nuvel-invoke-key: <per-launch key>      required; compared in constant time
//   Origin: nuvel://localhost                  required; the app's own page only
//   content-type: application/json            body: the arguments object (empty body = {})
//              or application/octet-stream    body: the raw bytes of a raw-body command
//   x-nuvel-*                                  the command's own request headers
//
// Answers: 200 application/json (the result), 200 application/octet-stream (raw bytes),
// 400 application/json (the error text as a JSON string), 404 (unknown command, JSON string naming
// it), 403 (refused before dispatch), 405 (not POST). Nothing is cached.

namespace nuvel::shell {

namespace {

// How long the first showing of the window waits for the store to open (see show_main_window).
constexpr int SHOW_WAIT_MS = 500;
constexpr const char* IPC_PREFIX = "/__ipc/";
constexpr const char* PLUGIN_PREFIX = "/__plugin/";
constexpr const char* APP_ORIGIN = "nuvel://localhost";

struct Reply {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

void finish(WebKitURISchemeRequest* request, Reply reply) {
  auto* heap = new std::vector<std::uint8_t>(std::move(reply.body));
  GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                             [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                             heap);
  GInputStream* stream = reply_stream_new(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, guint(reply.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Explicit headers replace the ones WebKit derives, so the page would not see the content type.
  if (!reply.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", reply.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Reply json_reply(int status, std::string text) {
  Reply r;
  r.status = status;
  r.content_type = "application/json";
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body.assign(text.begin(), text.end());
  return r;
}

Reply error_reply(int status, const std::string& message) {
  return json_reply(status, nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Finishes a scheme request on the main thread, whichever thread the answer comes from.
void finish_on_main(WebKitURISchemeRequest* request, Reply reply) {
  struct Job {
    WebKitURISchemeRequest* request;
    Reply reply;
  };
  auto* job = new Job{request, std::move(reply)};
  g_object_ref(request);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        finish(j->request, std::move(j->reply));
        return G_SOURCE_REMOVE;
      },
      job,
      [](gpointer data) {
        auto* j = static_cast<Job*>(data);
        g_object_unref(j->request);
        delete j;
      });
}

class SchemeResponder : public commands::Responder {
 public:
  SchemeResponder(WebKitURISchemeRequest* request, std::string command)
      : request_(request), command_(std::move(command)) {
    g_object_ref(request_);
  }
  ~SchemeResponder() override {
    // A call dropped without an answer still gets one, so the page's promise never hangs.
    if (!answered_.test_and_set()) finish_on_main(request_, error_reply(500, "the call ended without an answer"));
    g_object_unref(request_);
  }
  // Answers with a status of the channel itself (an unknown command, a refusal) instead of a result.
  void refuse(int status, const std::string& message) {
    if (answered_.test_and_set()) return;
    finish_on_main(request_, error_reply(status, message));
  }
  void respond(commands::Answer a) override {
    if (answered_.test_and_set()) return;
    // Set against the arrival mark, this is the command's own time; what the page waits beyond it
    // is the channel's.
    if (start_trace::enabled()) {
      start_trace::mark("command answered: " + command_ + " (" +
                        std::to_string(a.kind == commands::Answer::Kind::Bytes ? a.bytes.size() : a.text.size()) +
                        " bytes)");
    }
    Reply r;
    switch (a.kind) {
      case commands::Answer::Kind::Json: r = json_reply(200, std::move(a.text)); break;
      case commands::Answer::Kind::Bytes:
        r.status = 200;
        r.content_type = "application/octet-stream";
        r.headers.emplace_back("Cache-Control", "no-store");
        r.body = std::move(a.bytes);
        break;
      case commands::Answer::Kind::Error: r = error_reply(400, a.text); break;
    }
    finish_on_main(request_, std::move(r));
  }

 private:
  WebKitURISchemeRequest* request_;
  std::string command_;
  std::atomic_flag answered_ = ATOMIC_FLAG_INIT;
};

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  std::uint8_t buf[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), buf, buf + n);
  }
  g_object_unref(stream);
  return body;
}

std::string random_key() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  return hex;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The session bus must be reachable for WebKit's bus proxy; otherwise WebKit aborts the whole
// program when it tries the sandbox. No address means no proxy, so nothing to reach.
bool session_bus_reachable(const std::string& address) {
  if (address.empty()) return true;
  GDBusConnection* connection =
      g_dbus_connection_new_for_address_sync(address.c_str(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, nullptr);
  if (!connection) return false;
  g_object_unref(connection);
  return true;
}

// In a fresh session the accessibility bridge's first question to the session bus starts the
// accessibility bus, and GTK's start waits for it. Asked from a thread as the program starts, the bus
// comes up while GDK opens the display and probes GL. Nothing is asked when the bridge is turned
// off, and the address is read here, on the main thread, before GTK may change the environment.
std::thread warm_accessibility_bus(GCancellable* cancel) {
  const char* bridge_off = g_getenv("NO_AT_BRIDGE");
  const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if ((bridge_off && std::strcmp(bridge_off, "1") == 0) || !bus) return {};
  return std::thread([address = std::string(bus), cancel] {
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel, nullptr);
    if (!connection) return;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, cancel, nullptr);
    if (reply) g_variant_unref(reply);
    start_trace::mark("accessibility bus asked");
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  });
}

// Whether the web content sandbox can run here: bubblewrap works and the session bus answers. Both
// are asked on a thread of their own while GTK starts, so the thread is given the program and the
// environment instead of reading them while the main thread may change them.
std::future<bool> probe_sandbox() {
  gchar* bwrap = g_find_program_in_path("bwrap");
  if (!bwrap) return std::async(std::launch::deferred, [] { return false; });
  gchar** envp = g_get_environ();
  const gchar* bus = g_environ_getenv(envp, "DBUS_SESSION_BUS_ADDRESS");
  return std::async(std::launch::async, [bwrap, envp, bus = std::string(bus ? bus : "")] {
    const gchar* argv[] = {bwrap, "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "/bin/true", nullptr};
    gint status = -1;
    gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), envp,
                                GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                                nullptr, nullptr, &status, nullptr);
    g_free(bwrap);
    g_strfreev(envp);
    return ran && g_spawn_check_wait_status(status, nullptr) && session_bus_reachable(bus);
  });
}

// One local page and no navigation, so no page cache (see build_window) and a small resource cache:
// enough that a page's pictures come back without a second decode, bounded at tens of megabytes.
// Past half the limit the web process drops its caches and returns freed heap at each check; past
// two thirds it also frees what the script engine holds. The engine's own collections leave most of
// what each page left behind in place (a hundred megabytes over a few hundred page switches, as
// much again over minutes of typing), so the second line sits a little above what a large
// workspace needs at work, not far above it.
WebKitWebContext* make_web_context(WebKitWebsiteDataManager* data) {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 420);  // MB
  // The strict threshold first: a conservative one at or above the current strict one is refused.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.66);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 10);  // seconds
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

}  // namespace

Shell::Shell(ShellOptions options) : options_(std::move(options)), invoke_key_(random_key()) {
  natt_pool_ = std::make_unique<WorkerPool>(4, 64, "nuvel-natt");
}

Shell::~Shell() {
  if (early_work_.joinable()) early_work_.join();
  if (accessibility_cancel_) g_cancellable_cancel(accessibility_cancel_);
  if (accessibility_warm_.joinable()) accessibility_warm_.join();
  g_clear_object(&accessibility_cancel_);
  if (app_) g_object_unref(app_);
}

void Shell::before_commands(std::function<void()> work, std::function<void()> then) {
  held_ = true;
  early_work_fn_ = std::move(work);
  after_early_work_ = std::move(then);
}

void Shell::start_early_work() {
  if (!early_work_fn_) return;
  early_work_ = std::thread([this, work = std::exchange(early_work_fn_, nullptr)] {
    work();
    early_done_ = true;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          static_cast<Shell*>(data)->release_held();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  });
}

void Shell::release_held() {
  // `then` may need the window: before the setup hook has run, the hook's end releases instead.
  if (!held_ || !setup_done_ || !early_done_) return;
  if (early_work_.joinable()) early_work_.join();
  if (after_early_work_) std::exchange(after_early_work_, nullptr)();
  held_ = false;
  start_trace::mark("commands open");
  // In arrival order; a request finished here may not add to the queue, which is closed now.
  for (auto& request : std::exchange(held_requests_, {})) request();
}

void Shell::hold_or_run(std::function<void()> request) {
  if (held_) held_requests_.push_back(std::move(request));
  else request();
}

void Shell::emit(std::string_view event, const nlohmann::json& payload) {
  std::string script = "window.__nuvelEmit && window.__nuvelEmit(" +
                       nlohmann::json(std::string(event)).dump() + ", " +
                       payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  struct Job {
    Shell* shell;
    std::string script;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        if (j->shell->view_) {
          webkit_web_view_evaluate_javascript(j->shell->view_, j->script.c_str(), gssize(j->script.size()), nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      new Job{this, std::move(script)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

void Shell::exit(int status) {
  exit_status_ = status;
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
  g_application_quit(G_APPLICATION(app_));
}

void Shell::show_main_window() {
  if (!window_) return;
  // The first frame is drawn in the chosen theme, which is followed once the store's folder is
  // known: a window shown before the store opened would flash the default colours. Opening the
  // store can wait on the person (a keyring prompt), though, and the window never does.
  for (int waited = 0; !early_done_ && early_work_.joinable() && waited < SHOW_WAIT_MS; waited += 5) g_usleep(5000);
  if (early_done_ && early_work_.joinable()) early_work_.join();
  release_held();
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void Shell::hide_main_window() {
  if (window_) gtk_widget_hide(window_);
}

int Shell::run(int argc, char** argv) {
  const auto& cfg = config::app();
  // Only the release identity is single-instance; a test build relies on the store's instance lock.
  GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
  if (options_.stage != "release") flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
  app_ = gtk_application_new(cfg.identifier.c_str(), flags);
  g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(app_, "open", G_CALLBACK(on_open), this);
  // GApplication gets the program name and the files to open, never an option to refuse.
  std::vector<std::string> words = application_arguments(argc, argv);
  std::vector<char*> args;
  for (auto& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  sandbox_probe_ = probe_sandbox();
  accessibility_cancel_ = g_cancellable_new();
  accessibility_warm_ = warm_accessibility_bus(accessibility_cancel_);
  start_trace::mark("application made");
  if (start_trace::enabled()) {
    // GTK's own start-up (the display, its GL probe, the accessibility bridge) runs in the startup
    // signal's class handler, after the application is registered on the bus.
    g_signal_connect(app_, "notify::is-registered",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { start_trace::mark("application registered"); }),
                     nullptr);
  }
  int status = g_application_run(G_APPLICATION(app_), int(args.size()) - 1, args.data());
  if (early_work_.joinable()) {
    // A keyring prompt holds the early work for as long as the person leaves it open, and nothing
    // is open yet that a quit must close: the quit does not wait for the prompt.
    if (!early_done_ && platform::keyring_call_running()) {
      std::fflush(nullptr);
      std::_Exit(exit_status_ ? exit_status_ : status);
    }
    early_work_.join();
  }
  g_cancellable_cancel(accessibility_cancel_);
  if (accessibility_warm_.joinable()) accessibility_warm_.join();
  g_clear_object(&accessibility_cancel_);
  return exit_status_ ? exit_status_ : status;
}

void Shell::on_startup(GApplication*, gpointer self) {
  auto* s = static_cast<Shell*>(self);
  g_application_hold(G_APPLICATION(s->app_));  // the app lives until an exit is requested, not until a window closes
  start_trace::mark("application startup");
  // The early work reads the environment: it starts once GTK's start-up and the sandbox's display
  // name have changed it, never while they do.
  s->wayland_for_sandbox_ = gtk_lifecycle::name_wayland_display_for_sandbox();
  s->start_early_work();
  s->build_window();
  start_trace::mark("window built");
  if (s->on_setup) s->on_setup();
  s->setup_done_ = true;
  start_trace::mark("setup done");
  s->release_held();
}

void Shell::on_activate(GApplication*, gpointer self) {
  auto* s = static_cast<Shell*>(self);
  // The first activation shows the window; a later one (a second launch of the release build) brings
  // it forward and, during a save-on-quit, cancels the quit.
  bool first = !s->activated_;
  s->activated_ = true;
  if (first) {
    s->show_main_window();
    start_trace::mark("window shown");
  } else if (s->on_reactivated) {
    s->on_reactivated();
    s->show_main_window();
  }
}

void Shell::on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer self) {
  auto* s = static_cast<Shell*>(self);
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    if (uri) urls.emplace_back(uri);
    g_free(uri);
  }
  if (!s->activated_) {
    s->activated_ = true;
    s->show_main_window();
  }
  // Grants the paths, queues them as one batch and tells the page; non-file addresses are dropped,
  // and an event that leaves no path changes nothing, not even a save-on-quit under way.
  bool any = false;
  for (const auto& url : urls) any = any || files::opened_url_to_path(url).has_value();
  if (!any) return;
  files::accept_opened_files(*s, urls);
  if (s->on_reactivated) s->on_reactivated();
}

void Shell::build_window() {
  const auto& cfg = config::app();
  WebKitWebsiteDataManager* data =
      options_.webview_data_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", options_.webview_data_dir.c_str(),
                                            "base-cache-directory", options_.webview_cache_dir.c_str(), nullptr);
  start_trace::mark("website data manager made");
  context_ = make_web_context(data);
  g_object_unref(data);
  start_trace::mark("web context made");

  bool sandbox_runs = sandbox_probe_.valid() && sandbox_probe_.get();
  if (!wayland_for_sandbox_) {
    log::line("[nuvel] the web content sandbox cannot reach the Wayland display; running without it");
  } else if (sandbox_runs) {
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
  } else {
    log::line("[nuvel] the web content sandbox is not available on this system; running without it");
  }
  start_trace::mark("sandbox decided");

  if (start_trace::enabled()) {
    g_signal_connect(context_, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext*, gpointer) { start_trace::mark("web process starting"); }), nullptr);
  }
  webkit_web_context_register_uri_scheme(context_, "nuvel", on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, "natt", on_natt_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (const char* scheme : {"nuvel", "natt"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  // The identity and cloud globals and the invoke key reach the top frame only, before any page script runs.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The cloud's address and key travel the same way, so the page and the policy read one setting.
  const nlohmann::json cloud = {{"url", cfg.cloud_url}, {"key", cfg.cloud_key}};
  std::string script = "window.__NUVEL_IDENTITY__ = \"" + options_.stage + "\";" +
                       "window.__NUVEL_CLOUD__ = Object.freeze(" + cloud.dump() + ");" +
                       "Object.defineProperty(window, '__NUVEL_IPC__', {value: Object.freeze({key: '" + invoke_key_ +
                       "'}), enumerable: false, configurable: false, writable: false});";
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  sodium_memzero(script.data(), script.size());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                       "is-controlled-by-automation", gboolean(options_.automation), nullptr));
  g_object_unref(content);
  start_trace::mark("web view made");
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, options_.stage != "release");
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // Under the debug switch the page's console joins the program's output, so a run's log tells its whole story.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("NUVEL_DEBUG") != nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  if (start_trace::enabled()) {
    void (*traced)(WebKitWebView*, WebKitLoadEvent, gpointer) = [](WebKitWebView*, WebKitLoadEvent event, gpointer) {
      static const char* NAMES[] = {"started", "redirected", "committed", "finished"};
      start_trace::mark(std::string("page load ") + NAMES[event]);
    };
    g_signal_connect(view_, "load-changed", G_CALLBACK(traced), nullptr);
  }
  // The web process starts with the first load: ask for the page before the window is made.
  webkit_web_view_load_uri(view_, "nuvel://localhost/");
  start_trace::mark("page requested");

  window_ = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window_), cfg.window.title.c_str());
  // The installed icon theme's icon wins where the desktop has one; ours is there either way.
  GList* icons = app_icon_list({16, 32, 48, 64, 128, 256});
  gtk_window_set_default_icon_list(icons);
  gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
  g_list_free_full(icons, g_object_unref);
  gtk_window_set_default_size(GTK_WINDOW(window_), cfg.window.width, cfg.window.height);
  GdkGeometry geometry{};
  geometry.min_width = cfg.window.min_width;
  geometry.min_height = cfg.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_widget_set_name(window_, cfg.window.label.c_str());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  gtk_widget_show(GTK_WIDGET(view_));
}

gboolean Shell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* s = static_cast<Shell*>(self);
  bool close = s->on_close_requested ? s->on_close_requested() : true;
  if (close) {
    s->exit(0);
  }
  return TRUE;  // the shell destroys the window itself when it exits
}

gboolean Shell::on_focus(GtkWidget*, GdkEventFocus* event, gpointer self) {
  auto* s = static_cast<Shell*>(self);
  if (s->on_focus_changed) s->on_focus_changed(event->in != 0);
  return FALSE;
}

void Shell::on_view_close(WebKitWebView*, gpointer self) { static_cast<Shell*>(self)->exit(0); }

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  start_trace::mark("automation started");
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config::app().product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* Shell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* s = static_cast<Shell*>(self);
  start_trace::mark("automation's web view asked");
  s->show_main_window();
  return s->view_;
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);  // the app has one window; links open through the opener command
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (nav_guard::on_navigation(uri ? uri : "")) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

bool Shell::from_app_page(WebKitURISchemeRequest* request) const {
  if (webkit_uri_scheme_request_get_web_view(request) != view_) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return false;
  // WebKit sends no Origin on same-origin calls to a custom scheme; the Referer then names the caller.
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  const char* referer = soup_message_headers_get_one(headers, "Referer");
  if (origin) {
    if (std::strcmp(origin, APP_ORIGIN) != 0) return false;
  } else if (!referer || !starts_with(referer, std::string(APP_ORIGIN) + "/")) {
    return false;
  }
  const char* page = webkit_web_view_get_uri(view_);
  if (!page || !starts_with(page, std::string(APP_ORIGIN) + "/")) return false;
  const char* key = soup_message_headers_get_one(headers, "x-nuvel-invoke-key");
  if (!key || std::strlen(key) != invoke_key_.size()) return false;
  return sodium_memcmp(key, invoke_key_.data(), invoke_key_.size()) == 0;
}

void Shell::on_app_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* s = static_cast<Shell*>(self);
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!nav_guard::allowed(uri)) {
    finish(request, error_reply(403, "refused: not the app's origin"));
    return;
  }
  if (starts_with(path, IPC_PREFIX)) {
    s->handle_ipc(request, path.substr(std::strlen(IPC_PREFIX)), false);
  } else if (starts_with(path, PLUGIN_PREFIX)) {
    s->handle_ipc(request, path.substr(std::strlen(PLUGIN_PREFIX)), true);
  } else {
    s->serve_asset(request, path);
  }
}

void Shell::serve_asset(WebKitURISchemeRequest* request, const std::string& path) {
  if (start_trace::enabled()) start_trace::mark("asset asked: " + path);
  auto served = assets::serve(assets::embedded(), path);
  Reply r;
  r.status = served.status;
  r.content_type = std::move(served.content_type);
  r.headers = std::move(served.headers);
  r.body = std::move(served.body);
  finish(request, std::move(r));
}

void Shell::handle_ipc(WebKitURISchemeRequest* request, const std::string& command, bool plugin) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::strcmp(method, "POST") != 0) {
    finish(request, error_reply(405, "refused: commands are sent with POST"));
    return;
  }
  if (!from_app_page(request)) {
    finish(request, error_reply(403, "refused: the call did not come from the app's page"));
    return;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* type = soup_message_headers_get_content_type(headers, nullptr);
  std::vector<std::pair<std::string, std::string>> sent;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&iter, &name, &value)) sent.emplace_back(name, value);
  if (start_trace::enabled()) start_trace::mark("command: " + command);
  auto made = commands::call_from_request(command, type ? type : "", read_body(request), sent);
  if (!made) {
    finish(request, error_reply(400, made.error_text()));
    return;
  }
  auto call = std::make_shared<commands::Call>(std::move(made).value());
  call->app = this;
  auto responder = std::make_shared<SchemeResponder>(request, command);
  call->responder = responder;
  hold_or_run([call, responder, plugin, command] {
    // Plugin commands answer their own refusals (not on the allow-list, not built).
    if (plugin) {
      commands::dispatch_plugin(std::move(*call));
      return;
    }
    if (!commands::dispatch(std::move(*call))) {
      // The page tells an unknown command apart by its status.
      responder->refuse(404, "command " + command + " not found");
    }
    // A command run on the main thread has answered by now; others have been handed to a worker.
    if (start_trace::enabled()) start_trace::mark("command dispatched: " + command);
  });
}

void Shell::on_natt_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* s = static_cast<Shell*>(self);
  g_object_ref(request);
  s->hold_or_run([s, request] {
    s->serve_natt(request);
    g_object_unref(request);
  });
}

void Shell::serve_natt(WebKitURISchemeRequest* request) {
  Shell* s = this;
  auto to_reply = [](pictures::NattResponse n) {
    Reply r;
    r.status = n.status;
    r.content_type = std::move(n.content_type);
    r.headers = std::move(n.headers);
    r.body = std::move(n.body);
    return r;
  };
  auto key_state = s->states_.get<store::AttachKey>();
  if (!key_state) {
    finish(request, to_reply(pictures::natt_status(503)));
    return;
  }
  store::KeyBytes key;
  {
    auto lock = key_state->key.lock();
    if (!lock) {
      finish(request, to_reply(pictures::natt_status(500)));
      return;
    }
    key = **lock;
  }
  // Without a guard nothing may be read.
  auto guard = path_guard::path_guard(*s);
  if (!guard) {
    finish(request, to_reply(pictures::natt_status(404)));
    sodium_memzero(key.data(), key.size());
    return;
  }
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  g_object_ref(request);
  bool taken = s->natt_pool_->try_submit([request, uri, key, to_reply, guard = *guard]() mutable {
    finish_on_main(request, to_reply(pictures::serve_natt(uri, key, *guard)));
    sodium_memzero(key.data(), key.size());
    g_object_unref(request);
  });
  if (!taken) {
    finish(request, to_reply(pictures::natt_status(500)));
    g_object_unref(request);
  }
  sodium_memzero(key.data(), key.size());
}

}  // namespace nuvel::shell
