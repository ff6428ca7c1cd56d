#pragma once
// Native file dialogs and files opened with the app. The dialog itself belongs to the platform: the
// shell manages a DialogHost (GTK's in src/platform/gtk_dialogs.*; a fake in tests). `dialog_pick`
// runs on a worker and waits while the host shows the dialog on the main thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"
#include "core/result.hpp"

namespace nuvel::files {

struct DialogRequest {
  std::string kind;  // "open-markdown", "open-zip" or "save-markdown"
  std::string title;
  std::string filter_name;
  std::vector<std::string> extensions;  // without the dot, lower case
  bool save = false;
  std::optional<std::string> file_name;  // the proposed name of a save dialog
};

// What a dialog gave back: a local path, or a URL when the platform had no path for it.
struct Picked {
  std::string value;
  bool is_url = false;
};

// Managed state. pick() is called on a worker thread, never the main thread; it shows the dialog
// (parented to the calling window when it has one) and returns once the dialog has closed: nothing
// when the user cancelled.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  virtual Result<std::optional<Picked>> pick(const DialogRequest& request, WindowHandle* window) = 0;
};

// The dialog of a kind, or nothing for an unknown kind. An empty file name proposes none.
std::optional<DialogRequest> dialog_for(std::string_view kind, const std::optional<std::string>& file_name);

// A file URL (scheme "file", host absent, empty or "localhost") as a path, percent-decoded, invalid
// UTF-8 replaced; nothing for any other URL or one that gives no usable path.
std::optional<std::string> opened_url_to_path(std::string_view url);

// Files opened with the app, one event of the system: the usable paths get the "open-markdown"
// grants (failures ignored), join PendingOpenFiles as one batch (dropped when its lock is poisoned),
// and "open-files" is emitted. An event with no usable path changes nothing. Main thread.
void accept_opened_files(AppHandle& app, const std::vector<std::string>& urls);

}  // namespace nuvel::files
