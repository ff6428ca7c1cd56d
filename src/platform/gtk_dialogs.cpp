/*
 * Lets a worker thread ask for a file and sleep until the user answers, while the dialog runs on
 * the thread that iterates the main loop. pick posts a Job to the loop's context, show_on_main
 * hands it to the ShowDialog function, and the Done callback stores the answer and wakes the
 * worker. show_file_chooser is the default ShowDialog, with on_response turning the dialog's
 * response into that Done call. The loop must keep running and Done must be called, since the wait
 * has no timeout.
 */
#include "platform/gtk_dialogs.hpp"

#include <condition_variable>
#include <mutex>

namespace nuvel::gtk_dialogs {

namespace {

// One pick in flight: written on the main thread, read by the waiting worker; guarded by mutex.
struct Job {
  files::DialogRequest request;
  WindowHandle* window = nullptr;
  std::mutex mutex;
  std::condition_variable closed;
  // Tells a dialog closed without a choice from one still open, as picked is empty in both cases.
  bool done = false;
  std::optional<files::Picked> picked;
};

class Host : public files::DialogHost {
 public:
  Host(std::function<GtkWindow*(WindowHandle*)> parent_for, ShowDialog show, GMainContext* context)
      : parent_for_(std::move(parent_for)), show_(std::move(show)), context_(context ? context : g_main_context_default()) {
    g_main_context_ref(context_);
  }
  ~Host() override { g_main_context_unref(context_); }

  Result<std::optional<files::Picked>> pick(const files::DialogRequest& request, WindowHandle* window) override {
    // Waiting here for the main loop that this thread runs would never end.
    if (g_main_context_is_owner(context_)) return error("a file dialog cannot be awaited on the main thread");
    // Shared by the waiting worker and the Done callback, so a repeated answer after pick has
    // returned still finds a live Job.
    auto job = std::make_shared<Job>();
    job->request = request;
    job->window = window;
    struct Post {
      Host* host;
      std::shared_ptr<Job> job;
    };
    // An idle source always runs on the thread iterating the loop, whoever posts it.
    GSource* source = g_idle_source_new();
    // Idle sources normally run at a lower priority; this keeps the dialog from waiting behind
    // other work in the loop.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The Post is deleted by the destroy notify, so it is freed even if the source is removed
    // without running.
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* post = static_cast<Post*>(data);
          post->host->show_on_main(post->job);
          return G_SOURCE_REMOVE;
        },
        new Post{this, job}, [](gpointer data) { delete static_cast<Post*>(data); });
    g_source_attach(source, context_);
    // The context holds its own reference from here on.
    g_source_unref(source);
    std::unique_lock lock(job->mutex);
    // The predicate covers an answer that came before the wait began, and spurious wake-ups.
    job->closed.wait(lock, [&] { return job->done; });
    return job->picked;
  }

 private:
  void show_on_main(const std::shared_ptr<Job>& job) {
    GtkWindow* parent = parent_for_ ? parent_for_(job->window) : nullptr;
    show_(job->request, parent, [job](std::optional<files::Picked> picked) {
      std::lock_guard lock(job->mutex);
      // The first answer wins; later ones are ignored.
      if (job->done) return;
      job->picked = std::move(picked);
      job->done = true;
      job->closed.notify_all();
    });
  }

  std::function<GtkWindow*(WindowHandle*)> parent_for_;
  ShowDialog show_;
  GMainContext* context_;
};

// Owns the heap-allocated Done and the dialog's reference and releases both, so it must run only
// once for each dialog.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  std::optional<files::Picked> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      // A local path is preferred; a file without one is returned as its URI, with the second
      // field set to true.
      if (gchar* path = g_file_get_path(file)) {
        picked = files::Picked{path, false};
        g_free(path);
      } else if (gchar* uri = g_file_get_uri(file)) {
        picked = files::Picked{uri, true};
        g_free(uri);
      }
      g_object_unref(file);
    }
  }
  (*done)(std::move(picked));
  delete done;
  g_object_unref(dialog);
}

}  // namespace

// Folds ASCII letters only; other characters stand as they are, so "7Z" gives "*.7[zZ]".
std::string any_case_glob(const std::string& extension) {
  std::string glob = "*.";
  for (char c : extension) {
    char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    char upper = (lower >= 'a' && lower <= 'z') ? char(lower - 'a' + 'A') : lower;
    if (lower == upper) glob += c;
    else glob += std::string("[") + lower + upper + "]";
  }
  return glob;
}

void show_file_chooser(const files::DialogRequest& request, GtkWindow* parent, Done done) {
  GtkFileChooserAction action = request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.c_str(), parent, action,
                                                             request.save ? "_Save" : "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter_name.c_str());
  for (const auto& ext : request.extensions) gtk_file_filter_add_pattern(filter, any_case_glob(ext).c_str());
  gtk_file_chooser_add_filter(chooser, filter);
  if (request.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.file_name) gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
  }
  // GTK does not keep a native dialog alive by itself: the reference made above lasts until
  // on_response drops it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::shared_ptr<files::DialogHost> dialog_host(std::function<GtkWindow*(WindowHandle*)> parent_for, ShowDialog show,
                                               GMainContext* context) {
  return std::make_shared<Host>(std::move(parent_for), std::move(show), context);
}

}  // namespace nuvel::gtk_dialogs
