// The Linux backend of the window shell: GTK 3 and WebKitGTK (API 4.1).
// Everything here runs on the UI thread except dispatch() and the reply
// functions handed to the page-message handler.

#include "shell/shell.hpp"

#include "shell/origin.hpp"
#include "shell/page_wire.hpp"

#include <gtk/gtk.h>
#include <malloc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>
#include <charconv>
#include <clocale>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qs::shell {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Hands a std::function to a GLib source; the source owns it.
gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}
void delete_function(gpointer data) {
    std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
}
void post(int priority, std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    g_idle_add_full(priority, run_once, owned.release(), delete_function);
}

// "1.0.3" as three numbers; missing parts are 0.
std::array<guint64, 3> version_numbers(std::string_view text) {
    std::array<guint64, 3> numbers{};
    for (auto& number : numbers) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (ec != std::errc{}) break;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (!text.starts_with('.')) break;
        text.remove_prefix(1);
    }
    return numbers;
}

class GtkWebKitShell final : public Shell {
public:
    explicit GtkWebKitShell(ShellConfig config);
    ~GtkWebKitShell() override;

    void run() override;
    void dispatch(std::function<void()> work) override { post(G_PRIORITY_DEFAULT, std::move(work)); }
    void dispatch_idle(std::function<void()> work) override { post(G_PRIORITY_DEFAULT_IDLE, std::move(work)); }
    void evaluate_script(const std::string& script) override;
    void pick_folder(const std::string& title, const std::string& default_path,
                     std::function<void(std::optional<std::string>)> answer) override;

    void open_url(const std::string& url) override;
    void close_window() override;
    WindowInfo window_info() const override;

private:
    void create_web_view();
    void open_page();
    void connect_signals();
    void add_page_token_script();
    void paint_background();

    // Signal handlers (static trampolines take `this` as user data).
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_close(WebKitWebView*, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self);
    static gboolean on_window_draw(GtkWidget*, cairo_t*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);

    ShellConfig config_;
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitUserContentManager> content_;
    GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
    GtkWidget* frame_ = nullptr;  // owned by window_; holds the view once there is one
    WebKitWebView* view_ = nullptr;  // owned by frame_
    bool loaded_ = false;
    bool frame_rendered_ = false;
    bool painted_ = false;
    bool window_shown_ = false;
    bool closing_ = false;
    std::exception_ptr failure_;  // the web view could not be created
};

