// When a batch of new files is made durable: full, or as soon as it holds enough to keep the disk
// busy while no other batch is being made durable; each file named only then.
#include "files/FileBatch.h"

#include "files/ExclusiveFile.h"
#include "support/FixtureDatabase.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>

using namespace blobview;
namespace fs = std::filesystem;

namespace {

struct Batch {
    explicit Batch(FileBatchLimits limits)
        : batch([this](std::uint64_t token,
                       const Exception* error) { outcomes[token] = error ? error->message() : ""; },
                limits) {}

    void add(const fs::path& file, std::size_t size, std::uint64_t token) {
        const std::vector<std::uint8_t> bytes(size, std::uint8_t(token));
        batch.add(std::make_unique<ExclusiveFile>(file.string(), std::nullopt,
                                                  ExclusiveFile::Replace::Never),
                  bytes, token);
    }

    std::map<std::uint64_t, std::string> outcomes; ///< "" for a file named and durable
    FileBatch batch;
};

std::size_t sizeOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::size_t(std::distance(std::istreambuf_iterator<char>(in), {}));
}

} // namespace

TEST(FileBatch, StartsMakingFilesDurableOnceTheyHoldStartBytesWhileNoBatchIsUnderWay) {
    fixtures::TempDir dir;
    Batch b({std::size_t(1) << 30, 1000, std::size_t(1) << 20});
    b.add(dir / "1.jpg", 300 << 10, 1);
    b.add(dir / "2.jpg", 300 << 10, 2);
    // Below startBytes: pending, and no name given.
    EXPECT_EQ(b.batch.pending(), 2u);
    EXPECT_FALSE(fs::exists(dir / "1.jpg"));
    // At startBytes with nothing under way: handed over at once, far below the batch's limits.
    b.add(dir / "3.jpg", 500 << 10, 3);
    EXPECT_EQ(b.batch.pending(), 0u);
    b.add(dir / "4.jpg", 10, 4);
    EXPECT_EQ(b.batch.pending(), 1u);
    b.batch.flush();
    EXPECT_EQ(b.outcomes,
              (std::map<std::uint64_t, std::string>{{1, ""}, {2, ""}, {3, ""}, {4, ""}}));
    EXPECT_EQ(sizeOf(dir / "1.jpg"), std::size_t(300 << 10));
    EXPECT_EQ(sizeOf(dir / "3.jpg"), std::size_t(500 << 10));
    EXPECT_EQ(sizeOf(dir / "4.jpg"), 10u);
}

TEST(FileBatch, AFullBatchIsMadeDurableWhateverItsBytes) {
    fixtures::TempDir dir;
    Batch b({std::size_t(1) << 30, 3, std::size_t(1) << 30});
    b.add(dir / "1.jpg", 10, 1);
    b.add(dir / "2.jpg", 10, 2);
    EXPECT_EQ(b.batch.pending(), 2u);
    b.add(dir / "3.jpg", 10, 3);
    EXPECT_EQ(b.batch.pending(), 0u);
    b.batch.flush();
    EXPECT_EQ(b.outcomes.size(), 3u);
    EXPECT_TRUE(fs::exists(dir / "3.jpg"));
}
