#include "storage/stale_temporaries.hpp"

#include <array>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/file_tree.hpp"
#include "platform/platform.hpp"
#include "storage/data_root.hpp"
#include "storage/link_refusal.hpp"
#include "util/decimal.hpp"
#include "util/utf8.hpp"

namespace qb::storage {

namespace {

bool is_lower_hex(std::string_view text) {
  for (const char c : text) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

// The local data folder's own temporaries, by the writers that put them there: write_file_atomic's
// unique names for data-location.json and the record of a data-folder change, the pid names of the
// session file and account.key, and the key file of the Linux data protection, made the same way.
constexpr std::array<TemporaryForm, 5> kLocalForms = {{
    kSessionTemporary,
    kAccountKeyTemporary,
    {".data-location.json.", true},
    {".data-move.json.", true},
    {".quillbrook-data-protection.key.", true},
}};

}  // namespace

fs::path own_temporary_path(const fs::path& folder, const TemporaryForm& form) {
  return folder / fmt::format("{}{}.tmp", form.prefix, platform::process_id());
}

std::optional<std::uint32_t> temporary_writer(std::string_view name, const TemporaryForm& form) {
  constexpr std::string_view kEnd = ".tmp";
  constexpr std::size_t kTag = 16;
  if (!name.starts_with(form.prefix) || !name.ends_with(kEnd)) return std::nullopt;
  if (name.size() < form.prefix.size() + kEnd.size()) return std::nullopt;
  std::string_view id = name.substr(form.prefix.size(), name.size() - form.prefix.size() - kEnd.size());
  if (form.tagged) {
    if (id.size() < kTag + 1 || id[id.size() - kTag - 1] != '-' || !is_lower_hex(id.substr(id.size() - kTag))) {
      return std::nullopt;
    }
    id = id.substr(0, id.size() - kTag - 1);
  }
  const auto value = parse_decimal_digits(id, 4294967295ULL);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

void remove_stale_temporaries(const fs::path& folder, std::span<const TemporaryForm> forms) {
  if (!no_link_on_the_way(folder)) return;
  auto entries = platform::list_folder_no_follow(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.attributes.kind != platform::EntryKind::File || !is_valid_utf8(entry.name)) continue;
    for (const TemporaryForm& form : forms) {
      const auto writer = temporary_writer(entry.name, form);
      if (!writer) continue;
      // A process that still runs may be about to rename it into place.
      if (platform::process_is_running(*writer)) break;
      const fs::path path = folder / platform::path_from_utf8(entry.name);
      if (const auto plain = ensure_not_link(path); plain && *plain) {
        std::error_code ec;
        fs::remove(path, ec);
      }
      break;
    }
  }
}

void remove_stale_launcher_temporaries(const fs::path& root) {
  remove_stale_temporaries(root / "runtime/client/profile", std::array{kSettingsTemporary});
  if (const auto base = platform::environment_folder("LOCALAPPDATA")) {
    for (const bool preview : {false, true}) remove_stale_temporaries(*base / local_data_folder_name(preview), kLocalForms);
  }
}

void remove_stale_account_temporaries(const fs::path& local_folder) {
  remove_stale_temporaries(local_folder, std::array{kSessionTemporary, kAccountKeyTemporary});
}

}  // namespace qb::storage
