/*
 * Runs whole installations against a local TLS host, with a shell script standing in for the
 * desktop's xdg-open. SetUp puts that script first on PATH and starts the host, and SetManifest
 * decides which signed manifest is served next. Each test then builds an UpdateInstaller from
 * Options and calls Install. What happened is read from three places: the returned path or error
 * text, the files left in the update folder, and the marker file that the script writes when it is
 * started.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "clients/desktop/src/update/sha256_text.h"
#include "clients/desktop/src/update/tests/manifest_signer.h"
#include "clients/desktop/src/testing/tls_release_host.h"
#include "clients/desktop/src/update/update_commands.h"
#include "clients/desktop/src/update/update_installer.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using desktop::testing::TlsReleaseHost;

// Small enough that a reply one byte over the limit costs nothing to build.
constexpr uint64_t kCap = 4096;

std::string Sha256Hex(std::string_view bytes) {
  Sha256Stream s;
  s.Update(bytes);
  return s.FinishHex();
}

// A file that does not exist reads as an empty text, so a comparison with the wanted text fails
// without an exception.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The installer files left in a folder.
std::vector<std::string> InstallerFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The overload with an error code makes a missing folder an empty list; a refusal may come
  // before the folder was ever made.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("zelk-update-")) names.push_back(name);
  }
  return names;
}

class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zelk-update-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl then holds the real path.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    folder_ = root_ + "/cache/updates";
    marker_ = root_ + "/installer-ran";
    // The package, and the desktop's opener of files first on PATH: it records each file it
    // is handed (the package is never run).
    installer_ = "!<arch>\ndebian-binary   a package of the test's\n";
    fs::create_directories(root_ + "/bin");
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // before anything can start it.
    std::ofstream(root_ + "/bin/xdg-open")
        << "#!/bin/sh\necho ran >> '" << marker_ << "'\necho \"$1\" >> '" << root_ << "/opened'\n";
    fs::permissions(root_ + "/bin/xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // Kept for TearDown. The fallback also leaves the script a place to find its shell tools when
    // PATH was not set.
    saved_path_ = path != nullptr ? path : "/usr/bin:/bin";
    ::setenv("PATH", (root_ + "/bin:" + saved_path_).c_str(), 1);
    host_ = std::make_unique<TlsReleaseHost>(root_, [this](const std::string& head) {
      // Serve gets only the request line, the part of the head before the first line break.
      return Serve(head.substr(0, head.find("\r\n")));
    });
    SetManifest("/desktop/zelk-setup.deb", Sha256Hex(installer_));
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    // Destroyed by hand: host_ is declared before mu_ and manifest_, so it would otherwise outlive
    // them, and its callback uses both.
    host_.reset();
    fs::remove_all(root_);
  }

  std::string Url(std::string_view path) const { return host_->Url("localhost", path); }

  // The manifest the host serves from now on, naming `path` with `sha` for linux_x64.
  void SetManifest(const std::string& path, const std::string& sha,
                   const testing::ManifestSigner* by = nullptr,
                   const std::string& version = "9.9.9") {
    // The prefix is cut off by its length, so path must begin with "/desktop/".
    // "/desktop/zelk-setup.deb" goes into the manifest as "zelk-setup.deb", which the client
    // resolves against the download page.
    ordered_json m{{"version", version},
                   {"notes", "n"},
                   {"linux_x64", path.substr(std::string("/desktop/").size())},
                   {"linux_x64_sha256", sha}};
    core::MutexLock lock(mu_);
    // Without `by` the fixture's own signer is used, the one whose address Options names.
    manifest_ = (by != nullptr ? *by : signer_).Sign(m).dump();
  }
  // Serves the text exactly as given, so a test can publish a manifest that is unsigned, altered
  // or not JSON at all.
  void SetManifestText(std::string text) {
    core::MutexLock lock(mu_);
    manifest_ = std::move(text);
  }

  // Picks the reply for one request line. Apart from the manifest and the extra file the replies
  // are fixed, and an unknown path gives 404.
  std::string Serve(const std::string& line) {
    auto is = [&](const char* path) {
      // The blanks on both sides make it a match of the whole path: "GET /desktop/x HTTP/1.1"
      // matches "/desktop/x" but not "/desktop".
      return line.find(std::string(" ") + path + " ") != std::string::npos;
    };
    // Both targets lead back to this same server, one under another host name and one as plain
    // HTTP on the TLS port.
    const std::string off = host_->Url("127.0.0.1", "/desktop/zelk-setup.deb");
    const std::string plain = "http://localhost:" + std::to_string(host_->Port()) + "/desktop/x";
    if (is("/desktop/version.json")) {
      core::MutexLock lock(mu_);
      return TlsReleaseHost::Reply(200, manifest_, "Content-Type: application/json\r\n");
    }
    if (is("/desktop/zelk-setup.deb")) return TlsReleaseHost::Reply(200, installer_);
    {
      core::MutexLock lock(mu_);
      // An empty path means that no test has set an extra file. The fixed package above is matched
      // first, so an extra file under its path would not be reached.
      if (!served_.first.empty() && is(served_.first.c_str())) {
        return TlsReleaseHost::Reply(200, served_.second);
      }
    }
    if (is("/desktop/moved.deb"))
      return TlsReleaseHost::Reply(302, "", "Location: /desktop/hop\r\n");
    // The second hop carries a body of its own, which must not end up in the installer, and a
    // Location relative to "/desktop/hop".
    if (is("/desktop/hop")) return TlsReleaseHost::Reply(307, "x", "Location: zelk-setup.deb\r\n");
    if (is("/desktop/off")) return TlsReleaseHost::Reply(302, "", "Location: " + off + "\r\n");
    if (is("/desktop/plain")) return TlsReleaseHost::Reply(302, "", "Location: " + plain + "\r\n");
    if (is("/desktop/loop")) return TlsReleaseHost::Reply(302, "", "Location: /desktop/loop\r\n");
    if (is("/desktop/exact")) return TlsReleaseHost::Reply(200, std::string(kCap, 'e'));
    // One byte over the cap, as is the next reply. This one can be refused from its declared
    // length, the next only by counting the bytes as they arrive.
    if (is("/desktop/declared-big")) return TlsReleaseHost::Reply(200, std::string(kCap + 1, 'd'));
    if (is("/desktop/streamed-big")) {
      return TlsReleaseHost::ReplyWithoutLength(std::string(kCap + 1, 's'));
    }
    return TlsReleaseHost::Reply(404, "no");
  }

  // Settings under which the default manifest leads to an installation: 9.9.9 is newer than the
  // running 1.4.0, and the signer is the fixture's. The launcher and the clock keep their
  // defaults, so a hand-over looks for xdg-open on PATH.
  UpdateInstallerOptions Options() const {
    UpdateInstallerOptions o;
    o.release_host = "localhost";
    o.manifest_url = Url("/desktop/version.json");
    o.download_page = Url("/desktop/");
    o.signer_address = signer_.AddressText();
    o.platform_key = "linux_x64";
    o.running_version = "1.4.0";
    o.folder = folder_;
    o.max_installer_bytes = kCap;
    o.ca_file = host_->CaFile();
    return o;
  }

  // Waits (up to 30 s) for the installer to have run, then gives its record.
  std::string WaitForRuns() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marker_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // If the opener never ran this gives an empty text after the wait. Since the script appends a
    // line per run, "ran\n" means one run so far.
    return Slurp(marker_);
  }

  testing::ManifestSigner signer_{
      "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"};
  std::string root_, folder_, marker_, installer_, saved_path_;
  // One more file the host serves: its path and bytes.
  std::pair<std::string, std::string> served_ GUARDED_BY(mu_);
  std::unique_ptr<TlsReleaseHost> host_;
  core::Mutex mu_;
  std::string manifest_;
};

// The full path of a successful installation, from a digest in untidy form to the record left by
// the opener.
TEST_F(UpdateInstallTest, AVerifiedPackageIsWrittenPrivatelyAndHandedOverOnce) {
  UpdateInstaller installer(Options());
  // The digest as a page might hand it over: in capitals, between blanks.
  std::string sha = Sha256Hex(installer_);
  for (char& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto path = installer.Install(Url("/desktop/zelk-setup.deb"), "  " + sha + "\t");
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(fs::path(*path).parent_path(), fs::path(folder_));
  EXPECT_TRUE(fs::path(*path).filename().string().starts_with("zelk-update-"));
  EXPECT_TRUE(fs::path(*path).filename().string().ends_with("-zelk-setup.deb"));
  EXPECT_EQ(Slurp(*path), installer_);
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  // The folder must be open to its owner and nobody else. The file below is held to a looser rule:
  // no bits for group or others, whatever the owner's are.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(WaitForRuns(), "ran\n");
  // The script notes its first argument, so this shows that the opener got exactly the path that
  // Install returned.
  EXPECT_EQ(Slurp(root_ + "/opened"), *path + "\n");
  // One request each: the manifest and the package are both fetched a single time per
  // installation.
  EXPECT_EQ(host_->Requests("/desktop/version.json"), 1);
  EXPECT_EQ(host_->Requests("/desktop/zelk-setup.deb"), 1);
}

TEST_F(UpdateInstallTest, ALinkPlantedAtTheFilesNameIsNeverWrittenThrough) {
  UpdateInstallerOptions o = Options();
  // A fixed clock makes the file name known beforehand, since it is built from the seconds and the
  // URL's last segment. Only then can the link be planted under the right name.
  const auto fixed = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  o.now = [fixed] { return fixed; };
  fs::create_directories(folder_);
  ::chmod(folder_.c_str(), 0700);
  const std::string victim = root_ + "/victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, folder_ + "/zelk-update-1700000000-zelk-setup.deb");
  UpdateInstaller installer(o);
  auto path = installer.Install(Url("/desktop/zelk-setup.deb"), Sha256Hex(installer_));
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(*path, folder_ + "/zelk-update-1700000000-zelk-setup.deb");
  // The download stands under the planted name as a file of its own and the link's target still
  // reads "keep", so the link was replaced and not followed.
  EXPECT_FALSE(fs::is_symlink(*path));
  EXPECT_EQ(Slurp(victim), "keep");
  EXPECT_EQ(WaitForRuns(), "ran\n");
}

// The chain is moved.deb, then hop, then zelk-setup.deb, so the served bytes match the package's
// digest although the manifest names another path.
TEST_F(UpdateInstallTest, RedirectsOnTheReleaseHostAreFollowed) {
  SetManifest("/desktop/moved.deb", Sha256Hex(installer_));
  UpdateInstaller installer(Options());
  auto path = installer.Install(Url("/desktop/moved.deb"), Sha256Hex(installer_));
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  // The name comes from the URL that was asked for, not from the one the redirects ended at.
  EXPECT_TRUE(path->ends_with("-moved.deb"));
  EXPECT_EQ(WaitForRuns(), "ran\n");
  EXPECT_EQ(host_->Requests("/desktop/hop"), 1);
}

TEST_F(UpdateInstallTest, AnInstallerOfExactlyTheCapPasses) {
  const std::string body(kCap, 'e');
  SetManifest("/desktop/exact", Sha256Hex(body));
  UpdateInstallerOptions o = Options();
  std::atomic<int> launched{0};
  // The path does not end in ".deb", so the usual launcher would refuse the file. A counter takes
  // its place, because only the size limit matters here.
  o.launch = [&](const std::string&) -> core::Status {
    ++launched;
    return {};
  };
  UpdateInstaller installer(o);
  auto path = installer.Install(Url("/desktop/exact"), Sha256Hex(body));
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  // 4096 bytes against a cap of 4096: the limit is the largest size allowed, not the first one
  // refused.
  EXPECT_EQ(fs::file_size(*path), kCap);
  EXPECT_EQ(launched.load(), 1);
}

// Each row is a single reason to refuse, with the exact error text. In the version rows "v1.4"
// equals the running 1.4.0, because a missing part counts 0, and an empty version counts as 0 and
// so as older. In the digest rows, substr(1) drops one digit to leave 63, and adding "x" restores
// the length but not the alphabet.
TEST_F(UpdateInstallTest, RefusalsRunNothingAndLeaveNoFile) {
  const std::string good = Sha256Hex(installer_);
  // A valid key that is not the configured signer's: its manifests are well-formed and fail only
  // on whose signature they carry.
  const testing::ManifestSigner stranger{
      "0000000000000000000000000000000000000000000000000000000000000001"};
  struct Case {
    const char* name;
    std::string url;
    std::string sha;
    // Runs after the good manifest has been set, so it only has to state what differs; nullptr
    // leaves the good one in place.
    std::function<void()> setup;
    std::string want;
  } cases[] = {
      {"plain http",
       "http://localhost:" + std::to_string(host_->Port()) + "/desktop/zelk-setup.deb", good,
       nullptr, "update installer must be HTTPS on localhost"},
      {"another host", host_->Url("127.0.0.1", "/desktop/zelk-setup.deb"), good, nullptr,
       "update installer must be HTTPS on localhost"},
      {"not a URL", "zelk-setup.deb", good, nullptr, "update installer url is invalid"},
      {"63 digits", Url("/desktop/zelk-setup.deb"), good.substr(1), nullptr,
       "update installer hash is invalid"},
      {"not hex", Url("/desktop/zelk-setup.deb"), good.substr(1) + "x", nullptr,
       "update installer hash is invalid"},
      {"manifest by another key", Url("/desktop/zelk-setup.deb"), good,
       [&] { SetManifest("/desktop/zelk-setup.deb", good, &stranger); },
       "update manifest signature is invalid"},
      {"manifest changed after signing", Url("/desktop/zelk-setup.deb"), good,
       [&] {
         ordered_json m = ordered_json::parse(manifest_);
         // One member changes while the old signature stays, so the signed text no longer matches.
         m["linux_x64"] = "other.run";
         SetManifestText(m.dump());
       },
       "update manifest signature is invalid"},
      {"a genuine manifest of an older release", Url("/desktop/zelk-setup.deb"), good,
       [&] { SetManifest("/desktop/zelk-setup.deb", good, nullptr, "1.3.9"); },
       "update manifest is not newer than this version"},
      {"a genuine manifest of this release", Url("/desktop/zelk-setup.deb"), good,
       [&] { SetManifest("/desktop/zelk-setup.deb", good, nullptr, "v1.4"); },
       "update manifest is not newer than this version"},
      {"a signed manifest without a version", Url("/desktop/zelk-setup.deb"), good,
       [&] { SetManifest("/desktop/zelk-setup.deb", good, nullptr, ""); },
       "update manifest is not newer than this version"},
      {"manifest not JSON", Url("/desktop/zelk-setup.deb"), good,
       [&] { SetManifestText("<html>"); }, "update manifest is invalid"},
      {"the page's digest is not the signed one", Url("/desktop/zelk-setup.deb"),
       Sha256Hex("something else"), nullptr, "update installer is not the signed release"},
      {"the page's URL is not the signed one", Url("/desktop/exact"), good, nullptr,
       "update installer is not the signed release"},
      {"no installer for this platform", Url("/desktop/zelk-setup.deb"), good,
       [&] {
         // Signed by the right key and with version 9, above 1.4.0, so that the missing Linux
         // members are the only thing left to refuse.
         SetManifestText(
             signer_.Sign(ordered_json{{"version", "9"}, {"win", "z.exe"}, {"win_sha256", good}})
                 .dump());
       },
       "update manifest has no installer for this platform"},
      {"redirect to another host", Url("/desktop/off"), good,
       [&] { SetManifest("/desktop/off", good); },
       "update download redirected off the release host"},
      {"redirect to plain http", Url("/desktop/plain"), good,
       [&] { SetManifest("/desktop/plain", good); },
       "update download redirected off the release host"},
      {"endless redirects", Url("/desktop/loop"), good, [&] { SetManifest("/desktop/loop", good); },
       "update download failed: stopped after 10 redirects"},
      {"not found", Url("/desktop/gone"), good, [&] { SetManifest("/desktop/gone", good); },
       "update download failed: HTTP 404 Not Found"},
      {"declared too large", Url("/desktop/declared-big"), good,
       [&] { SetManifest("/desktop/declared-big", good); }, "update installer is too large"},
      {"streamed too large", Url("/desktop/streamed-big"), good,
       [&] { SetManifest("/desktop/streamed-big", good); }, "update installer is too large"},
      {"served bytes differ from the signed digest", Url("/desktop/exact"), good,
       [&] { SetManifest("/desktop/exact", good); }, "update installer sha256 mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the good manifest back, so that one row's change does not reach the next.
    SetManifest("/desktop/zelk-setup.deb", good);
    if (c.setup) c.setup();
    UpdateInstaller installer(Options());
    auto r = installer.Install(c.url, c.sha);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    // Also holds for rows that fail during or after the download, such as the body streamed past
    // the cap and the digest mismatch: the unfinished or wrong file is gone again.
    EXPECT_TRUE(InstallerFiles(folder_).empty());
  }
  // The marker would stay from any row, so one look after the loop covers them all.
  EXPECT_FALSE(fs::exists(marker_));
  // Rows that ask for the package itself are refused before its download starts, and the redirect
  // that points to it under another host name is not followed to it.
  EXPECT_EQ(host_->Requests("/desktop/zelk-setup.deb"), 0);
}

TEST_F(UpdateInstallTest, ABuildWithoutASignerInstallsNothing) {
  UpdateInstallerOptions o = Options();
  o.signer_address = "";
  UpdateInstaller installer(o);
  auto r = installer.Install(Url("/desktop/zelk-setup.deb"), Sha256Hex(installer_));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "update signing key is not configured");
  // The refusal comes before any traffic: not even the manifest is asked for.
  EXPECT_EQ(host_->Requests("/desktop/version.json"), 0);
}

// Old files carrying the installer prefix are removed: one of 8 days goes and one of 6 days stays.
// Age alone is not enough, as the 30-day-old file without the prefix stays, and neither is the
// name, as the directory and the link show.
TEST_F(UpdateInstallTest, TheSweepRemovesOnlyOldInstallerFiles) {
  fs::create_directories(folder_);
  ::chmod(folder_.c_str(), 0700);
  const auto now = std::chrono::system_clock::now();
  auto make = [&](const std::string& name, std::chrono::hours age) {
    const std::string path = folder_ + "/" + name;
    // Written and closed within the statement, before the time is set; a later write would move
    // the modification time back to now.
    std::ofstream(path) << "x";
    const auto when = std::chrono::system_clock::to_time_t(now - age);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  make("zelk-update-1-old.run", std::chrono::hours(8 * 24));
  make("zelk-update-2-recent.run", std::chrono::hours(6 * 24));
  make("other-old.run", std::chrono::hours(30 * 24));
  fs::create_directory(folder_ + "/zelk-update-dir");
  // The link bears the installer prefix and points to a file that must stay, so both the link and
  // its target are checked afterwards.
  fs::create_symlink(folder_ + "/other-old.run", folder_ + "/zelk-update-link");
  const auto old = std::chrono::system_clock::to_time_t(now - std::chrono::hours(30 * 24));
  // Gives the directory and the link the age of 30 days, so that only their kind can keep them.
  // The link needs AT_SYMLINK_NOFOLLOW, or its target's time would be set in its place.
  const timespec times[2] = {{old, 0}, {old, 0}};
  ::utimensat(AT_FDCWD, (folder_ + "/zelk-update-dir").c_str(), times, 0);
  ::utimensat(AT_FDCWD, (folder_ + "/zelk-update-link").c_str(), times, AT_SYMLINK_NOFOLLOW);

  UpdateInstaller installer(Options());
  // Any installation sweeps first, even one refused at once.
  EXPECT_FALSE(installer.Install("nonsense", "").has_value());
  EXPECT_FALSE(fs::exists(folder_ + "/zelk-update-1-old.run"));
  EXPECT_TRUE(fs::exists(folder_ + "/zelk-update-2-recent.run"));
  EXPECT_TRUE(fs::exists(folder_ + "/other-old.run"));
  EXPECT_TRUE(fs::is_directory(folder_ + "/zelk-update-dir"));
  EXPECT_TRUE(fs::is_symlink(folder_ + "/zelk-update-link"));
}

// Two arrangements of the folder that must stop the installation before a file is made: the folder
// itself open to everyone, and a link standing where the folder should be, inside a parent open to
// everyone.
TEST_F(UpdateInstallTest, AFolderOthersCanWriteToOrALinkIsRefused) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string want_suffix;
  } cases[] = {
      {"writable by others",
       [&] {
         fs::create_directories(folder_);
         ::chmod(folder_.c_str(), 0777);
       },
       folder_ + " is writable by other users"},
      {"a link in a folder others can write to",
       [&] {
         fs::create_directories(root_ + "/elsewhere");
         fs::create_directories(root_ + "/cache");
         ::chmod((root_ + "/cache").c_str(), 0777);
         fs::create_directory_symlink(root_ + "/elsewhere", folder_);
       },
       "is a symbolic link, not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ + "/cache");
    // Removing cache takes away the link but not what it points to, so the target folder is
    // cleared separately before the next row.
    fs::remove_all(root_ + "/elsewhere");
    c.setup();
    UpdateInstaller installer(Options());
    auto r = installer.Install(Url("/desktop/zelk-setup.deb"), Sha256Hex(installer_));
    ASSERT_FALSE(r.has_value());
    // Only the beginning and the end of the text are compared; what the error says between them is
    // left open.
    EXPECT_TRUE(r.error().Text().starts_with("create update file: ")) << r.error().Text();
    EXPECT_TRUE(r.error().Text().ends_with(c.want_suffix)) << r.error().Text();
  }
  EXPECT_FALSE(fs::exists(marker_));
}

// Goes through the command table as a page's call would: a missing argument is answered with a
// text naming the key, and a complete call answers with "ok" and the path of a file that exists.
TEST_F(UpdateInstallTest, TheCommandReadsItsArgumentsAndAnswersThePath) {
  std::vector<Command> commands = UpdateCommands(std::make_shared<UpdateInstaller>(Options()));
  ASSERT_EQ(commands.size(), 1u);
  const Command& install = commands[0];
  EXPECT_EQ(install.name, "update_install");
  EXPECT_TRUE(install.async);
  auto missing = install.run(nlohmann::json{{"url", Url("/desktop/zelk-setup.deb")}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "invalid args `sha256` for command `update_install`: command update_install missing "
            "required key sha256");
  auto ok = install.run(
      nlohmann::json{{"url", Url("/desktop/zelk-setup.deb")}, {"sha256", Sha256Hex(installer_)}});
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ((*ok)["ok"], true);
  EXPECT_TRUE(fs::exists((*ok)["path"].get<std::string>()));
  EXPECT_EQ(WaitForRuns(), "ran\n");
}

// A verified package is handed to the desktop's opener, never run: a file that is not a Debian
// package is refused without starting anything, and an opener that is missing or fails makes the
// installation fail with its cause.
TEST_F(UpdateInstallTest, OnlyADebianPackageIsHandedOverAndAFailedHandOverIsSaid) {
  // A file that would leave the marker if it were ever run, served as the installer of the first
  // row.
  const std::string script = "#!/bin/sh\necho ran >> '" + marker_ + "'\n";
  const struct {
    const char* name;
    std::string path;
    std::string body;
    // The changes are not undone between rows: the opener of the second row stays broken, and the
    // third row points PATH at a folder that does not exist. TearDown restores PATH, so the rows
    // have to stay in this order.
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"a program, not a package", "/desktop/zelk-setup.run", script, [] {},
       "could not open installer: "},
      {"an opener that fails", "/desktop/zelk-setup.deb", installer_,
       [&] { std::ofstream(root_ + "/bin/xdg-open", std::ios::trunc) << "#!/bin/sh\nexit 4\n"; },
       "could not open installer: xdg-open exited with status 4"},
      {"no opener", "/desktop/zelk-setup.deb", installer_,
       [&] { ::setenv("PATH", (root_ + "/nothing").c_str(), 1); },
       "could not open installer: xdg-open: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    {
      core::MutexLock lock(mu_);
      served_ = {c.path, c.body};
    }
    // The manifest is signed for exactly these bytes, so each row passes every earlier check and
    // fails only at the hand-over.
    SetManifest(c.path, Sha256Hex(c.body));
    UpdateInstaller installer(Options());
    auto path = installer.Install(Url(c.path), Sha256Hex(c.body));
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(path.error().Text().starts_with(c.error)) << path.error().Text();
    // The middle of this text is the file's path, which contains the time of the download, so the
    // two ends are checked separately.
    if (std::string_view(c.name) == "a program, not a package") {
      EXPECT_TRUE(path.error().Text().ends_with(" is not a Debian package (.deb)"))
          << path.error().Text();
    }
    // In the first row this shows that the downloaded program was not run; the failing opener of
    // the second row writes no marker, and the third row has no opener to start.
    EXPECT_FALSE(fs::exists(marker_));
  }
}

}  // namespace
}  // namespace zelk::desktop::update
