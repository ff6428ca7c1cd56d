#include "platform/gtk_dialogs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace nuvel::gtk_dialogs {
namespace {

TEST(GtkDialogs, FiltersMatchExtensionsInAnyCase) {
  EXPECT_EQ(any_case_glob("md"), "*.[mM][dD]");
  EXPECT_EQ(any_case_glob("zip"), "*.[zZ][iI][pP]");
  // A digit has no case, so it gets no brackets.
  EXPECT_EQ(any_case_glob("7z"), "*.7[zZ]");
}

TEST(GtkDialogs, TheDialogRunsOnTheLoopThreadWhileTheWorkerWaits) {
  GMainContext* context = g_main_context_new();
  std::thread::id shown_on;
  files::DialogRequest seen;
  auto host = dialog_host(
      [](WindowHandle*) -> GtkWindow* { return nullptr; },
      [&](const files::DialogRequest& request, GtkWindow*, Done done) {
        shown_on = std::this_thread::get_id();
        seen = request;
        // Answer later from the loop, as a real dialog's response does.
        g_main_context_invoke(context, [](gpointer d) -> gboolean {
          auto* answer = static_cast<Done*>(d);
          (*answer)(files::Picked{"/home/a/Notes.md", false});
          delete answer;
          return G_SOURCE_REMOVE;
        }, new Done(std::move(done)));
      },
      context);

  std::atomic<bool> finished{false};
  // Starts as an error, so the checks below fail unless pick really delivers a value.
  Result<std::optional<files::Picked>> answer = error("not answered");
  std::thread worker([&] {
    answer = host->pick(*files::dialog_for("save-markdown", std::string("Notes.md")), nullptr);
    finished = true;
    // The loop may be blocked with nothing left to dispatch; waking it lets it see finished.
    g_main_context_wakeup(context);
  });
  while (!finished) g_main_context_iteration(context, TRUE);
  // After the join, answer can be read without a lock.
  worker.join();

  EXPECT_EQ(shown_on, std::this_thread::get_id());
  EXPECT_EQ(seen.title, "Export as Markdown");
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->value, "/home/a/Notes.md");

  // Awaiting on the loop's own thread would hang: refused instead.
  ASSERT_TRUE(g_main_context_acquire(context));
  EXPECT_FALSE(host->pick(*files::dialog_for("open-zip", std::nullopt), nullptr));
  g_main_context_release(context);
  host.reset();
  g_main_context_unref(context);
}

}  // namespace
}  // namespace nuvel::gtk_dialogs