GtkWebKitShell::GtkWebKitShell(ShellConfig config) : config_(std::move(config)) {
    // No command-line parsing: the program reads no GTK options.
    if (!gtk_init_check(nullptr, nullptr)) throw ShellError("failed to open a display for the window");
    // GTK adopts the user's locale; numbers the core formats stay in the
    // C form whatever it is.
    std::setlocale(LC_NUMERIC, "C");

    // Ephemeral: the installer keeps no cookies, caches or storage on disk.
    context_.reset(webkit_web_context_new_ephemeral());
    if (!context_) throw ShellError("failed to create the web view's context");
    // This model keeps a memory cache (the document viewer's has none), so
    // the fonts the page preloads are used rather than fetched again.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_WEB_BROWSER);
    webkit_web_context_register_uri_scheme(context_.get(), std::string(kAppScheme).c_str(), on_scheme_request, this,
                                           nullptr);
    // Secure: the page is a secure context. CORS-enabled: the page's module
    // script and style sheet are requested in CORS mode.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
    if (config_.test_only.automation) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }

    content_.reset(webkit_user_content_manager_new());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content_.get(), std::string(kMessageHandler).c_str(), nullptr))
        throw ShellError("failed to register the page's message handler");

    add_page_token_script();

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window_ == nullptr) throw ShellError("failed to create the window");
    gtk_window_set_title(GTK_WINDOW(window_), config_.window.title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_widget_set_name(window_, config_.window.label.c_str());
    paint_background();
    // The window goes on screen, in the page's colours, before the web view
    // exists: creating the view and loading the page take far longer than
    // showing an empty window. A non-resizable GTK window takes its child's
    // size request, so this fixes the inner size.
    frame_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(frame_, config_.window.width, config_.window.height);
    gtk_container_add(GTK_CONTAINER(window_), frame_);
    g_signal_connect_after(window_, "draw", G_CALLBACK(on_window_draw), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

// Once the empty window has been drawn, or at once when an automation
// session asks for the view first.
void GtkWebKitShell::open_page() {
    if (view_ != nullptr || window_ == nullptr) return;
    try {
        create_web_view();
    } catch (const ShellError&) {
        // Called from the UI loop: the failure ends the loop and run() reports it.
        failure_ = std::current_exception();
        gtk_widget_destroy(window_);
        return;
    }
    connect_signals();
    gtk_box_pack_start(GTK_BOX(frame_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_widget_show(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, std::string(kEntryUrl).c_str());
}

GtkWebKitShell::~GtkWebKitShell() {
    if (window_ != nullptr) gtk_widget_destroy(window_);
}

// WebKitGTK does not say which frame posted a message. The top frame of our
// own page alone gets a secret before any of its scripts run; frames of
// other origins cannot read it, and the dispatcher refuses calls without it.
void GtkWebKitShell::add_page_token_script() {
    if (config_.page_token.empty()) return;
    const std::string source = page_token_script(config_.page_token);
    const std::string own_pages = std::string(kAppScheme) + "://" + std::string(kAppHost) + "/*";
    const char* allowed[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
}

// Until the page paints, the window shows the page's own background rather
// than the toolkit's light grey (the web view gets it in create_web_view).
void GtkWebKitShell::paint_background() {
    const std::string css = "window { background-color: " + config_.window.background + "; }";
    GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    if (gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void GtkWebKitShell::create_web_view() {
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", config_.test_only.developer_tools ? TRUE : FALSE,
        "enable-write-console-messages-to-stdout", config_.test_only.developer_tools ? TRUE : FALSE,
        "javascript-can-open-windows-automatically", FALSE,
        "enable-webgl", FALSE,
        "enable-webaudio", FALSE,
        "enable-media", FALSE,
        "enable-back-forward-navigation-gestures", FALSE,
        // The page is a few flat panels: compositing on the GPU buys
        // nothing here and costs start-up time and memory.
        "hardware-acceleration-policy",
        config_.test_only.gpu_compositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                          : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                              "web-context", context_.get(),
                                              "user-content-manager", content_.get(),
                                              "settings", settings,
                                              "is-controlled-by-automation", config_.test_only.automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(settings);
    if (view == nullptr) throw ShellError("failed to create the web view");
    view_ = WEBKIT_WEB_VIEW(view);
    GdkRGBA colour{};
    if (gdk_rgba_parse(&colour, config_.window.background.c_str())) webkit_web_view_set_background_color(view_, &colour);
}

void GtkWebKitShell::connect_signals() {
    const std::string detailed = "script-message-with-reply-received::" + std::string(kMessageHandler);
    g_signal_connect(content_.get(), detailed.c_str(), G_CALLBACK(on_message), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_close), this);
    if (!config_.test_only.developer_tools) g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect_after(view_, "draw", G_CALLBACK(on_draw), this);
}

void GtkWebKitShell::run() {
    if (window_ != nullptr) gtk_main();
    if (failure_) std::rethrow_exception(failure_);
}

void GtkWebKitShell::evaluate_script(const std::string& script) {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkWebKitShell::pick_folder(const std::string& title, const std::string& default_path,
                                 std::function<void(std::optional<std::string>)> answer) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), window_ != nullptr ? GTK_WINDOW(window_) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (!default_path.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), default_path.c_str());

    using Answer = std::function<void(std::optional<std::string>)>;
    auto owned = std::make_unique<Answer>(std::move(answer));
    g_signal_connect_data(
        chooser, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            std::optional<std::string> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    chosen = path;
                    g_free(path);
                }
            }
            (*static_cast<Answer*>(data))(std::move(chosen));
            g_object_unref(dialog);  // the reference taken at creation
        }),
        owned.release(), +[](gpointer data, GClosure*) { std::unique_ptr<Answer>(static_cast<Answer*>(data)); },
        GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkWebKitShell::open_url(const std::string& url) {
    if (config_.test_only.url_opener) return config_.test_only.url_opener(url);
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
        GErrorPtr error(raw);
        throw std::runtime_error(error ? error->message : "no handler");
    }
}

void GtkWebKitShell::close_window() {
    // After the current call's reply has gone out.
    dispatch([this] {
        if (window_ != nullptr && !closing_) {
            closing_ = true;
            gtk_widget_destroy(window_);
        }
    });
}

WindowInfo GtkWebKitShell::window_info() const {
    WindowInfo info;
    if (window_ == nullptr) return info;
    info.title = gtk_window_get_title(GTK_WINDOW(window_));
    info.width = gtk_widget_get_allocated_width(frame_);
    info.height = gtk_widget_get_allocated_height(frame_);
    return info;
}

gboolean GtkWebKitShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    auto* shell = static_cast<GtkWebKitShell*>(self);
    // The reply outlives this handler: the command answers from its task.
    auto held = std::make_shared<ReplyPtr>(webkit_script_message_reply_ref(reply));
    auto context = std::make_shared<GObjectPtr<JSCContext>>(
        static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))));
    auto answer = [shell, held, context](std::string envelope) {
        shell->dispatch([held, context, envelope = std::move(envelope)] {
            // JSON text holds no NUL, so the C string form loses nothing.
            GObjectPtr<JSCValue> text(jsc_value_new_string(context->get(), envelope.c_str()));
            webkit_script_message_reply_return_value(held->get(), text.get());
        });
    };
    if (!jsc_value_is_string(value)) {
        // The page posts JSON text; a raw object may lose members on the way.
        answer(not_json_text_reply());
        return TRUE;
    }
    // With its length: a NUL inside must reach the dispatcher, which
    // refuses it, rather than cut the text short.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = bytes != nullptr ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    const std::string_view text = data != nullptr ? std::string_view(data, size) : std::string_view();
    const char* uri = shell->view_ != nullptr ? webkit_web_view_get_uri(shell->view_) : nullptr;
    shell->config_.on_message(uri != nullptr ? uri : "", text, answer);
    if (bytes != nullptr) g_bytes_unref(bytes);
    return TRUE;
}

void GtkWebKitShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkWebKitShell*>(self);
    const PageResponse page = shell->config_.pages->serve(webkit_uri_scheme_request_get_uri(request));

    GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status), page.reason.c_str());
    webkit_uri_scheme_response_set_content_type(response.get(), page.mime.c_str());
    // The header list replaces what set_content_type stored, so the type
    // goes into it as well; without it a stylesheet is refused (nosniff).
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", page.mime.c_str());
    for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkWebKitShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
    auto* shell = static_cast<GtkWebKitShell*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default

    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw_uri != nullptr ? raw_uri : "";

    NavigationDecision verdict = NavigationDecision::Refuse;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        verdict = decide_navigation(uri);
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        const bool clicked =
            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        verdict = decide_new_window(uri, clicked);
    }
    switch (verdict) {
        case NavigationDecision::Allow:
            webkit_policy_decision_use(decision);
            break;
        case NavigationDecision::OpenExternally:
            webkit_policy_decision_ignore(decision);
            try {
                shell->open_url(uri);
            } catch (const std::exception&) {
                // No handler for the address: the page stays as it is.
            }
            break;
        case NavigationDecision::Refuse:
            webkit_policy_decision_ignore(decision);
            break;
    }
    return TRUE;
}

GtkWidget* GtkWebKitShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no second window, whatever asked for it
}

void GtkWebKitShell::on_close(WebKitWebView*, gpointer self) {
    // window.close() or the automation session closing its window: the
    // same as the user closing it.
    static_cast<GtkWebKitShell*>(self)->close_window();
}

