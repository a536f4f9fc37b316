// Menus: GMenu models on the GtkApplication, GActions behind their items.
#include <cctype>

#include "platform/webview/gtk/gtk_internal.h"

namespace webview::gtk {

namespace {

// Ties a Predefined kind to an action of the application, its label pattern and its key;
// install_menu reads `bind` to decide whether the key becomes a real accelerator or is only shown
// beside the item.
struct PredefinedAction {
  Predefined kind;
  const char* action;  // an action of the application ("app.<action>")
  const char* label;   // "%s" stands for the product name
  const char* accel;   // GTK notation, or null
  bool bind;           // false: shown in the menu, but the key stays the page's
};

// The editing keys are only shown: bound, they would never reach the page,
// and WebKit already gives them their usual meaning in editable content.
constexpr PredefinedAction kPredefined[] = {
    {Predefined::About, "pd-about", "About %s", nullptr, false},
    {Predefined::Hide, "pd-hide", "Hide %s", nullptr, false},
    {Predefined::Quit, "pd-quit", "Quit %s", "<Control>q", true},
    {Predefined::Undo, "pd-undo", "Undo", "<Control>z", false},
    {Predefined::Redo, "pd-redo", "Redo", "<Shift><Control>z", false},
    {Predefined::Cut, "pd-cut", "Cut", "<Control>x", false},
    {Predefined::Copy, "pd-copy", "Copy", "<Control>c", false},
    {Predefined::Paste, "pd-paste", "Paste", "<Control>v", false},
    {Predefined::SelectAll, "pd-select-all", "Select All", "<Control>a", false},
    {Predefined::Minimize, "pd-minimize", "Minimize", nullptr, false},
    {Predefined::Maximize, "pd-maximize", "Maximize", nullptr, false},
    {Predefined::CloseWindow, "pd-close-window", "Close Window", "<Control>w", true},
};

// A linear search of kPredefined; kinds that have no entry give null, and install_menu then leaves
// their items out of the menu.
const PredefinedAction* predefined(Predefined kind) {
  for (const auto& entry : kPredefined)
    if (entry.kind == kind) return &entry;
  return nullptr;  // Hide Others, Show All: nothing to do on Linux
}

// Menu labels read "_" as a mnemonic mark.
std::string menu_label(std::string_view text) {
  std::string out;
  // Each underscore is doubled so it shows as itself rather than marking a mnemonic: "Save_As"
  // becomes "Save__As".
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Only the first "%s" is replaced, and escaping comes after the replacement, so underscores in the
// product name are doubled too: "About %s" with "My_App" gives "About My__App".
std::string format_label(const char* pattern, const std::string& product) {
  std::string text = pattern;
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, product);
  return menu_label(text);
}

void set_accels(GtkApplication* application, const std::string& action, const char* accel) {
  // A null accel makes this an empty null-terminated list, which clears every key of the action;
  // install_menu relies on this to unbind keys.
  const char* accels[] = {accel, nullptr};
  gtk_application_set_accels_for_action(application, ("app." + action).c_str(), accels);
}

// Data for one text item's "activate" handler: the application and the item id that goes out with
// its MenuEvent. The closure's destroy notify deletes it when the handler goes away.
struct TextAction {
  AppImpl* app;
  std::string id;
};

}  // namespace

Result<std::string> gtk_accelerator(std::string_view accelerator) {
  // The text is checked first; the rest only converts it, with gtk_accelerator_parse as the final
  // check.
  if (auto valid = validate_accelerator(accelerator); !valid) return std::move(valid).take_error();
  std::vector<std::string_view> tokens;
  size_t start = 0;
  for (;;) {
    size_t plus = accelerator.find('+', start);
    // A "+" that is the last character and directly follows a separator is the key itself. For
    // "Ctrl++", the tokens are "Ctrl" and "+", and the result is "<Control>plus".
    if (plus == start && plus + 1 == accelerator.size()) plus = std::string_view::npos;
    tokens.push_back(accelerator.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::string out;
  // Every token except the last is a modifier; one that is not listed below adds nothing to the
  // output.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    std::string_view mod = tokens[i];
    if (mod == "CmdOrCtrl" || mod == "CommandOrControl" || mod == "Ctrl" || mod == "Control")
      out += "<Control>";
    else if (mod == "Cmd" || mod == "Command" || mod == "Super")
      out += "<Super>";
    else if (mod == "Alt" || mod == "Option")
      out += "<Alt>";
    else if (mod == "Shift")
      out += "<Shift>";
  }
  std::string_view key = tokens.back();
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"Plus", "plus"},     {"Space", "space"},   {"Tab", "Tab"},        {"Backspace", "BackSpace"},
      {"Delete", "Delete"}, {"Insert", "Insert"}, {"Return", "Return"},  {"Enter", "Return"},
      {"Up", "Up"},         {"Down", "Down"},     {"Left", "Left"},      {"Right", "Right"},
      {"Home", "Home"},     {"End", "End"},       {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"},
      {"Escape", "Escape"}, {"Esc", "Escape"}};
  std::string name;
  // The names in kNamed are all distinct, so at most one entry matches even though the loop does
  // not break.
  for (auto [text, gdk] : kNamed)
    if (key == text) name = gdk;
  if (name.empty()) {
    // A single letter or digit is lowercased ("R" gives "r"); any other single character takes the
    // GDK name of its Unicode keyval.
    if (key.size() == 1) {
      auto c = static_cast<unsigned char>(key[0]);
      if (std::isalnum(c)) {
        name = std::string(1, static_cast<char>(std::tolower(c)));
      } else if (const char* gdk = gdk_keyval_name(gdk_unicode_to_keyval(c))) {
        name = gdk;
      }
    } else {
      name = std::string(key);  // F1 … F24
    }
  }
  out += name;
  guint keyval = 0;
  GdkModifierType mods = GdkModifierType(0);
  // When GTK cannot read the result it leaves keyval at 0, and the error then quotes the caller's
  // text. For example, "CmdOrCtrl+Shift+R" passes as "<Control><Shift>r".
  gtk_accelerator_parse(out.c_str(), &keyval, &mods);
  if (keyval == 0) return base::err("invalid accelerator: " + std::string(accelerator));
  return out;
}

void AppImpl::install_predefined_actions() {
  // The actions that do not edit are added from one table with `this` as their user data; the six
  // editing actions are added separately below.
  static constexpr GActionEntry kEntries[] = {
      {"pd-about",
       +[](GSimpleAction*, GVariant*, gpointer self) { static_cast<AppImpl*>(self)->show_about(); },
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"pd-hide",
       +[](GSimpleAction*, GVariant*, gpointer self) {
         // Hide minimizes every web view window and ignores each result.
         for (auto& window : static_cast<AppImpl*>(self)->webview_windows())
           (void)window->minimize();
       },
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"pd-quit",
       +[](GSimpleAction*, GVariant*, gpointer self) { static_cast<AppImpl*>(self)->terminate(); },
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"pd-minimize",
       +[](GSimpleAction*, GVariant*, gpointer self) {
         if (auto window = static_cast<AppImpl*>(self)->focused_window()) (void)window->minimize();
       },
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"pd-maximize",
       +[](GSimpleAction*, GVariant*, gpointer self) {
         // Toggles the focused window between maximized and not; it does nothing once that
         // window's widget is gone.
         auto window = static_cast<AppImpl*>(self)->focused_window();
         if (!window || !window->gtk_window()) return;
         if (gtk_window_is_maximized(window->gtk_window()))
           gtk_window_unmaximize(window->gtk_window());
         else
           gtk_window_maximize(window->gtk_window());
       },
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"pd-close-window",
       +[](GSimpleAction*, GVariant*, gpointer self) {
         auto* app = static_cast<AppImpl*>(self);
         // Closing goes through close_requested instead of destroying the widget directly.
         if (auto window = app->focused_window()) app->close_requested(*window);
       },
       nullptr,
       nullptr,
       nullptr,
       {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(application_), kEntries, G_N_ELEMENTS(kEntries),
                                  this);

  // Each editing action stores its WebKit command on itself as object data, so a single handler
  // serves all six. The commands are static strings, so no destroy notify is needed.
  static constexpr std::pair<const char*, const char*> kEditing[] = {
      {"pd-undo", WEBKIT_EDITING_COMMAND_UNDO},
      {"pd-redo", WEBKIT_EDITING_COMMAND_REDO},
      {"pd-cut", WEBKIT_EDITING_COMMAND_CUT},
      {"pd-copy", WEBKIT_EDITING_COMMAND_COPY},
      {"pd-paste", WEBKIT_EDITING_COMMAND_PASTE},
      {"pd-select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  for (auto [name, command] : kEditing) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_object_set_data(G_OBJECT(action), "editing-command", const_cast<char*>(command));
    g_signal_connect(
        action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer self) {
          auto window = static_cast<AppImpl*>(self)->focused_window();
          if (!window) return;
          // This assumes the window's web view is a WebViewImpl; view() is null once the widget is
          // destroyed, and the command is then dropped.
          auto webview = std::static_pointer_cast<WebViewImpl>(window->webview());
          if (!webview || !webview->view()) return;
          auto* command =
              static_cast<const char*>(g_object_get_data(G_OBJECT(action), "editing-command"));
          webkit_web_view_execute_editing_command(webview->view(), command);
        }),
        this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
    // The action map holds its own reference after g_action_map_add_action, so the local one is
    // released here.
    g_object_unref(action);
  }
}

// Finds the web view window that GTK reports as active. When none is (for example while another
// dialog has focus), it falls back to the first web view window, and it returns null only when
// there are none.
std::shared_ptr<WindowImpl> AppImpl::focused_window() {
  GtkWindow* active = gtk_application_get_active_window(application_);
  auto windows = webview_windows();
  for (auto& window : windows) {
    auto impl = std::static_pointer_cast<WindowImpl>(window);
    if (impl->gtk_window() && impl->gtk_window() == active) return impl;
  }
  return windows.empty() ? nullptr : std::static_pointer_cast<WindowImpl>(windows.front());
}

void AppImpl::show_about() {
  GtkWidget* about = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), context_.config.product_name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), context_.config.version.c_str());
  // The list is freed but not its pixbufs; the first icon becomes the dialog's logo.
  if (GList* icons = gtk_window_get_default_icon_list()) {
    gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(about), GDK_PIXBUF(icons->data));
    g_list_free(icons);
  }
  if (GtkWindow* active = gtk_application_get_active_window(application_))
    gtk_window_set_transient_for(GTK_WINDOW(about), active);
  // The dialog is destroyed on any response, including when it is closed.
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

