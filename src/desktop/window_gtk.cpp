// The Linux window, the shared object libtolvar_window.so that the program
// loads (window_posix.h): a frameless GTK 3 window holding one WebKitGTK 4.1
// view on app://localhost/, where the embedded page is served from the
// scheme "app". The page reaches us through the script message handler
// "native" (window.native, injected before any page script into the top
// frame only); every call carries this run's secret token, which the top
// frame's injected script alone knows, because the handler is reachable
// from the framed web application too.
//
// Threads: everything GTK and WebKit happens on the calling thread, which
// runs the main loop. A "Data" call may wait on the backend for long: it
// runs on a thread of its own holding its own share of the page's calls,
// and its answer comes back through the main loop; the window never waits
// for it, and an answer that arrives after the window has gone is dropped.
// What those calls use must therefore outlive the process's last thread:
// the window instance ends without destroying it.
//
// A display that goes away ends the program through our X I/O error
// handler: a fatal log line and exit status 1, no destructors, no crash.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

#include "desktop/app.h"
#include "desktop/bridge.h"
#include "desktop/page.h"
#include "desktop/window_posix.h"

namespace tolvar::desktop {
namespace {

constexpr int kWidth = 1288, kHeight = 818;
constexpr int kMinWidth = 644, kMinHeight = 409;
constexpr int kResizeBorder = 6;  // pixels at each edge where a press resizes the window
constexpr int kMaxReloads = 3;    // after the page's web process died
constexpr std::size_t kMaxPageErrorText = 1000;

template <class T>
struct GObjectUnref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref<T>>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

// The program's log, as the program handed it over; set once, before
// anything logs (Xlib's I/O error handler takes no context).
struct ProgramLog {
  void (*info)(std::string_view);
  void (*error)(std::string_view);
  void (*fatal)(std::string_view);
} gLog{};

void LogInfo(std::string_view text) { gLog.info(text); }
void LogError(std::string_view text) { gLog.error(text); }
[[noreturn]] void LogFatal(std::string_view text) {
  gLog.fatal(text);
  std::_Exit(1);  // not reached: the program's fatal log ends the process
}

// window.native, defined before any page script runs. postMessage is taken
// once, so that nothing the page does later changes where calls go. Script
// errors of the page are reported to us for the log.
constexpr std::string_view kBridgeScript = R"js((() => {
  "use strict";
  const handler = window.webkit.messageHandlers.native;
  const post = handler.postMessage.bind(handler);
  const token = "@TOKEN@";
  const native = {};
  for (const method of [@METHODS@]) native[method] = () => post({token, method});
  Object.defineProperty(window, "native", {value: Object.freeze(native), enumerable: true});
  const report = text => { post({token, method: "PageError", text: String(text)}).catch(() => {}); };
  addEventListener("error", e => report(`${e.message} (${e.filename}:${e.lineno})`));
  addEventListener("unhandledrejection", e => report(`unhandled rejection: ${e.reason && e.reason.message || e.reason}`));
})();
)js";

// The script with this run's token (hexadecimal digits: nothing to escape).
std::string BridgeScript(std::string_view token, bool testState) {
  const std::string methods = BridgeMethodList(testState ? "TestState" : "");
  std::string script(kBridgeScript);
  for (const auto& [mark, text] : {std::pair<std::string_view, std::string_view>{"@TOKEN@", token},
                                   std::pair<std::string_view, std::string_view>{"@METHODS@", methods}}) {
    script.replace(script.find(mark), mark.size(), text);
  }
  return script;
}

// Ends the program when the X server goes away (killed, or the connection
// lost): GDK's own handler would end it too, but without our log line.
int OnDisplayLost(Display*) { LogFatal("the display went away"); }

// A "Data" answer on its way back to the page.
struct PendingReply {
  std::shared_ptr<bool> alive;      // the window's; read and written on the main thread only
  WebKitScriptMessageReply* reply;  // one reference, ours
  GRef<JSCContext> context;         // the page's, where the answer is made
  Result<std::string> answer;
};

class GtkShell final : public Shell {
 public:
  GtkShell(std::shared_ptr<PageCalls> calls, std::string token, const FileSet& page)
      : calls_(std::move(calls)), token_(std::move(token)), page_(page) {}
  ~GtkShell() override { *alive_ = false; }
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  Result<> Open(const std::filesystem::path& dataDir);
  void Run();

  void Minimise() override { gtk_window_iconify(window_); }
  void Maximise() override { gtk_window_maximize(window_); }
  void Unmaximise() override { gtk_window_unmaximize(window_); }
  // The main loop ends after the current call has been answered; the window
  // is destroyed after it.
  void Quit() override { gtk_main_quit(); }
  void StartDrag() override;

