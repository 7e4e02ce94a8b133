// The texts with which update installation fails, as the web interface shows them. Causes are
// appended after ": " where a text ends with a colon.
#pragma once

#include <string_view>

namespace zelk::desktop::update {

inline constexpr std::string_view kUrlInvalid = "update installer url is invalid";
// Install appends the configured release host, so the text ends with a space.
inline constexpr std::string_view kMustBeHttpsOn = "update installer must be HTTPS on ";
inline constexpr std::string_view kHashInvalid = "update installer hash is invalid";
// Returned when the signer address does not parse, before any request is made.
inline constexpr std::string_view kSignerNotConfigured = "update signing key is not configured";
// Followed by the request's error text, or by the status for a reply outside 200 to 299, such as
// "HTTP 404".
inline constexpr std::string_view kManifestUnavailable = "update manifest unavailable: ";
inline constexpr std::string_view kManifestSignatureInvalid =
    "update manifest signature is invalid";
// Also the answer when the manifest's version is missing, empty or not a string.
inline constexpr std::string_view kNotNewer = "update manifest is not newer than this version";
inline constexpr std::string_view kNoInstallerForPlatform =
    "update manifest has no installer for this platform";
// Covers a mismatch of the URL, the digest or both, without saying which.
inline constexpr std::string_view kNotTheSignedRelease =
    "update installer is not the signed release";
inline constexpr std::string_view kDownloadFailed = "update download failed: ";
inline constexpr std::string_view kRedirectedOffHost =
    "update download redirected off the release host";
inline constexpr std::string_view kTooLarge = "update installer is too large";
// Used both when the folder cannot be opened and when another installation holds the file name.
inline constexpr std::string_view kCreateFile = "create update file: ";
inline constexpr std::string_view kWriteFile = "write update file: ";
inline constexpr std::string_view kShaMismatch = "update installer sha256 mismatch";
inline constexpr std::string_view kCouldNotOpen = "could not open installer: ";

}  // namespace zelk::desktop::update