Result<void> AppImpl::set_menu(MenuBar menu) {
  // Callable from any thread: on_main runs install_menu on the main thread and waits for its
  // result, and the menu is copied into the lambda.
  return on_main<void>([this, menu]() -> Result<void> { return install_menu(menu); });
}

Result<void> AppImpl::install_menu(const MenuBar& menu) {
  // Every accelerator is checked before anything changes, so a refused
  // menu leaves the current one in place.
  std::map<const MenuItem*, std::string> accels;
  // The converted keys are stored under each item's address, which stays valid because `menu` is
  // not changed during this call.
  for (const Submenu& submenu : menu.menus)
    for (const MenuItem& item : submenu.items)
      if (item.kind == MenuItem::Kind::Text && item.accelerator) {
        auto accel = gtk_accelerator(*item.accelerator);
        if (!accel) return std::move(accel).take_error();
        accels[&item] = *accel;
      }

  // The previous menu's actions and their keys are removed before any new ones are built.
  for (const std::string& name : menu_actions_) {
    set_accels(application_, name, nullptr);
    g_action_map_remove_action(G_ACTION_MAP(application_), name.c_str());
  }
  menu_actions_.clear();
  std::set<std::string> in_menu;

  const std::string& product = context_.config.product_name;
  GMenu* bar = g_menu_new();
  for (const Submenu& submenu : menu.menus) {
    GMenu* items = g_menu_new();
    GMenu* section = g_menu_new();
    // A section is appended only when it has items, so leading or repeated separators create no
    // empty section; a new section then starts.
    auto flush = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
        g_menu_append_section(items, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
      }
    };
    for (const MenuItem& item : submenu.items) {
      switch (item.kind) {
        case MenuItem::Kind::Separator:
          flush();
          break;
        case MenuItem::Kind::Text: {
          // Action names count up from "menu-0" for each menu, because menu_actions_ was just
          // cleared.
          std::string name = "menu-" + std::to_string(menu_actions_.size());
          GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
          g_simple_action_set_enabled(action, item.enabled);
          // The destroy notify frees the TextAction once the action and its handler are gone, such
          // as when the next install removes the action.
          g_signal_connect_data(
              action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                auto* text = static_cast<TextAction*>(data);
                text->app->deliver_menu_event(MenuEvent{text->id});
              }),
              new TextAction{this, item.id},
              +[](gpointer data, GClosure*) { delete static_cast<TextAction*>(data); },
              GConnectFlags(0));
          g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
          g_object_unref(action);
          menu_actions_.push_back(name);
          auto accel = accels.find(&item);
          if (accel != accels.end()) set_accels(application_, name, accel->second.c_str());
          g_menu_append(section, menu_label(item.text).c_str(), ("app." + name).c_str());
          break;
        }
        case MenuItem::Kind::Predefined: {
          const PredefinedAction* entry = predefined(item.predefined);
          if (!entry) break;
          GMenuItem* menu_item = g_menu_item_new(format_label(entry->label, product).c_str(),
                                                 (std::string("app.") + entry->action).c_str());
          // A key that is not bound appears only as the item's "accel" attribute, so the key press
          // still reaches the page.
          if (entry->accel && !entry->bind)
            g_menu_item_set_attribute(menu_item, "accel", "s", entry->accel);
          g_menu_append_item(section, menu_item);
          g_object_unref(menu_item);
          // This records which predefined actions appear, so that only their bound keys are
          // enabled after the loop.
          in_menu.insert(entry->action);
          break;
        }
      }
    }
    // This flushes the trailing section; afterwards `section` is an empty menu that is only
    // released.
    flush();
    g_object_unref(section);
    g_menu_append_submenu(bar, menu_label(submenu.text).c_str(), G_MENU_MODEL(items));
    g_object_unref(items);
  }
  // A predefined item's key works while the item is in the menu.
  for (const auto& entry : kPredefined)
    if (entry.bind)
      set_accels(application_, entry.action, in_menu.count(entry.action) ? entry.accel : nullptr);
  // The new bar replaces the old one on the GtkApplication, which takes its own reference.
  gtk_application_set_menubar(application_, G_MENU_MODEL(bar));
  g_object_unref(bar);
  return {};
}

// The default bar is built from the product name; an error from it is ignored.
void AppImpl::install_default_menu() {
  (void)install_menu(default_menu_bar(context_.config.product_name));
}

}  // namespace webview::gtk
