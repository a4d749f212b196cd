#include "application/gui/gtk_progress_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "application/gui/gtk_dialogs.h"
#include "application/gui/gtk_main_loop.h"
#include "application/transfer_rate.h"
#include "platform/message_box.h"
#include "utils/mutex.h"

namespace {

constexpr int kWidth = 460;
constexpr guint kRefreshMs = 100;
constexpr char const* kCancelling = "Cancelling the update...";

// What the window shows; written by any thread, drawn by the GTK thread.
struct Shown {
  std::string title;
  std::string status;
  std::string detail;
  double percent = 0.0;
  bool indeterminate = false;
  bool visible = false;
  bool cancelling = false;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  bool bytesKnown = false;
};

}  // namespace

struct GtkProgressWindow::State {
  GtkProgressWindow* owner = nullptr;
  std::unique_ptr<GtkMainLoop> loop;

  util::Mutex mutex;
  Shown shown GUARDED_BY(mutex);

  // GTK's thread only.
  GtkWidget* window = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* transfer = nullptr;
  GtkWidget* detail = nullptr;
  GtkWidget* cancel = nullptr;
  guint refresh = 0;
  bool asking = false;
  bool closing = false;
  bool notified = false;
  TransferRate rate;
  Shown drawn;

  void build() {
    // A bar thick enough to read at a glance.
    GtkCssProvider* const css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "progressbar trough, progressbar progress { min-height: 10px; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, -1);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_icon_name(GTK_WINDOW(window), "stonewick-launcher");
    gtk_container_set_border_width(GTK_CONTAINER(window), 18);

    GtkWidget* const box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_add(GTK_CONTAINER(window), box);

    status = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(status), 0.0F);
    gtk_label_set_ellipsize(GTK_LABEL(status), PANGO_ELLIPSIZE_END);
    PangoAttrList* const bold = pango_attr_list_new();
    pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(bold, pango_attr_scale_new(1.15));
    gtk_label_set_attributes(GTK_LABEL(status), bold);
    pango_attr_list_unref(bold);
    gtk_box_pack_start(GTK_BOX(box), status, FALSE, FALSE, 0);

    bar = gtk_progress_bar_new();
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(bar), 0.08);
    gtk_widget_set_margin_top(bar, 4);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

    transfer = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(transfer), 0.0F);
    gtk_box_pack_start(GTK_BOX(box), transfer, FALSE, FALSE, 0);

    detail = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(detail), 0.0F);
    gtk_label_set_ellipsize(GTK_LABEL(detail), PANGO_ELLIPSIZE_MIDDLE);
    gtk_style_context_add_class(gtk_widget_get_style_context(detail), GTK_STYLE_CLASS_DIM_LABEL);
    gtk_box_pack_start(GTK_BOX(box), detail, FALSE, FALSE, 0);

    GtkWidget* const buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_widget_set_margin_top(buttons, 6);
    cancel = gtk_button_new_with_mnemonic("_Cancel");
    gtk_container_add(GTK_CONTAINER(buttons), cancel);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);

    g_signal_connect(cancel, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer data) { static_cast<State*>(data)->cancelRequested(); }),
                     this);
    // Closing the window is a Cancel; the window stays until the update has ended.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       static_cast<State*>(data)->cancelRequested();
                       return TRUE;
                     }),
                     this);
    gtk_widget_show_all(box);
    refresh = g_timeout_add(
        kRefreshMs,
        +[](gpointer data) -> gboolean {
          static_cast<State*>(data)->draw();
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  void cancelRequested() {
    if (asking || closing) return;
    owner->onCancel();
    if (!owner->isCancelled() || notified) return;
    notified = true;
    {
      util::MutexLock lock(mutex);
      shown.cancelling = true;
    }
    draw();
    owner->notifyCancelled();
  }

  // GTK's thread: the answer of the modal question.
  bool ask() {
    if (closing || window == nullptr) return false;
    asking = true;
    bool const yes = askToCancel(GTK_WINDOW(window));
    asking = false;
    return yes && !closing;
  }

  void draw() {
    Shown now;
    {
      util::MutexLock lock(mutex);
      now = shown;
    }
    if (now.title != drawn.title) gtk_window_set_title(GTK_WINDOW(window), now.title.c_str());
    std::string const statusText = now.cancelling ? kCancelling : now.status;
    if (statusText != gtk_label_get_text(GTK_LABEL(status))) gtk_label_set_text(GTK_LABEL(status), statusText.c_str());
    if (now.detail != drawn.detail) gtk_label_set_text(GTK_LABEL(detail), now.detail.c_str());
    if (now.indeterminate) {
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
    } else {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), std::clamp(now.percent, 0.0, 100.0) / 100.0);
    }
    // Sizes only while the downloads run: before them nothing is known, after them nothing moves.
    bool const downloading = now.bytesKnown && now.bytesTotal > 0 && now.bytesDone < now.bytesTotal;
    if (now.bytesKnown) rate.sample(now.bytesDone, now.bytesTotal, TransferRate::Clock::now());
    std::string const transferText = downloading && !now.cancelling ? rate.text() : std::string();
    if (transferText != gtk_label_get_text(GTK_LABEL(transfer))) {
      gtk_label_set_text(GTK_LABEL(transfer), transferText.c_str());
    }
    gtk_widget_set_sensitive(cancel, !now.cancelling);
    if (now.visible && !gtk_widget_get_visible(window)) gtk_widget_show(window);
    if (!now.visible && gtk_widget_get_visible(window)) gtk_widget_hide(window);
    drawn = now;
  }

  void destroy() {
    closing = true;
    if (refresh != 0) g_source_remove(refresh);
    if (window != nullptr) gtk_widget_destroy(window);
    window = nullptr;
  }

  template <typename Change>
  void change(Change&& apply) {
    util::MutexLock lock(mutex);
    apply(shown);
  }
};

