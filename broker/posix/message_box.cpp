// The one box of the broker, a plain GTK message dialog made transient for the plug-in's X11
// window so that it stays above it.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "broker/broker.h"

namespace ovik::pcsign::broker {

void showMessageBox(std::uint64_t window, const std::string& text, const std::string& caption) {
    // GTK belongs to the thread that starts it: only the channel thread ever gets here.
    static const bool started = gtk_init_check(nullptr, nullptr);
    if (!started) {
        return;  // no display to show it on
    }
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
    gtk_widget_realize(box);
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* owner = nullptr;
    if (window != 0 && GDK_IS_X11_DISPLAY(display)) {
        // The id comes from the plug-in: a window that no longer exists must not end the broker.
        gdk_x11_display_error_trap_push(display);
        owner = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(window));
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    if (owner) {
        gdk_window_set_transient_for(gtk_widget_get_window(box), owner);
        gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    }
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    if (owner) {
        g_object_unref(owner);
    }
    while (gtk_events_pending()) {
        gtk_main_iteration();
    }
}

}  // namespace ovik::pcsign::broker
