// The upgrade command's steps: delegation, release query, download, signature, extraction and
// the checked replacement.
#include "maintenance/upgrade.hpp"

#include <array>
#include <charconv>
#include <exception>
#include <memory>
#include <ostream>
#include <utility>

#include "core/version.hpp"
#include "http/client.hpp"
#include "maintenance/archive.hpp"
#include "maintenance/release_client.hpp"
#include "platform/process.hpp"

namespace tavrel::maintenance {
namespace {

// Carries out an upgrade as one forward pass in which the first failure ends the run and is
// returned. run_upgrade picks the road: an installation owned by a package manager is handed to a
// background helper, while a standalone one, or a mere check, goes to upgrade_from_release. There
// the archive and its signature are held in memory, and the order matters: the signature is
// checked before anything is unpacked, and the program file is replaced last. Progress goes to the
// caller's stream, and flush_progress runs before each slow step so that a broken stream stops the
// upgrade early.
core::Result<void> flush_progress(std::ostream& out) {
    out.flush();
    // The stream's failure state persists, so a write that failed earlier is reported here too.
    if (!out)
        return core::fail(
            core::CoreError::io(core::IoError::custom("failed to write to standard output")));
    return {};
}

// The command is printed before the helper starts, so a person can still run it by hand when the
// start fails.
core::Result<void> delegate_to_package_manager(const UpgradeSettings& settings,
                                               InstallMethod method, std::ostream& out) {
    out << "Installation managed by " << install_method_name(method) << ". Running: \x1b[1m"
        << update_command(method) << "\x1b[0m\n\n";
    // An empty start_helper becomes an ordinary failure, so both cases pass through the one check
    // below.
    auto started = settings.start_helper
                       ? settings.start_helper(delayed_helper_command(update_command(method)))
                       : core::Result<void>(core::fail(core::CoreError::other("no helper")));
    if (!started)
        return core::fail(core::CoreError::other(core::GeneralError::wrap(
            "Failed to spawn helper process for upgrade", started.error())));
    out << "\x1b[33mThe upgrade will run in the background after this process exits.\x1b[0m\n";
    return {};
}

std::string joined_asset_names(const Release& release) {
    std::string names;
    for (const auto& asset : release.assets) {
        if (!names.empty())
            names += ", ";
        names += asset.name;
    }
    return names;
}

// The pointer leads into release.assets and holds only while that release lives unchanged. With
// duplicate names the first one wins.
const Asset* find_asset(const Release& release, std::string_view name) {
    for (const auto& asset : release.assets) {
        if (asset.name == name)
            return &asset;
    }
    return nullptr;
}

// The format is chosen by the asset name's ending alone, case-sensitively, and not by the
// archive's content: a ".tgz" name is refused.
core::Result<std::string> extract_program(std::string_view asset_name, std::string_view archive,
                                          std::size_t max_bytes) {
    if (asset_name.ends_with(".tar.gz"))
        return extract_from_tar_gz(archive, max_bytes);
    if (asset_name.ends_with(".zip"))
        return extract_from_zip(archive, max_bytes);
    return core::fail(core::CoreError::other("Unknown archive format: " + std::string(asset_name)));
}

// The standalone road, from the release query to the replaced program.
core::AsyncResult<void> upgrade_from_release(const UpgradeSettings& settings, InstallMethod method,
                                             bool check, std::ostream& out) {
    // Declared outside the try block so that the client outlives it and serves every request
    // below.
    std::unique_ptr<http::HttpClient> client;
    try {
        client = std::make_unique<http::HttpClient>();
    } catch (const std::exception& e) {
        co_return core::fail(core::CoreError::http(e.what()));
    }
    auto release = co_await fetch_latest_release(*client, settings.source);
    if (!release)
        co_return core::fail(std::move(release).error());
    const std::string latest = version_from_tag(release->tag_name);
    // An equal or older release ends here as a success. A suffix does not count: 1.4.0 is not
    // newer than 1.4.0-beta.2.
    if (!is_newer_version(latest, settings.current_version)) {
        out << "You are already running the latest version (" << settings.current_version << ").\n";
        co_return core::Result<void>{};
    }
    out << "New version available: " << settings.current_version << " \u2192 " << latest << "\n";
    // A check stops before the assets are looked up, so it succeeds even if the release has none
    // for this platform. Package manager installations get here only with check set, hence the
    // command by method.
    if (check) {
        out << "Update with: \x1b[1m" << update_command(method) << "\x1b[0m\n";
        co_return core::Result<void>{};
    }

    // Both assets are looked up before either is downloaded, so an incomplete release costs no
    // transfer. The pointers stay valid across the waits because release lives in this coroutine's
    // frame.
    const Asset* asset = find_asset(*release, settings.asset_name);
    if (asset == nullptr)
        co_return core::fail(core::CoreError::other(
            "Release asset '" + settings.asset_name +
            "' not found. Available assets: " + joined_asset_names(*release)));
    // Code from the network runs only when the release key vouches for it.
    const std::string signature_name = signature_asset_name(settings.asset_name);
    const Asset* signature_asset = find_asset(*release, signature_name);
    if (signature_asset == nullptr)
        co_return core::fail(core::CoreError::other("Release signature '" + signature_name +
                                                    "' not found: an unsigned download is not "
                                                    "installed"));

    out << "Downloading " << settings.asset_name << "...";
    if (auto flushed = flush_progress(out); !flushed)
        co_return flushed;
    auto archive =
        co_await download_asset(*client, settings.source, *asset, settings.source.max_asset_bytes);
    if (!archive)
        co_return core::fail(std::move(archive).error());
    // The signature has its own size limit, apart from the archive's.
    auto signature = co_await download_asset(*client, settings.source, *signature_asset,
                                             settings.source.max_signature_bytes);
    if (!signature)
        co_return core::fail(std::move(signature).error());
    out << " done (" << megabytes_text(archive->size()) << " MB)\n";

    out << "Verifying signature...";
    if (auto flushed = flush_progress(out); !flushed)
        co_return flushed;
    // The signature covers the archive's bytes as downloaded, so this must come before extraction;
    // a mismatch leaves the installed program as it was.
    if (!signature_matches(settings.source.public_key, *archive, *signature))
        co_return core::fail(
            core::CoreError::other("Signature check failed: " + settings.asset_name +
                                   " is not signed by the release key"));
    out << " done\n";

    out << "Extracting binary...";
    if (auto flushed = flush_progress(out); !flushed)
        co_return flushed;
    // The limit here is for the unpacked program, which can be far larger than the compressed
    // archive.
    auto program =
        extract_program(settings.asset_name, *archive, settings.source.max_program_bytes);
    if (!program)
        co_return core::fail(std::move(program).error());
    out << " done\n";

    out << "Replacing binary...";
    if (auto flushed = flush_progress(out); !flushed)
        co_return flushed;
    // The first step that touches the installed program. On success it yields the path printed
    // below.
    auto replaced = replace_binary(*program, settings.running_program);
    if (!replaced)
        co_return core::fail(std::move(replaced).error());
    out << " done\n";
    out << "\n\x1b[32m\u2713 Successfully upgraded tavrel " << settings.current_version
        << " \u2192 " << latest << "\x1b[0m\n  Binary: " << replaced->string() << "\n";
    co_return core::Result<void>{};
}

} // namespace

// The asset name and the install method detection keep the defaults of UpgradeSettings.
UpgradeSettings default_upgrade_settings() {
    UpgradeSettings settings;
    settings.source = official_release_source();
    settings.current_version = std::string(core::version());
    settings.start_helper = &platform::spawn_detached_shell;
    settings.running_program = &platform::current_executable;
    return settings;
}

std::string delayed_helper_command(std::string_view command) {
#ifdef _WIN32
    // Three pings go out about a second apart, which makes the pause of two seconds. The single
    // "&" runs the command whatever ping returned.
    return "ping 127.0.0.1 -n 3 >nul & " + std::string(command);
#else
    return "sleep 2; " + std::string(command);
#endif
}

std::string megabytes_text(std::size_t bytes) {
    const double megabytes = static_cast<double>(bytes) / 1048576.0;
    // Ample room: the largest 64-bit size gives "17592186044416.0", 16 characters.
    std::array<char, 64> buffer{};
    // to_chars ignores the locale, so the separator is a point everywhere. 1310720 bytes are
    // exactly 1.25 and give "1.2".
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), megabytes,
                                      std::chars_format::fixed, 1);
    // to_chars writes no terminating zero, so the text is bounded by end.
    return error == std::errc() ? std::string(buffer.data(), end) : std::string("?");
}

// settings is taken by value: it then lives in this coroutine's frame, and the reference passed to
// upgrade_from_release stays valid until that finishes.
core::AsyncResult<void> run_upgrade(UpgradeSettings settings, bool check, std::ostream& out) {
    // Without a detection function the program counts as standalone.
    const InstallMethod method =
        settings.install_method ? settings.install_method() : InstallMethod::Standalone;
    if (method != InstallMethod::Standalone && !check)
        co_return delegate_to_package_manager(settings, method, out);
    out << "Current version: " << settings.current_version << "\n";
    out << "Checking for updates...\n";
    co_return co_await upgrade_from_release(settings, method, check, out);
}

} // namespace tavrel::maintenance