 private:
  static void OnAppScheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean OnBridge(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer self);
  static gboolean DeliverData(gpointer pending);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
  }
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void OnDestroy(GtkWidget*, gpointer self);

  // The edge a press at (x, y) of the view would resize; none inside.
  std::optional<GdkWindowEdge> EdgeAt(double x, double y) const;
  static void Answer(WebKitScriptMessageReply* reply, JSCContext* context, const Result<std::string>& answer);

#ifdef TOLVAR_TEST_HOOKS
  void RunScenario();
  static void OnScenarioDone(GObject* view, GAsyncResult* result, gpointer self);
  Result<std::string> TestState() const;
  std::string scenario_;  // the scenario file, when TOLVAR_TEST_SCENARIO names one
  bool scenarioStarted_ = false;
#endif

  std::shared_ptr<PageCalls> calls_;
  const std::string token_;
  const FileSet& page_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  int reloads_ = 0;

  // The last press of the primary button on the view, for StartDrag.
  struct Press {
    bool down = false;
    guint button = 0;
    int xRoot = 0, yRoot = 0;
    guint32 time = 0;
  } press_;
  bool edgeCursor_ = false;
};

Result<> GtkShell::Open(const std::filesystem::path& dataDir) {
#ifdef TOLVAR_TEST_HOOKS
  if (const char* file = std::getenv("TOLVAR_TEST_SCENARIO"); file != nullptr && *file != '\0') {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return Fail(std::string("can't read the test scenario ") + file);
    scenario_ = text.str();
  }
  const bool testState = !scenario_.empty();
#else
  const bool testState = false;
#endif

  // Web storage and cookies in the data folder, so that the page's local
  // storage and a sign-in to the framed application survive a restart. The
  // framed application sets its cookies from script too, which the default
  // third-party policy would drop.
  GRef<WebKitWebsiteDataManager> data;
  if (dataDir.empty()) {
    data.reset(webkit_website_data_manager_new(nullptr));
  } else {
    const std::string base = (dataDir / "data").string(), cache = (dataDir / "cache").string();
    data.reset(webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr));
  }
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data.get());
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  if (!dataDir.empty()) {
    const std::string file = (dataDir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(cookies, file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }

  GRef<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_register_uri_scheme(context.get(), "app", &GtkShell::OnAppScheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  g_signal_connect(content.get(), "script-message-with-reply-received::native", G_CALLBACK(&GtkShell::OnBridge), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "native", nullptr);
  const std::string script = BridgeScript(token_, testState);
  const std::string pattern = std::string(kPageAddress) + "*";
  const gchar* const allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content.get(), user);
  webkit_user_script_unref(user);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);

  g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkShell::OnContextMenu), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkShell::OnCreate), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkShell::OnLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShell::OnWebProcessTerminated), this);
  // Before WebKit's own handlers: a press on an edge resizes and goes no
  // further.
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkShell::OnButtonPress), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&GtkShell::OnButtonRelease), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&GtkShell::OnMotion), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "Tolvar");
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_resizable(window_, TRUE);
  gtk_window_set_default_size(window_, kWidth, kHeight);
  GdkGeometry limits{};
  limits.min_width = kMinWidth;
  limits.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  // Translucent where the page paints nothing, where a compositor runs; the
  // visual must be set before the window is realised.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_window_get_screen(window_)); rgba != nullptr) {
    gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
  }
  gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShell::OnWindowState), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::OnDestroy), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  return {};
}

