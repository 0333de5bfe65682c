#include "storage/data_root.hpp"

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "platform/file_io.hpp"
#include "util/json.hpp"

namespace qb::storage {

std::string_view release_channel_text(ReleaseChannel channel) {
  switch (channel) {
    case ReleaseChannel::Test: return "test";
    case ReleaseChannel::Dev: return "dev";
    case ReleaseChannel::Public: break;
  }
  return "public";
}

bool is_preview_marker_content(std::string_view content) { return content == "preview"; }

bool is_preview_install() {
  const auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return false;
  const auto content = read_file(exe->parent_path() / kInstallModeMarkerName, kSmallFileLimit);
  return content && is_preview_marker_content(*content);
}

InstallMode install_mode() { return is_preview_install() ? InstallMode::PreviewInstall : InstallMode::PublicInstall; }

std::string_view local_data_folder_name(bool preview) { return preview ? "QuillbrookDev" : "Quillbrook"; }

std::optional<fs::path> local_data_folder() {
  auto base = platform::environment_folder("LOCALAPPDATA");
  if (!base) return std::nullopt;
  return *base / local_data_folder_name(is_preview_install());
}

std::optional<fs::path> data_location_path() {
  auto folder = local_data_folder();
  if (!folder) return std::nullopt;
  return *folder / kDataLocationName;
}

std::optional<fs::path> parse_data_location(std::string_view bytes) {
  // The JSON reader would skip a byte-order mark; the file allows JSON white space only.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const auto value = read_json(bytes);
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  // Every system call would stop at a NUL: the path would name the folder before it.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  fs::path root = platform::path_from_utf8(text);
  if (!platform::is_absolute_path(root)) return std::nullopt;
  return root;
}

std::optional<fs::path> read_data_location() {
  const auto location = data_location_path();
  if (!location) return std::nullopt;
  const auto bytes = read_file(*location, kSmallFileLimit);
  if (!bytes) return std::nullopt;
  return parse_data_location(*bytes);
}

Result<void> write_data_location(const fs::path& location, const fs::path& root) {
  if (auto r = create_folder_all(location.parent_path()); !r) return r;
  const auto text = platform::path_to_utf8(root);
  if (!text) return fail("path contains invalid UTF-8 characters");
  const std::string bytes = json_compact(nlohmann::json(*text));
  // Each writer has a temporary name of its own, so two launchers writing at once never rename a file
  // the other is still writing.
  return write_file_atomic(location, bytes);
}

fs::path resolve_data_root_from(const DataRootSources& s) {
  if (s.quillbrook_root) return fs::path(*s.quillbrook_root);
  if (s.preview) {
    if (s.local_app_data) return *s.local_app_data / local_data_folder_name(true);
    return s.temp_folder;
  }
  if (s.data_location) return *s.data_location;
  const fs::path current = s.current_folder.value_or(fs::path("."));
  if (s.exists(current / "runtime/client")) return current;
  if (s.executable) {
    // The executable's own path first, then each ancestor up to the root.
    fs::path candidate = *s.executable;
    for (;;) {
      if (s.exists(candidate / "runtime/client")) return candidate;
      if (!candidate.has_relative_path()) break;
      fs::path parent = candidate.parent_path();
      if (parent == candidate) break;
      candidate = std::move(parent);
    }
  }
  if (s.local_app_data) return *s.local_app_data / local_data_folder_name(false);
  return current;
}

fs::path resolve_data_root() {
  DataRootSources s;
  s.quillbrook_root = platform::environment_variable("QUILLBROOK_ROOT");
  if (!s.quillbrook_root) {
    s.preview = is_preview_install();
    s.local_app_data = platform::environment_folder("LOCALAPPDATA");
    s.temp_folder = platform::temp_folder();
    if (!s.preview) {
      s.data_location = read_data_location();
      s.current_folder = platform::current_folder();
      s.executable = platform::executable_path();
    }
  }
  s.exists = [](const fs::path& p) {
    const auto kind = platform::entry_kind_following(p);
    return kind && *kind != platform::EntryKind::Missing;
  };
  return resolve_data_root_from(s);
}

fs::path channel_folder(const fs::path& root, ReleaseChannel channel) {
  switch (channel) {
    case ReleaseChannel::Test: return root / "runtime/client/test-channel";
    case ReleaseChannel::Dev: return root / "runtime/client/dev-channel";
    case ReleaseChannel::Public: break;
  }
  return root / "runtime/client";
}

fs::path game_instance_lock_path(const fs::path& fallback) {
  const fs::path base = platform::environment_folder("LOCALAPPDATA").value_or(fallback);
  return base / local_data_folder_name(is_preview_install()) / kGameInstanceLockName;
}

}  // namespace qb::storage