GtkProgressWindow::GtkProgressWindow() : state(std::make_unique<State>()) { state->owner = this; }

std::unique_ptr<GtkProgressWindow> GtkProgressWindow::open() {
  std::unique_ptr<GtkMainLoop> loop = GtkMainLoop::start();
  if (!loop) return nullptr;
  std::unique_ptr<GtkProgressWindow> window(new GtkProgressWindow());
  State* const s = window->state.get();
  s->loop = std::move(loop);
  s->loop->call([s] { s->build(); });
  orvane::platform::setMessageBoxPresenter([s](std::string const& message, std::string const& boxTitle) {
    s->loop->call([&] {
      // Above the window while it is shown; on its own before the window appeared.
      bool const shown = s->window != nullptr && gtk_widget_get_visible(s->window);
      runMessageDialog(shown ? GTK_WINDOW(s->window) : nullptr, boxTitle, message);
    });
    return true;
  });
  return window;
}

GtkProgressWindow::~GtkProgressWindow() {
  orvane::platform::setMessageBoxPresenter({});
  State* const s = state.get();
  // An open question runs a nested loop on GTK's thread, which also runs this task: its
  // dialog then ends as a no.
  s->loop->call([s] {
    s->closing = true;
    GList* const windows = gtk_window_list_toplevels();
    for (GList const* item = windows; item != nullptr; item = item->next) {
      if (GTK_IS_DIALOG(item->data)) gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_DELETE_EVENT);
    }
    g_list_free(windows);
  });
  s->loop->call([s] { s->destroy(); });
  s->loop.reset();
}

void GtkProgressWindow::setProgress(double percent) {
  state->change([percent](Shown& shown) { shown.percent = percent; });
}

void GtkProgressWindow::setStatusText(std::string const& text) {
  state->change([&text](Shown& shown) { shown.status = text; });
}

void GtkProgressWindow::setDetailText(std::string const& text) {
  state->change([&text](Shown& shown) { shown.detail = text; });
}

void GtkProgressWindow::beginUpdate() {
  state->change([](Shown& shown) {
    shown.status.clear();
    shown.detail.clear();
    shown.percent = 0.0;
    shown.indeterminate = false;
    shown.bytesKnown = false;
    shown.visible = true;
  });
}

void GtkProgressWindow::setIndeterminate(bool indeterminate) {
  state->change([indeterminate](Shown& shown) { shown.indeterminate = indeterminate; });
}

void GtkProgressWindow::hide() {
  state->change([](Shown& shown) { shown.visible = false; });
}

bool GtkProgressWindow::confirmCancel() {
  bool yes = false;
  State* const s = state.get();
  s->loop->call([s, &yes] { yes = s->ask(); });
  return yes;
}

void GtkProgressWindow::setTitle(std::string const& title) {
  state->change([&title](Shown& shown) { shown.title = title; });
}

void GtkProgressWindow::setTransfer(std::int64_t done, std::int64_t total) {
  state->change([done, total](Shown& shown) {
    shown.bytesDone = static_cast<std::uint64_t>(std::max<std::int64_t>(done, 0));
    shown.bytesTotal = static_cast<std::uint64_t>(std::max<std::int64_t>(total, 0));
    shown.bytesKnown = true;
  });
}