void GtkShell::Run() {
  calls_->Startup(this);
  webkit_web_view_load_uri(view_, std::string(kPageAddress).c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_main();
  *alive_ = false;
  calls_->Startup(nullptr);
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkShell::OnAppScheme(WebKitURISchemeRequest* request, gpointer self) {
  const GtkShell& shell = *static_cast<GtkShell*>(self);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  PageAnswer answer;
  if (OnPage(uri)) {
    const GText path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
    if (path) answer = ServePage(shell.page_, path.get());
  } else {
    answer = ServePage({}, "");
  }
  // The stream reads the embedded bytes in place: they live as long as the
  // program.
  GRef<GInputStream> stream(
      g_memory_input_stream_new_from_data(answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr));
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  const std::string type(answer.contentType);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // fetch() sees the type only through the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkShell::OnBridge(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
  GtkShell& shell = *static_cast<GtkShell*>(self);
  JSCContext* context = jsc_value_get_context(message);
  const GText json(jsc_value_to_json(message, 0));
  const Result<std::string> method = CheckCall(json ? json.get() : "", shell.token_);
  if (!method) {
    webkit_script_message_reply_return_error_message(reply, method.error().Text().c_str());
    return TRUE;
  }
  if (*method == "PageError") {
    const nlohmann::json call = nlohmann::json::parse(json.get(), nullptr, false);
    std::string text = call.is_object() && call.contains("text") && call["text"].is_string()
                           ? call["text"].get<std::string>()
                           : std::string();
    if (text.size() > kMaxPageErrorText) text.resize(kMaxPageErrorText);
    LogError("page script error: " + text);
    shell.Answer(reply, context, std::string("null"));
    return TRUE;
  }
#ifdef TOLVAR_TEST_HOOKS
  if (*method == "TestState" && !shell.scenario_.empty()) {
    shell.Answer(reply, context, shell.TestState());
    return TRUE;
  }
#endif
  if (!App::Blocks(*method)) {
    shell.Answer(reply, context, shell.calls_->Call(*method));
    return TRUE;
  }
  // Off the main loop; the answer comes back through it.
  webkit_script_message_reply_ref(reply);
  auto* pending = new PendingReply{shell.alive_, reply, GRef<JSCContext>(JSC_CONTEXT(g_object_ref(context))), {}};
  std::thread([calls = shell.calls_, pending, call = *method]() mutable {
    pending->answer = calls->Call(call);
    calls.reset();
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::DeliverData, pending, nullptr);
  }).detach();
  return TRUE;
}

gboolean GtkShell::DeliverData(gpointer data) {
  const std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  // A window that has gone drops the answer.
  if (*pending->alive) Answer(pending->reply, pending->context.get(), pending->answer);
  webkit_script_message_reply_unref(pending->reply);
  return G_SOURCE_REMOVE;
}

void GtkShell::Answer(WebKitScriptMessageReply* reply, JSCContext* context, const Result<std::string>& answer) {
  if (!answer) {
    webkit_script_message_reply_return_error_message(reply, answer.error().Text().c_str());
    return;
  }
  GRef<JSCValue> value(jsc_value_new_from_json(context, answer->c_str()));
  if (!value) {
    webkit_script_message_reply_return_error_message(reply, "the answer is no JSON");
    return;
  }
  webkit_script_message_reply_return_value(reply, value.get());
}

gboolean GtkShell::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      LogInfo("refused a new window for " +
              std::string(LoggedAddress(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Frames go where they like; the top frame stays on the page.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) && !OnPage(uri)) {
        LogInfo("refused to leave the page for " + std::string(LoggedAddress(uri)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* GtkShell::OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void GtkShell::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  GtkShell& shell = *static_cast<GtkShell*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_COMMITTED && (uri == nullptr || !OnPage(uri))) {
    // What the response check can't see (a document made without a
    // response): back to the page.
    LogError("the window left the page for " + std::string(uri != nullptr ? LoggedAddress(uri) : "nothing") +
             ": reloading");
    webkit_web_view_load_uri(view, std::string(kPageAddress).c_str());
    return;
  }
#ifdef TOLVAR_TEST_HOOKS
  if (event == WEBKIT_LOAD_FINISHED && uri != nullptr && OnPage(uri)) shell.RunScenario();
#else
  (void)shell;
#endif
}

// No error page: it would take the top frame to the address that failed.
gboolean GtkShell::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer) {
  if (!g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
      !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    LogError("the window could not load " + std::string(uri != nullptr ? LoggedAddress(uri) : "") + ": " +
             error->message);
  }
  return TRUE;
}

void GtkShell::OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  GtkShell& shell = *static_cast<GtkShell*>(self);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  LogError(reason == WEBKIT_WEB_PROCESS_CRASHED ? "the page's web process crashed"
                                                : "the page's web process ran out of memory");
  if (shell.reloads_ < kMaxReloads) {
    ++shell.reloads_;
    webkit_web_view_load_uri(view, std::string(kPageAddress).c_str());
  }
}

std::optional<GdkWindowEdge> GtkShell::EdgeAt(double x, double y) const {
  if ((state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) return std::nullopt;
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
  const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

gboolean GtkShell::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  GtkShell& shell = *static_cast<GtkShell*>(self);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (const std::optional<GdkWindowEdge> edge = shell.EdgeAt(event->x, event->y)) {
    shell.press_.down = false;
    gtk_window_begin_resize_drag(shell.window_, *edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
  }
  shell.press_ = {.down = true,
                  .button = event->button,
                  .xRoot = static_cast<int>(event->x_root),
                  .yRoot = static_cast<int>(event->y_root),
                  .time = event->time};
  return FALSE;
}

gboolean GtkShell::OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
  GtkShell& shell = *static_cast<GtkShell*>(self);
  if (event->button == shell.press_.button) shell.press_.down = false;
  return FALSE;
}

gboolean GtkShell::OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
  GtkShell& shell = *static_cast<GtkShell*>(self);
  if ((event->state & GDK_BUTTON1_MASK) != 0) return FALSE;
  const std::optional<GdkWindowEdge> edge = shell.EdgeAt(event->x, event->y);
  if (!edge && !shell.edgeCursor_) return FALSE;
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!edge) {
    // WebKit sets its own cursor again on the next change.
    gdk_window_set_cursor(window, nullptr);
    shell.edgeCursor_ = false;
    return FALSE;
  }
  static constexpr std::pair<GdkWindowEdge, const char*> kCursors[] = {
      {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"}, {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"},
      {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"}, {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"},
      {GDK_WINDOW_EDGE_NORTH, "n-resize"},       {GDK_WINDOW_EDGE_SOUTH, "s-resize"},
      {GDK_WINDOW_EDGE_WEST, "w-resize"},        {GDK_WINDOW_EDGE_EAST, "e-resize"},
  };
  for (const auto& [which, name] : kCursors) {
    if (which != *edge) continue;
    GRef<GdkCursor> cursor(gdk_cursor_new_from_name(gdk_window_get_display(window), name));
    gdk_window_set_cursor(window, cursor.get());
    shell.edgeCursor_ = true;
  }
  return TRUE;
}