gboolean GtkWebKitShell::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                         gpointer) {
    return TRUE;  // handled: nothing is shown
}

void GtkWebKitShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkWebKitShell*>(self);
    if (event == WEBKIT_LOAD_COMMITTED && shell->config_.on_new_document) shell->config_.on_new_document();
    if (event == WEBKIT_LOAD_FINISHED && !shell->loaded_ && shell->config_.test_only.on_first_paint) {
        shell->loaded_ = true;
        // Two animation frames after the load, the page's first full frame
        // has been rendered; the next draw of the view puts it on screen.
        const std::string_view script = next_frame_script();
        webkit_web_view_call_async_javascript_function(
            shell->view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
            nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(source), result, &error))
                    g_object_unref(value);
                GErrorPtr{error};
                auto* self_ = static_cast<GtkWebKitShell*>(data);
                self_->frame_rendered_ = true;
                if (self_->view_ != nullptr) gtk_widget_queue_draw(GTK_WIDGET(self_->view_));
            },
            shell);
    }
}

gboolean GtkWebKitShell::on_draw(GtkWidget*, cairo_t*, gpointer self) {
    auto* shell = static_cast<GtkWebKitShell*>(self);
    if (shell->frame_rendered_ && !shell->painted_) {
        shell->painted_ = true;
        // After this frame has reached the window.
        shell->dispatch_idle(shell->config_.test_only.on_first_paint);
    }
    return FALSE;
}

gboolean GtkWebKitShell::on_window_draw(GtkWidget*, cairo_t*, gpointer self) {
    auto* shell = static_cast<GtkWebKitShell*>(self);
    if (!shell->window_shown_) {
        shell->window_shown_ = true;
        if (shell->config_.test_only.on_window_shown) shell->dispatch_idle(shell->config_.test_only.on_window_shown);
        // After this frame has reached the screen.
        shell->dispatch_idle([shell] { shell->open_page(); });
    }
    return FALSE;
}

void GtkWebKitShell::on_destroy(GtkWidget*, gpointer self) {
    auto* shell = static_cast<GtkWebKitShell*>(self);
    shell->window_ = nullptr;
    shell->frame_ = nullptr;
    shell->view_ = nullptr;
    gtk_main_quit();
}

void GtkWebKitShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<GtkWebKitShell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->config_.test_only.automation_name.c_str());
    const auto [major, minor, micro] = version_numbers(shell->config_.test_only.automation_version);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

WebKitWebView* GtkWebKitShell::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
    // The installer has one window; the driver takes that one.
    auto* shell = static_cast<GtkWebKitShell*>(self);
    shell->open_page();
    return shell->view_;
}

}  // namespace

void prepare_shell_process(bool allow_inspection) {
    // Otherwise any local process could inspect or drive the installer's page.
    if (!allow_inspection) {
        for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"})
            g_unsetenv(name);
    }
    // The page is a few kilobytes of script: the interpreter runs it as fast
    // as anyone can tell, and without the JIT the web process needs less
    // memory and offers no writable code pages. Few malloc arenas: the
    // program and its web processes are not allocation-bound. Both are
    // inherited by WebKit's helper processes; an explicit setting wins.
    g_setenv("JSC_useJIT", "false", FALSE);
    g_setenv("MALLOC_ARENA_MAX", "2", FALSE);
    // Without GPU compositing the DMA-BUF renderer only adds a GL context,
    // and the GL driver's memory, to this process.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // The window draws with cairo alone. Without this the toolkit loads and
    // probes the GL driver while it opens the display, before the window
    // can appear (about 150 ms on a software renderer).
    g_setenv("GDK_GL", "disable", FALSE);
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 2);  // this process read the variable before main
#endif
}

std::unique_ptr<Shell> create_shell(ShellConfig config) {
    if (config.pages == nullptr || !config.on_message) throw ShellError("the shell needs a page server and a handler");
    return std::make_unique<GtkWebKitShell>(std::move(config));
}

}  // namespace qs::shell
