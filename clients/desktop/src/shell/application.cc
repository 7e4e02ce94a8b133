#include "clients/desktop/src/shell/application.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "clients/desktop/src/command/dispatcher.h"
#include "clients/desktop/src/command/task_pool.h"
#include "clients/desktop/src/config/app_identity.h"
#include "clients/desktop/src/config/content_policy.h"
#include "clients/desktop/src/config/deep_links.h"
#include "clients/desktop/src/native/exit_stop.h"
#include "clients/desktop/src/process/proc_file.h"
#include "clients/desktop/src/shell/asset_server.h"
#include "clients/desktop/src/shell/body_route.h"
#include "clients/desktop/src/shell/channel.h"
#include "clients/desktop/src/shell/exit_dialog_texts.h"
#include "clients/desktop/src/shell/file_choosers.h"
#include "clients/desktop/src/shell/gtk_clipboard.h"
#include "clients/desktop/src/shell/main_thread.h"
#include "clients/desktop/src/shell/main_window.h"
#include "clients/desktop/src/shell/page_actions.h"
#include "clients/desktop/src/shell/page_allocator.h"
#include "clients/desktop/src/shell/page_preload.h"
#include "clients/desktop/src/shell/page_renderer.h"
#include "clients/desktop/src/shell/shell_commands.h"
#include "clients/desktop/src/shell/shell_texts.h"
#include "clients/desktop/src/shell/start_backdrop.h"
#include "clients/desktop/src/shell/start_marks.h"
#include "clients/desktop/src/shell/test_mining.h"
#include "clients/desktop/src/shell/test_overrides.h"
#include "clients/desktop/src/shell/tray.h"
#include "platform/os/atomic_write.h"
#include "platform/core/mutex.h"

namespace zelk::desktop {
namespace {

constexpr int kStartFailure = 101;
// After the page has loaded, its start (the splash lasts 2.5 s) goes before the icon theme.
constexpr guint kThemeIconAfterLoadS = 3;

// The generated context: what the start-up computes once before the application is built.
struct AppContext {
  std::vector<std::string> script_hashes;
};

struct TestOptions {
  bool enabled = false;
  std::optional<std::filesystem::path> assets_dir;
  std::optional<pid_t> miner_pid;
  long timeout_ms = 60'000;
  long find_ms = 10'000;
};

TestOptions ReadTestOptions() {
  TestOptions t;
  const char* test = std::getenv("ZELK_DESKTOP_TEST");
  t.enabled = test != nullptr && std::string_view(test) == "1";
  if (!t.enabled) return t;
  if (const char* dir = std::getenv("ZELK_DESKTOP_ASSETS_DIR"); dir != nullptr && *dir) {
    t.assets_dir = dir;
  }
  if (const char* pid = std::getenv("ZELK_DESKTOP_TEST_MINER_PID"); pid != nullptr) {
    long v = std::strtol(pid, nullptr, 10);
    if (v > 0) t.miner_pid = static_cast<pid_t>(v);
  }
  if (const char* ms = std::getenv("ZELK_DESKTOP_TIMEOUT_MS"); ms != nullptr) {
    long v = std::strtol(ms, nullptr, 10);
    if (v > 0) t.timeout_ms = v;
  }
  if (const char* ms = std::getenv("ZELK_DESKTOP_FIND_MS"); ms != nullptr) {
    long v = std::strtol(ms, nullptr, 10);
    if (v > 0) t.find_ms = v;
  }
  return t;
}

class App {
 public:
  App(AppContext context, SetupSteps steps, StartOptions start)
      : context_(std::move(context)),
        steps_(std::move(steps)),
        start_(std::move(start)),
        test_(ReadTestOptions()),
        pool_(std::make_unique<TaskPool>(8)),
        dispatcher_(*pool_, [](std::function<void()> f) { PostToMain(std::move(f)); }) {}

  int Run(int argc, char** argv) {
    std::string id(kIdentifier);
    app_ = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app_, "command-line", G_CALLBACK(OnCommandLine), this);
    int status = g_application_run(G_APPLICATION(app_), argc, argv);
    // The link schemes' registration: a file write and a look-up, then a program started unwaited.
    if (scheme_claim_.joinable()) scheme_claim_.join();
    // The exit has told the long work to end (transfers stopped, the sidecar killed, the
    // choosers answered): every command still running ends, and its thread is joined, before
    // the objects it uses go. Their answers have no page to reach any more.
    dispatcher_.Close();
    pool_.reset();
    g_object_unref(app_);
    return status == 0 ? exit_status_ : status;
  }