void GtkShell::StartDrag() {
  // The call arrives a round trip after the press: drag only while the
  // button is still down, or the window would follow a released pointer.
  if (!press_.down) return;
  // A maximised window stays where it is; a window manager's move would
  // hold the pointer and swallow the second click of a double click.
  if ((state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) {
    press_.down = false;
    return;
  }
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  GdkModifierType mask{};
  gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
  press_.down = false;
  if ((mask & GDK_BUTTON1_MASK) == 0) return;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button), press_.xRoot, press_.yRoot, press_.time);
}

gboolean GtkShell::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<GtkShell*>(self)->state_ = event->new_window_state;
  return FALSE;
}

void GtkShell::OnDestroy(GtkWidget*, gpointer self) {
  GtkShell& shell = *static_cast<GtkShell*>(self);
  shell.window_ = nullptr;
  shell.view_ = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

#ifdef TOLVAR_TEST_HOOKS
// Once the page has loaded: the scenario as the body of an async function
// in the page, its result printed as one line, then the window closes.
void GtkShell::RunScenario() {
  if (scenario_.empty() || scenarioStarted_) return;
  scenarioStarted_ = true;
  webkit_web_view_call_async_javascript_function(view_, scenario_.c_str(), static_cast<gssize>(scenario_.size()),
                                                 nullptr, nullptr, "scenario.js", nullptr, &GtkShell::OnScenarioDone,
                                                 this);
}

void GtkShell::OnScenarioDone(GObject* view, GAsyncResult* result, gpointer self) {
  GtkShell& shell = *static_cast<GtkShell*>(self);
  GError* error = nullptr;
  GRef<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
  nlohmann::json line;
  if (value) {
    const GText json(jsc_value_to_json(value.get(), 0));
    line = json ? nlohmann::json::parse(json.get(), nullptr, false) : nlohmann::json();
  } else {
    line = {{"error", error != nullptr ? error->message : "no result"}};
    g_clear_error(&error);
  }
  std::printf("E2E-RESULT %s\n", line.dump().c_str());
  std::fflush(stdout);
  if (shell.window_ != nullptr) shell.Quit();
}

Result<std::string> GtkShell::TestState() const {
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  const nlohmann::json state = {
      {"maximised", (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0},
      {"iconified", (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0},
      {"width", width},
      {"height", height},
      {"title", gtk_window_get_title(window_)},
      {"decorated", gtk_window_get_decorated(window_) != FALSE},
  };
  return state.dump();
}
#endif

}  // namespace

}  // namespace tolvar::desktop

extern "C" [[gnu::visibility("default")]] bool tolvar_window_run(const tolvar::desktop::WindowLibraryInputs& inputs,
                                                                 std::string& error) {
  using namespace tolvar::desktop;
  static_assert(std::is_same_v<decltype(&tolvar_window_run), WindowEntry>);
  gLog = {.info = inputs.info, .error = inputs.error, .fatal = inputs.fatal};
  // No remote inspector: it would list the page for anyone who asks.
  // WebKit reads these once, before any of its objects is made.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "no display";
    return false;
  }
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(&OnDisplayLost);

  static const tolvar::FileSet kNoPage;
  GtkShell shell(inputs.calls, inputs.token, inputs.page != nullptr ? *inputs.page : kNoPage);
  if (tolvar::Result<> opened = shell.Open(inputs.dataDir); !opened) {
    error = opened.error().Text();
    return false;
  }
  shell.Run();
  return true;
}
