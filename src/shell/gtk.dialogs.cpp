// Native dialogs, all asynchronous: a command answers when its dialog
// closes, and the main loop never nests.
#include <filesystem>

#include "common/utf8.h"
#include "shell/gtk.internal.h"

namespace vostrel::shell {
namespace {

// GTK's patterns are case-sensitive: "*.txt" becomes "*.[tT][xX][tT]".
std::string case_insensitive_pattern(const std::string& ext) {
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

void add_filters(GtkFileChooser* chooser, const Json& options) {
  if (!options.contains("filters") || !options["filters"].is_array()) return;
  for (const auto& f : options["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (f.contains("name") && f["name"].is_string())
      gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& e : f["extensions"]) {
        if (e.is_string()) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(e.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

std::string text_option(const Json& options, const char* key) {
  return options.contains(key) && options[key].is_string() ? options[key].get<std::string>() : std::string();
}

struct ChooserState {
  Reply reply;
  bool multiple = false;
};

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<ChooserState*>(data);
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList* l = files; l; l = l->next) {
      paths.push_back(path_to_page_text(static_cast<const char*>(l->data)));
      g_free(l->data);
    }
    g_slist_free(files);
    if (!paths.empty()) result = state->multiple ? paths : paths.front();
  }
  state->reply(OrderedJson(result));
  delete state;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkWidget* make_chooser(Application::Impl& impl, GtkFileChooserAction action, const Json& options,
                        const char* default_title, const char* accept) {
  std::string title = text_option(options, "title");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.empty() ? default_title : title.c_str(),
                                                  impl.window ? GTK_WINDOW(impl.window) : nullptr, action, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

}  // namespace

void dialog_open(Application::Impl& impl, const Json& options, Reply reply) {
  const bool directory = options.value("directory", false);
  const bool multiple = options.value("multiple", false);
  GtkWidget* dialog =
      make_chooser(impl, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, options,
                   directory ? "Select Folder" : "Open File", "_Open");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  add_filters(GTK_FILE_CHOOSER(dialog), options);
  const std::string def = text_option(options, "defaultPath");
  if (!def.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(def, ec)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), def.c_str());
    } else {
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), def.c_str());
    }
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), (new ChooserState{std::move(reply), multiple}));
  gtk_widget_show(dialog);
}

void dialog_save(Application::Impl& impl, const Json& options, Reply reply) {
  GtkWidget* dialog = make_chooser(impl, GTK_FILE_CHOOSER_ACTION_SAVE, options, "Save File", "_Save");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  add_filters(GTK_FILE_CHOOSER(dialog), options);
  const std::string def = text_option(options, "defaultPath");
  if (!def.empty()) {
    std::filesystem::path p(def);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), def.c_str());
    } else {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), p.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), p.filename().c_str());
    }
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), (new ChooserState{std::move(reply), false}));
  gtk_widget_show(dialog);
}

namespace {

struct MessageState {
  Reply reply;
  bool yes_no;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<MessageState*>(data);
  const bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
  state->reply(OrderedJson(yes));
  delete state;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

GtkWidget* show_message_box(Application::Impl& impl, const std::string& title, const std::string& text,
                            const std::string& kind, bool yes_no, const std::string& yes_label,
                            const std::string& no_label) {
  GtkWidget* dialog =
      gtk_message_dialog_new(impl.window ? GTK_WINDOW(impl.window) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                             yes_no ? GTK_MESSAGE_QUESTION : message_type(kind), GTK_BUTTONS_NONE, "%s", text.c_str());
  if (yes_no) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), no_label.empty() ? "_No" : no_label.c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), yes_label.empty() ? "_Yes" : yes_label.c_str(), GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  }
  gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? config::kProductName : title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* sd, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(sd);
  const std::string text = webkit_script_dialog_get_message(sd);
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    // Shown, not waited for: the page goes on at once.
    GtkWidget* box = show_message_box(*impl, "", text, "info", false, "", "");
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
    return TRUE;
  }
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    GtkWidget* box = show_message_box(*impl, "", text, "info", true, "", "");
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

void dialog_message(Application::Impl& impl, const Json& args, Reply reply) {
  auto text = [&](const char* key) {
    return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
  };
  const bool yes_no = text("buttons") == "YesNo";
  GtkWidget* box = show_message_box(impl, text("title"), text("message"), text("kind"), yes_no, text("okLabel"),
                                    text("cancelLabel"));
  g_signal_connect(box, "response", G_CALLBACK(on_message_response), (new MessageState{std::move(reply), yes_no}));
  gtk_widget_show(box);
}

void install_script_dialogs(Application::Impl& impl) {
  g_signal_connect(impl.view, "script-dialog", G_CALLBACK(on_script_dialog), &impl);
}

}  // namespace vostrel::shell
