// The reference for the start-up benchmark: the least a GTK + WebKitGTK
// program can do to show a page (default settings, one small inline
// document). Prints "window shown" and "first paint" the way the
// installer's test builds do.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

namespace {

// Set only after the loaded page has gone through two animation frames. Draws before that may show
// an empty view, so on_draw doesn't count them.
bool frame_rendered = false;
bool painted = false;
bool window_shown = false;

gboolean report(gpointer line) {
    std::fputs(static_cast<const char*>(line), stdout);
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

gboolean on_window_draw(GtkWidget*, cairo_t*, gpointer) {
    if (!window_shown) {
        window_shown = true;
        // Queued as an idle callback, so the line is written after this draw handler has returned.
        // The flag above keeps later redraws from queuing it again.
        g_idle_add(report, const_cast<char*>("[MINI-INSTALLER] window shown\n"));
    }
    // FALSE lets the draw signal go on to further handlers.
    return FALSE;
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer) {
    if (frame_rendered && !painted) {
        painted = true;
        g_idle_add(report, const_cast<char*>("[MINI-INSTALLER] first paint\n"));
    }
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // A requestAnimationFrame callback runs before its own frame is painted. Waiting for a second
    // one means the first frame has been through rendering.
    static constexpr std::string_view kAfterNextFrame =
        "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));";
    webkit_web_view_call_async_javascript_function(
        view, kAfterNextFrame.data(), static_cast<gssize>(kAfterNextFrame.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
            // The finish call hands over a reference, released here, or null on failure. The flag
            // is set in both cases.
            if (JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                g_object_unref(value);
            frame_rendered = true;
            // A static page may have no reason to draw again, and on_draw would then never see the
            // flag.
            gtk_widget_queue_draw(GTK_WIDGET(source));
        },
        nullptr);
}

}  // namespace

int main() {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new();
    gtk_widget_set_size_request(view, 800, 600);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    // Connected "after", so the handler runs once the widget's own drawing is done.
    g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect_after(window, "draw", G_CALLBACK(on_window_draw), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><body style='background:#231f20;color:#fff'><h1>Reference</h1>",
                              "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
