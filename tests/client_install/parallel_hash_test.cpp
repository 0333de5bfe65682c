// Files checked side by side on the blocking pool give the same answers, in the same order, as one
// check after another.
#include <gtest/gtest.h>

#include <algorithm>

#include "client_install/integrity.hpp"
#include "client_install/parallel_hash.hpp"
#include "client_install/scan.hpp"
#include "support/release_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "util/blocking_pool.hpp"
#include "util/sha.hpp"

namespace qb::client_install {
namespace {

using test::write_text;

// How a file on disk departs from its manifest entry. Content keeps the length and Size changes
// it, so the two can't be told from a good file by the same test.
enum class Damage { None, Content, Size, Missing };

// Builds a folder of files with their manifest entries and the result expected for each. Index i
// means the same file in damage, entries and expected, which is what lets the tests compare order
// as well as values.
struct Layout {
  test::TempDir dir;
  std::vector<ClientFileEntry> entries;
  std::vector<FileCheck> expected;

  // Sizes vary so that the largest files, which start first, sit anywhere in the order.
  explicit Layout(const std::vector<Damage>& damage) {
    for (std::size_t i = 0; i < damage.size(); ++i) {
      const std::string path = "client/f" + std::to_string(i) + ".bin";
      // The factor runs from 0 to 12, giving sizes from 1000 to 481000 bytes: file 0 has 1000,
      // file 1 has 81000 and file 7 has 41000.
      const std::string content = test::sample_content(path, 1000 + (i * 7919) % 13 * 40000);
      entries.push_back({path, sha256_hex(content), content.size()});
      switch (damage[i]) {
        case Damage::None: write_text(dir / path, content); break;
        // Drops the first byte and adds one at the end, so the size still agrees and only the
        // digest can show the damage.
        case Damage::Content: write_text(dir / path, content.substr(1) + "!"); break;
        case Damage::Size: write_text(dir / path, content + "!"); break;
        case Damage::Missing: break;
      }
      expected.push_back(damage[i] == Damage::None ? FileCheck::Matches : FileCheck::Differs);
    }
  }
  // The pointers lead into entries, so they hold only while this layout lives and entries doesn't
  // grow.
  std::vector<const ClientFileEntry*> pointers() const {
    std::vector<const ClientFileEntry*> out;
    for (const auto& e : entries) out.push_back(&e);
    return out;
  }
};

TEST(ParallelFileCheck, EveryResultInEntryOrder) {
  using D = Damage;
  // Covers no files, one file, uniform sets and a mixed set of 20, where entries 1, 3, 5, 8, 13
  // and 19 differ.
  const std::vector<std::vector<Damage>> cases = {
      {},
      {D::None},
      {D::Content},
      std::vector<Damage>(40, D::None),
      {D::None, D::Content, D::None, D::Missing, D::None, D::Size, D::None, D::None, D::Content, D::None,
       D::None, D::None, D::None, D::Missing, D::None, D::None, D::None, D::None, D::None, D::Content},
      std::vector<Damage>(25, D::Missing),
  };
  // With a single thread the checks could not overlap, and the order of results would prove
  // nothing.
  ASSERT_GE(blocking_pool_threads(), 2u);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    Layout layout(cases[c]);
    // The last argument turns off stopping at a difference, so each entry must get a real answer.
    EXPECT_EQ(check_files_against_entries(layout.dir.path(), layout.pointers(), false), layout.expected)
        << "case " << c;

    // The plan lists the damaged files in manifest order and counts every file it examined.
    const DownloadPlan plan = select_files_to_download(layout.entries, false, layout.dir.path());
    std::vector<std::string> planned, damaged;
    for (const auto* e : plan.files) planned.push_back(e->path);
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
      if (layout.expected[i] == FileCheck::Differs) damaged.push_back(layout.entries[i].path);
    }
    EXPECT_EQ(planned, damaged) << "case " << c;
    EXPECT_EQ(plan.checked_files, layout.entries.size());
  }
}

// With stopping on, which files are left unchecked depends on timing. The test therefore fixes
// only the damaged entry's result and asks of the others that they are not reported as differing.
TEST(ParallelFileCheck, StoppingAtADifferenceNeverCallsAGoodFileBadOrABadOneGood) {
  std::vector<Damage> damage(60, Damage::None);
  damage[37] = Damage::Content;
  Layout layout(damage);
  // The counter keeps running across checks, so only its growth from here is compared.
  const auto before = files_hashed_count();
  const auto got = check_files_against_entries(layout.dir.path(), layout.pointers(), true);
  ASSERT_EQ(got.size(), damage.size());
  EXPECT_EQ(got[37], FileCheck::Differs);
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (i != 37) {
      EXPECT_NE(got[i], FileCheck::Differs) << i;
    }
  }
  // Ties the results to the work done: each entry with an answer was hashed once, and a skipped
  // one was not hashed.
  EXPECT_EQ(files_hashed_count() - before,
            static_cast<std::uint64_t>(std::count_if(got.begin(), got.end(),
                                                     [](FileCheck c) { return c != FileCheck::NotChecked; })));

  // Without a difference there is nothing to stop for, so NotChecked must not appear even with
  // stopping on.
  Layout good(std::vector<Damage>(60, Damage::None));
  const auto all = check_files_against_entries(good.dir.path(), good.pointers(), true);
  EXPECT_EQ(all, good.expected);
}

}  // namespace
}  // namespace qb::client_install
