#pragma once
// Sharing between the three channel folders of one data tree: a whole prepared folder built from the
// same recipe is adopted, identical prepared files are relinked after a build, and the client binaries
// are taken from another channel instead of being downloaded. Every file that replaces another is
// checked through its new link first and then renamed into place.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client_install/integrity.hpp"
#include "client_install/manifest.hpp"
#include "storage/data_root.hpp"

namespace qb::client_install {

namespace fs = std::filesystem;

inline constexpr std::string_view kResourceLinkName = ".quillbrook-resource-link";

struct ChannelClientFolder {
  fs::path path;
  storage::ReleaseChannel channel = storage::ReleaseChannel::Public;
};

// Base (Public), base/test-channel (Test), base/dev-channel (Dev), base ending in runtime/client.
struct ChannelClientFolders {
  std::array<ChannelClientFolder, 3> folders;
};

std::optional<ChannelClientFolders> channel_client_folders(const fs::path& folder);

bool adopt_prepared_from_other_channel(const fs::path& channel_folder, std::string_view recipe);

// None on success, else the first failure.
std::optional<std::string> link_shared_prepared_files(std::string_view record_bytes, const IntegrityRecord& record,
                                                      const fs::path& source_prepared,
                                                      const fs::path& destination_prepared);

void share_prepared_with_other_channels(const fs::path& channel_folder);

bool link_client_file_from_other_channel(const fs::path& channel_folder, const ClientFileEntry& entry);

}  // namespace qb::client_install
