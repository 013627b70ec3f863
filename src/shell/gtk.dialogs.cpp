// Native dialogs, all asynchronous: a command answers when its dialog
// closes, and the main loop never nests.
#include <filesystem>

#include "shell/gtk.internal.h"

namespace vostrel::shell {
namespace {

// GTK's patterns are case-sensitive: "*.txt" becomes "*.[tT][xX][tT]".
std::string case_insensitive_pattern(const std::string& ext) {
  // An empty or "*" extension matches every file. Otherwise the extension comes without its dot,
  // e.g. "md" yields "*.[mM][dD]" and "mp3" yields "*.[mM][pP]3".
  if (ext == "*" || ext.empty()) return "*";
  std::string p = "*.";
  for (unsigned char c : ext) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += static_cast<char>(g_ascii_tolower(c));
      p += static_cast<char>(g_ascii_toupper(c));
      p += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

// Adds one GtkFileFilter per entry, holding each of its extensions as a pattern. An empty name
// leaves GTK's own label on the filter.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    if (!f.name.empty()) gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Carries the callback through GTK's untyped signal data. It is allocated in file_dialog and
// deleted by on_chooser_response.
struct ChooserState {
  std::function<void(std::vector<std::filesystem::path>)> done;
};

// Any response other than accept, such as cancel or closing the window, answers with an empty
// vector. Each name GTK returns is copied into a path, then freed, and the list is freed after
// them.
void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<ChooserState*>(data);
  std::vector<std::filesystem::path> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = files; l; l = l->next) {
      paths.emplace_back(static_cast<const char*>(l->data));
      g_free(l->data);
    }
    g_slist_free(files);
  }
  // The callback runs before the state is deleted and the dialog destroyed, so it still gets its
  // paths while the chooser is on screen.
  state->done(std::move(paths));
  delete state;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

struct MessageState {
  std::function<void(bool)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<MessageState*>(data);
  // Yes or OK counts as true. No, Escape or closing the window gives false.
  state->done(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
  delete state;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Info, and any value outside the switch, falls through to an info dialog.
GtkMessageType message_type(MessageDialog::Kind kind) {
  switch (kind) {
    case MessageDialog::Kind::Warning: return GTK_MESSAGE_WARNING;
    case MessageDialog::Kind::Error: return GTK_MESSAGE_ERROR;
    case MessageDialog::Kind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

// Returning TRUE tells WebKit the dialog is handled. Prompts and other types return FALSE, leaving
// them to WebKit.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* sd, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(sd);
  const std::string text = webkit_script_dialog_get_message(sd);
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    // Shown, not waited for: the page goes on at once.
    GtkWidget* box = message_box(*impl, MessageDialog{.text = text});
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
    return TRUE;
  }
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    GtkWidget* box = message_box(*impl, MessageDialog{.text = text, .yes_no = true});
    // The extra reference keeps the script dialog alive past this handler, since the answer only
    // arrives in the response callback. That callback confirms, closes and then unrefs it.
    webkit_script_dialog_ref(sd);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                       auto* dialog = static_cast<WebKitScriptDialog*>(p);
                       webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_YES);
                       webkit_script_dialog_close(dialog);
                       webkit_script_dialog_unref(dialog);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     sd);
    gtk_widget_show(box);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// Builds a modal dialog that is not yet shown; the caller connects "response" and shows it.
// Without a window it has no parent. A yes/no box always uses the question icon, whatever its
// kind, and empty labels fall back to mnemonic defaults.
GtkWidget* message_box(GtkBackend& impl, const MessageDialog& d) {
  GtkWidget* dialog = gtk_message_dialog_new(
      impl.window ? GTK_WINDOW(impl.window) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
      d.yes_no ? GTK_MESSAGE_QUESTION : message_type(d.kind), GTK_BUTTONS_NONE, "%s", d.text.c_str());
  if (d.yes_no) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.no_label.empty() ? "_No" : d.no_label.c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.yes_label.empty() ? "_Yes" : d.yes_label.c_str(), GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  }
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.empty() ? config::kProductName : d.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

// The MessageState allocated here is owned and deleted by on_message_response when the box
// answers.
void GtkBackend::message_dialog(const MessageDialog& d, std::function<void(bool yes)> done) {
  GtkWidget* box = message_box(*this, d);
  g_signal_connect(box, "response", G_CALLBACK(on_message_response), (new MessageState{std::move(done)}));
  gtk_widget_show(box);
}

// The mode picks the action, default title and accept label; OpenFolder keeps "_Open". Save asks
// before overwriting, while the other modes take the multiple flag.
void GtkBackend::file_dialog(const FileDialog& d, std::function<void(std::vector<std::filesystem::path>)> done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* default_title = "Open File";
  const char* accept = "_Open";
  if (d.mode == FileDialog::Mode::OpenFolder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    default_title = "Select Folder";
  } else if (d.mode == FileDialog::Mode::Save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    default_title = "Save File";
    accept = "_Save";
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(d.title.empty() ? default_title : d.title.c_str(),
                                                  window ? GTK_WINDOW(window) : nullptr, action, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  if (d.mode == FileDialog::Mode::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  } else {
    gtk_file_chooser_set_select_multiple(chooser, d.multiple);
  }
  add_filters(chooser, d.filters);
  // Folder, file and name are applied in this order, so a later setting can override what an
  // earlier one chose.
  if (!d.folder.empty()) gtk_file_chooser_set_current_folder(chooser, d.folder.c_str());
  if (!d.file.empty()) gtk_file_chooser_set_filename(chooser, d.file.c_str());
  if (!d.name.empty()) gtk_file_chooser_set_current_name(chooser, d.name.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), (new ChooserState{std::move(done)}));
  gtk_widget_show(dialog);
}

// Routes WebKit's script dialogs through on_script_dialog with impl's address as data, so impl
// must outlive the view.
void install_script_dialogs(GtkBackend& impl) {
  g_signal_connect(impl.view, "script-dialog", G_CALLBACK(on_script_dialog), &impl);
}

}  // namespace vostrel::shell