 private:
  static int OnCommandLine(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* self = static_cast<App*>(data);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    if (self->window_ == nullptr) {
      self->Start(args);
    } else if (auto options = ParseStartOptions(args); !options || options->Any()) {
      // Only a first start takes options: a running instance keeps its network.
      g_application_command_line_printerr(line, "%s\n", kStartOptionsTooLate);
      return 2;
    } else {
      self->SecondStart(args);
    }
    return 0;
  }

  void Say(const std::string& line) {
    if (!test_.enabled) return;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  // Runs `steps` in order and takes what they add; false after a failure, which ends the start.
  bool RunSetupSteps(const std::vector<SetupStep>& steps) {
    for (const SetupStep& step : steps) {
      SetupOutput out;
      core::Status status = step(data_dir_, *channel_, out);
      if (!status) {
        Fail("Failed to setup app: " + status.error().Text());
        return false;
      }
      for (Command& c : out.commands) {
        if (auto installed = dispatcher_.Install(std::move(c)); !installed) {
          Fail("Failed to setup app: " + installed.error().Text());
          return false;
        }
      }
      if (out.mining) mining_ = std::move(out.mining);
      for (auto& f : out.at_exit) at_exit_.push_back(std::move(f));
      if (out.page_appearance) page_appearance_ = std::move(out.page_appearance);
    }
    return true;
  }

  // The setup hook and the main window, on the first start. The window is made as soon as the
  // steps it waits for have run: its page's processes start (linking WebKit, connecting to the
  // display) while the other steps and the tray are made here.
  void Start(const std::vector<std::string>& args) {
    MarkStart(StartMark::kReady);
    data_dir_ = std::filesystem::path(g_get_user_data_dir()) / std::string(kIdentifier);
    std::error_code ec;
    std::filesystem::create_directories(data_dir_, ec);
    if (ec) return Fail("Failed to setup app: app data dir: " + ec.message());
    channel_ = std::make_unique<Channel>(dispatcher_, StartLinks(args));
    channel_->OnWindowDrag([this] { Say("window drag"); });
    if (auto config = TestModePageConfig(ReadTestOverrides())) {
      channel_->SetTestModeConfig(std::move(*config));
    }
    if (auto config = StartPageConfig(start_)) channel_->SetStartConfig(std::move(*config));
    if (!RunSetupSteps(steps_.before_window)) return;
    ShellCommandContext shell;
    shell.data_dir = data_dir_;
    shell.main_window = [this] { return window_.get(); };
    shell.clipboard = clipboard_.get();
    shell.secrets = secrets_.get();
    shell.on_notification_tap = [this] { ShowAndNavigate(); };
    shell.language = [this] { return Language(); };
    for (Command& c : ShellCommands(std::move(shell))) {
      if (auto installed = dispatcher_.Install(std::move(c)); !installed) {
        return Fail("Failed to setup app: " + installed.error().Text());
      }
    }

    assets_ = std::make_unique<AssetServer>(test_.assets_dir, context_.script_hashes);
    body_route_ = std::make_unique<BodyRoute>(dispatcher_);
    assets_->SetBodyRoute(body_route_.get());
    MainWindowOptions options;
    options.data_dir = data_dir_;
    options.on_close_request = [this] { return OnCloseRequest(); };
    options.console_to_stdout = test_.enabled;
    if (test_.enabled) options.test_file_choice = TakeChooserAnswerForTest;
    if (auto release = ReadTestOverrides().release; release && !release->cert_file.empty()) {
      options.test_trusted_certificate = release->cert_file;
      options.test_trusted_host = release->host;
    }
    options.on_loaded = [this](const std::string& uri) {
      Say("loaded " + uri);
      Say(StartMarksLine());
      // The link schemes are registered once the page has loaded, on a thread of their own:
      // the desktop entry's write waits for the disk and asking the desktop which program
      // opens them reads every application entry (together 20-35 ms on a quiet machine, a few
      // hundred under load), while the page, starting now, has its kept state, its texts and
      // every answer served on this thread. Registration is best effort: a failure leaves
      // links unregistered.
      if (!deep_links_registered_) {
        deep_links_registered_ = true;
        scheme_claim_ = std::thread(RegisterDeepLinkSchemes);
        g_timeout_add_seconds(kThemeIconAfterLoadS, UseThemeIcon, this);
      }
    };
    options.backdrop = StartBackdrop(page_appearance_, SystemColorSchemeDark());
    SetDefaultWindowIcon();
    window_ = std::make_unique<MainWindow>(app_, *assets_, *channel_, std::move(options));
    // The window's page and network processes have started: later children load only their own.
    EndPagePreload();

    if (!RunSetupSteps(steps_.after_window)) return;
    MarkStart(StartMark::kSetupDone);
    if (test_.miner_pid) mining_ = TestMining(*test_.miner_pid);
    // Without a tray host the application still starts; closing the window then quits.
    if (Tray::HostPresent()) {
      tray_ = std::make_unique<Tray>(
          data_dir_ / "icons", [this](const std::string& id) { OnTrayItem(id); },
          TrayTextsFor(Language()));
      tray_ready_.store(true);
    }
    MarkStart(StartMark::kTrayDone);
    Say(std::string("tray ") + (tray_ready_.load() ? "ready" : "absent"));
    g_timeout_add_seconds(2, OnWatchMining, this);
    if (test_.enabled) StartTestControl();
  }

  // Every window's icon: the embedded picture the tray shows too, until UseThemeIcon.
  static void SetDefaultWindowIcon() {
    const std::string png = ShellResource("tray-icon.png");
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        gtk_window_set_default_icon(pixbuf);
      }
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  // The theme's icon of the application where it is installed, in place of the embedded
  // picture, once the page has started: the look-up loads the icon theme (7-190 ms on this
  // thread, which serves the starting page's files and answers).
  static gboolean UseThemeIcon(gpointer data) {
    auto* self = static_cast<App*>(data);
    const std::string name(kIdentifier);
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), name.c_str())) {
      gtk_window_set_default_icon_name(name.c_str());
      if (self->window_)
        gtk_window_set_icon_name(GTK_WINDOW(self->window_->Widget()), name.c_str());
    }
    return G_SOURCE_REMOVE;
  }

  void Fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(kStartFailure);
  }

  void SecondStart(const std::vector<std::string>& args) {
    window_->Show();
    if (auto link = SecondStartDeepLink(args)) channel_->Emit("deep-link", *link);
    std::vector<std::string> links = StartLinks(args);
    if (!links.empty()) channel_->Emit("deep-link://new-url", links);
  }

  void ShowAndNavigate() {
    window_->Show();
    channel_->Emit("notification:navigate", "mining");
  }

  void OnTrayItem(const std::string& id) {
    if (id == "show") {
      window_->Show();
    } else if (id == "mining") {
      ShowAndNavigate();
    } else if (id == "stop-mining") {
      // The stop waits for a start in progress: never on the main thread.
      if (mining_) {
        MiningSeam* mining = mining_.get();
        (void)dispatcher_.RunWaiting([mining] { mining->StopMining(); });
      }
      tray_running_ = false;
      RefreshTray();
    } else if (id == "quit") {
      RequestExit();
    }
  }

  // Every 2 s: the tray follows the mining state, and the shell's texts the interface's
  // language (the page's document language, which the page sets from its own setting).
  static gboolean OnWatchMining(gpointer data) {
    auto* self = static_cast<App*>(data);
    bool running = self->mining_ && self->mining_->MiningRunning();
    if (running != self->tray_running_) {
      self->tray_running_ = running;
      self->RefreshTray();
    }
    if (self->window_) {
      self->window_->PageLanguage([self](std::string tag) { self->FollowLanguage(tag); });
    }
    return G_SOURCE_CONTINUE;
  }

  void FollowLanguage(const std::string& tag) {
    const std::string language = ShellLanguage(tag, "");
    if (language.empty() || language == Language()) return;
    {
      core::MutexLock lock(language_mu_);
      language_ = language;
    }
    RefreshTray();
    Say("language " + language);
  }

  void RefreshTray() {
    if (tray_) tray_->Refresh(tray_running_, TrayTextsFor(Language()));
  }

  // The language the shell's own texts are in: the system's until the page names its own.
  std::string Language() const {
    core::MutexLock lock(language_mu_);
    return language_;
  }

  // True lets the window close (which requests the exit); false keeps it.
  bool OnCloseRequest() {
    if (!exiting_.load() && !exit_confirmed_.load() && tray_ready_.load()) {
      window_->Hide();
      Say("hidden");
      return false;
    }
    RequestExit();
    return false;
  }

  void RequestExit() {
    if (exit_confirmed_.load() || !mining_ || !mining_->MiningActive()) return Exit();
    ShowExitDialog();
  }

  // The dialog speaks the interface's language, which the page is asked for first (the one the
  // shell's texts follow when the page does not answer in time).
  void ShowExitDialog() {
    window_->PageLanguage([this](std::string language) {
      const ExitDialogTexts texts = ExitDialogTextsFor(language, Language());
      GtkWidget* dialog =
          gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                 GTK_BUTTONS_NONE, "%s", texts.message.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), texts.title.c_str());
      gtk_dialog_add_button(GTK_DIALOG(dialog), texts.cancel.c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), texts.stop_and_quit.c_str(), GTK_RESPONSE_OK);
      g_signal_connect(dialog, "response", G_CALLBACK(OnExitAnswer), this);
      open_dialogs_.push_back(dialog);
      gtk_widget_show_all(dialog);
      Say("exit-dialog");
    });
  }

  // Test mode: what the newest open dialog shows (its title, message and buttons).
  std::string OpenDialogLine() const {
    if (open_dialogs_.empty()) return "dialog none";
    GtkWidget* dialog = open_dialogs_.back();
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    nlohmann::json shown = {{"title", title != nullptr ? title : ""},
                            {"text", text != nullptr ? text : ""},
                            {"buttons", nlohmann::json::array()}};
    g_free(text);
    for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
      if (button != nullptr) shown["buttons"].push_back(gtk_button_get_label(GTK_BUTTON(button)));
    }
    return "dialog " + shown.dump();
  }

  static void OnExitAnswer(GtkDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<App*>(data);
    std::erase(self->open_dialogs_, GTK_WIDGET(dialog));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response != GTK_RESPONSE_OK) return;
    self->exit_confirmed_.store(true);
    PostToMain([self] { self->RequestExit(); });
  }

  void Exit() {
    exiting_.store(true);
    window_->SaveState();
    Say("exiting");
    if (mining_) {
      auto start = std::chrono::steady_clock::now();
      ExitStopOutcome out = StopForExit(*mining_);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
      Say("stopped asked=" + std::to_string(out.stopped_anything) +
          " killed=" + std::to_string(out.killed) + " ms=" + std::to_string(ms));
    }
    for (const auto& f : at_exit_) f();
    // A chooser left open would hold its command's thread; a copied secret must not stay on
    // the clipboard past the program, whatever its time to live.
    CloseFileChoosers();
    secrets_->ClearAll();
    g_application_quit(G_APPLICATION(app_));
  }

  static void RegisterDeepLinkSchemes() {
    const std::string path = process::OwnExecutablePath();
    if (path.empty()) return;
    auto dir = std::filesystem::path(g_get_user_data_dir()) / "applications";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return;
    // Best effort: an entry that cannot be written leaves the one before (or none) in place,
    // and links unregistered.
    (void)WriteDesktopEntry(dir, path);
    ClaimSchemesUnlessTaken();
  }

  // A desktop entry alone does not make its program the one links open: the choice lives in
  // mimeapps.list, which xdg-mime writes as every desktop reads it. A scheme the user gave to
  // another program stays with that program.
  static void ClaimSchemesUnlessTaken() {
    const std::string ours = std::string(kIdentifier) + ".desktop";
    std::vector<std::string> args = {"xdg-mime", "default", ours};
    for (std::string_view scheme : kDeepLinkSchemes) {
      GAppInfo* current = g_app_info_get_default_for_uri_scheme(std::string(scheme).c_str());
      const char* id = current != nullptr ? g_app_info_get_id(current) : nullptr;
      if (current == nullptr || (id != nullptr && ours == id)) {
        args.push_back("x-scheme-handler/" + std::string(scheme));
      }
      if (current != nullptr) g_object_unref(current);
    }
    if (args.size() == 3) return;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Not waited for; a missing xdg-mime leaves the entry as the only registration.
    g_spawn_async(nullptr, argv.data(), nullptr,
                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                           G_SPAWN_STDERR_TO_DEV_NULL),
                  nullptr, nullptr, nullptr, nullptr);
  }

  // ---- test mode ----

  // The whole screen as the X server shows it, the program's dialogs over its window.
  static bool SnapshotScreen(const std::string& png) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                   gdk_window_get_height(root));
    if (pixbuf == nullptr) return false;
    const bool ok = gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return ok;
  }

  void StartTestControl() {
    GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnTestLine, this);
    g_io_channel_unref(in);
    g_timeout_add(
        static_cast<guint>(test_.timeout_ms),
        [](gpointer data) -> gboolean {
          // A line still waiting for the page gets its answer: the program ran out of time.
          auto* self = static_cast<App*>(data);
          if (self->page_action_running_) self->Say(self->running_verb_ + " error out of time");
          std::printf("timeout\n");
          std::fflush(stdout);
          // The long work still ends as at a quit (transfers stopped and their threads
          // joined, the sidecar killed), so no thread or child outlives the program unjoined.
          for (const auto& f : self->at_exit_) f();
          ::_exit(3);
        },
        this);
    Say("ready");
  }

  static gboolean OnTestLine(GIOChannel* in, GIOCondition cond, gpointer data) {
    auto* self = static_cast<App*>(data);
    if ((cond & G_IO_IN) == 0) return G_SOURCE_REMOVE;
    gchar* raw = nullptr;
    gsize len = 0;
    if (g_io_channel_read_line(in, &raw, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
      g_free(raw);
      return G_SOURCE_REMOVE;
    }
    std::string line(raw, len);
    g_free(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    self->OnTestLine(std::move(line));
    return G_SOURCE_CONTINUE;
  }

  // Lines are acted on in their order: while the page works on an action, the lines after it
  // wait for its answer (a snapshot after a click shows what the click did).
  void OnTestLine(std::string line) {
    held_lines_.push_back(std::move(line));
    DrainTestLines();
  }

  void DrainTestLines() {
    while (!page_action_running_ && !held_lines_.empty()) {
      std::string next = std::move(held_lines_.front());
      held_lines_.pop_front();
      OnTestCommand(next);
    }
  }

  void StartPageAction(const PageAction& action) {
    page_action_running_ = true;
    running_verb_ = action.verb;
    RunPageAction(window_->View(), action, test_.find_ms, [this](std::string answer) {
      Say(answer);
      page_action_running_ = false;
      DrainTestLines();
    });
  }

  void OnTestCommand(const std::string& line) {
    if (auto action = ParsePageAction(line)) {
      if (!*action) {
        return Say(line.substr(0, line.find(' ')) + " error " + action->error().Text());
      }
      return StartPageAction(**action);
    }
    if (line == "choose-files" || line.starts_with("choose-files ")) {
      auto paths = ParseChosenPaths(std::string_view(line).substr(12));
      if (!paths) return Say("choose-files error " + paths.error().Text());
      const size_t count = paths->size();
      AnswerNextChooserForTest(std::move(*paths), [this](size_t n) {
        Say("chooser answered " + std::to_string(n));
      });
      return Say("choose-files ok " + std::to_string(count));
    }
    if (line.starts_with("refuse-next ")) {
      const std::string command = line.substr(12);
      channel_->RefuseNextForTest(command, [this, command] { Say("refused " + command); });
      return Say("refuse-next ok");
    }
    if (line == "close") {
      gtk_window_close(GTK_WINDOW(window_->Widget()));
    } else if (line == "quit") {
      RequestExit();
    } else if (line == "exit-answer yes" || line == "exit-answer no") {
      if (!open_dialogs_.empty()) {
        gtk_dialog_response(GTK_DIALOG(open_dialogs_.back()),
                            line.ends_with("yes") ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
      }
    } else if (line.starts_with("tray ")) {
      OnTrayItem(line.substr(5));
    } else if (line.starts_with("snapshot-screen ")) {
      Say(SnapshotScreen(line.substr(16)) ? "snapshot ok" : "snapshot failed");
    } else if (line.starts_with("snapshot-page ")) {
      window_->SnapshotPage(line.substr(14),
                            [this](bool ok) { Say(ok ? "snapshot ok" : "snapshot failed"); });
    } else if (line.starts_with("snapshot ")) {
      window_->Snapshot(line.substr(9),
                        [this](bool ok) { Say(ok ? "snapshot ok" : "snapshot failed"); });
    } else if (line == "title?") {
      Say("title " + window_->PageTitle());
    } else if (line.starts_with("pick-file ")) {
      // The page's pick_file with this default path, answered on a line of its own.
      dispatcher_.Dispatch("pick_file", nlohmann::json{{"default_path", line.substr(10)}},
                           [this](core::Result<nlohmann::ordered_json> r) {
                             Say("picked " + (r ? r->dump() : "error " + r.error().Text()));
                           });
    } else if (line == "chooser?") {
      Say("chooser " + OpenChooserStateForTest().value_or("none"));
    } else if (line == "chooser-cancel") {
      Say(CancelOpenChooserForTest() ? "chooser cancelled" : "chooser none");
    } else if (line == "icon?") {
      GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window_->Widget()));
      GList* icons = gtk_window_get_default_icon_list();
      const char* name = gtk_window_get_default_icon_name();
      const char* own = gtk_window_get_icon_name(GTK_WINDOW(window_->Widget()));
      Say("icon " +
          (icon != nullptr ? std::to_string(gdk_pixbuf_get_width(icon)) + "x" +
                                 std::to_string(gdk_pixbuf_get_height(icon))
                           : std::string("none")) +
          " default " + std::to_string(g_list_length(icons)) + " " +
          (name != nullptr ? name : "-") + " named " + (own != nullptr ? own : "-"));
      g_list_free(icons);
    } else if (line == "dialog?") {
      Say(OpenDialogLine());
    } else if (line == "visible?") {
      Say(std::string("visible ") + (window_->Visible() ? "1" : "0"));
    }
  }

  AppContext context_;
  SetupSteps steps_;
  std::optional<std::string> page_appearance_;  // from the steps before the window
  StartOptions start_;
  TestOptions test_;
  // The sink of the page's events: declared before the dispatcher, so it goes after the
  // commands the dispatcher holds and the controls they own (the mining control's restart
  // loop and output readers, the downloads), which emit into it from their threads until
  // their owner's destructor has ended them.
  std::unique_ptr<Channel> channel_;
  // Threads of the commands; the dispatcher's own (the long commands) end first.
  std::unique_ptr<TaskPool> pool_;
  Dispatcher dispatcher_;
  GtkApplication* app_ = nullptr;
  std::filesystem::path data_dir_;
  // Declared before the scheme's server and the window, so it outlives their requests.
  std::unique_ptr<BodyRoute> body_route_;
  std::unique_ptr<AssetServer> assets_;
  std::unique_ptr<MainWindow> window_;
  std::thread scheme_claim_;
  std::unique_ptr<Tray> tray_;
  mutable core::Mutex language_mu_;
  std::string language_ GUARDED_BY(language_mu_) = SystemShellLanguage();
  std::unique_ptr<MiningSeam> mining_;
  std::vector<std::function<void()>> at_exit_;
  std::unique_ptr<GtkClipboardText> clipboard_ = std::make_unique<GtkClipboardText>();
  // Its clearing threads use the clipboard: declared after it, so they end before it goes.
  std::unique_ptr<CopiedSecrets> secrets_ = std::make_unique<CopiedSecrets>(*clipboard_);
  std::vector<GtkWidget*> open_dialogs_;
  std::deque<std::string> held_lines_;  // test mode: lines waiting for a page action's answer
  bool page_action_running_ = false;
  std::string running_verb_;  // test mode: the verb of the page action running
  bool tray_running_ = false;
  int exit_status_ = 0;
  std::atomic<bool> exiting_{false};
  std::atomic<bool> exit_confirmed_{false};
  std::atomic<bool> tray_ready_{false};
  bool deep_links_registered_ = false;
};

// Builds the context on a thread with an 8 MiB stack, as the start-up always has.
AppContext BuildContextOnItsThread() {
  struct Job {
    AppContext context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        j->context.script_hashes = {ScriptHashSource(ShellResource("bridge.js"))};
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(kStartFailure);
  }
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

}  // namespace

int RunApp(int argc, char** argv, SetupSteps setup_steps, StartOptions start) {
  // Before any thread starts and before GTK or WebKit reads its environment.
  ChooseSharedMemoryPageRenderer();
  ChoosePageAllocatorTunables();
  ChoosePagePreload();
  App app(BuildContextOnItsThread(), std::move(setup_steps), std::move(start));
  return app.Run(argc, argv);
}

}  // namespace zelk::desktop
