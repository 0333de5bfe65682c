#pragma once
// Permission checks can only be seen failing by a user the system does not let through everywhere,
// and CI runs as root. A test whose subject is such a check calls this first: as root it runs this
// one test again in a copy of the test program (in /tmp) under the unprivileged user "nobody" (through
// setpriv) and gives that copy's exit status; otherwise none, and the test runs in place.
#include <filesystem>
#include <optional>

namespace qb::test {

std::optional<int> rerun_unprivileged();

// A symbolic link as a player makes it: when the test runs as root the link is handed to "nobody",
// for a link owned by root in a folder only root may write counts as placed by the system.
void create_player_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Links to `target` of the three kinds the rule for links on the way tells apart, below `folder`:
// "closed/home" in a folder nobody but its owner may write (placed by the system when the test runs as
// root), "open/home" in a folder everyone may write, and the player's own link "players".
void create_links_on_the_way(const std::filesystem::path& folder, const std::filesystem::path& target);

}  // namespace qb::test
