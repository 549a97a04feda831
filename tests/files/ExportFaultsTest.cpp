// The export when the file system works against it: no room for the picture, a file another
// process holds, names that are no regular file. (A directory of the export's name, a missing
// or read-only folder and a read-only file are in PictureExportTest.)
#include "LockHolder.h"
#include "core/Errors.h"
#include "files/PictureExport.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureField.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"

#include <QRandomGenerator>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace blobview;
using fixtures::Bytes;
namespace fs = std::filesystem;

namespace {

/// A PNG picture of noise, so its JPEG is tens of kilobytes.
std::unique_ptr<TPicture> noisePicture() {
    QImage image(160, 160, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    auto picture = loadPictureField(
        std::make_shared<const TPictureBytes>(fixtures::qtFile(image, "png")), QSize(639, 480));
    EXPECT_NE(picture, nullptr);
    return picture;
}

std::string writeErrorOf(const TPicture* picture, const fs::path& file) {
    try {
        savePictureToFile(picture, file.string(), "jpg");
    } catch (const EWriteError& e) {
        return e.message();
    }
    return "(written)";
}

/// A folder where a write of more than `room` bytes fails, and the means to end that.
class NoRoom {
public:
    virtual ~NoRoom() = default;
    virtual fs::path folder() const = 0;
    /// Whether writing `bytes` more must fail here.
    virtual bool tooSmallFor(std::size_t bytes) const = 0;
    /// Gives the room back.
    virtual void release() = 0;
};

/// A tiny tmpfs mounted over a fresh folder and filled up but for a few kilobytes.
class FullDisk : public NoRoom {
public:
    static std::unique_ptr<FullDisk> mount(std::string& whyNot) {
        auto disk = std::unique_ptr<FullDisk>(new FullDisk);
        if (::mount("tmpfs", disk->dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=256k,mode=0700") != 0) {
            whyNot = "a tmpfs cannot be mounted here (needs root with mount rights, as in CI): " +
                     std::string(std::strerror(errno));
            return nullptr;
        }
        disk->mounted_ = true;
        // Fill it with 4 KiB blocks until it refuses, then give back two blocks.
        const Bytes block(4096, 0x55);
        const fs::path filler = disk->dir_ / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return nullptr;
        off_t size = 0;
        while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()))
            size += static_cast<off_t>(block.size());
        if (::ftruncate(fd, size - 2 * 4096) != 0)
            ADD_FAILURE() << "cannot shrink the filler";
        ::close(fd);
        return disk;
    }
    ~FullDisk() override {
        if (mounted_)
            ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    fs::path folder() const override { return dir_.path(); }
    bool tooSmallFor(std::size_t bytes) const override {
        struct statvfs st {};
        return ::statvfs(dir_.path().c_str(), &st) == 0 && st.f_bavail * st.f_frsize < bytes;
    }
    void release() override { fs::remove(dir_ / "filler"); }

private:
    FullDisk() = default;
    fixtures::TempDir dir_;
    bool mounted_ = false;
};

/// The process's file size limit lowered to a few kilobytes (any user may lower it). Writing
/// beyond it raises SIGXFSZ, which is ignored meanwhile so the write fails instead.
class FileSizeLimit : public NoRoom {
public:
    static constexpr rlim_t kLimit = 8192;
    FileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = previous_;
        lowered.rlim_cur = kLimit;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FileSizeLimit() override { release(); }
    fs::path folder() const override { return dir_.path(); }
    bool tooSmallFor(std::size_t bytes) const override { return active_ && bytes > kLimit; }
    void release() override {
        if (!active_)
            return;
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
        active_ = false;
    }

private:
    fixtures::TempDir dir_;
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool active_ = true;
};

struct NoRoomCase {
    const char* name;
    std::function<std::unique_ptr<NoRoom>(std::string& whyNot)> make;
};

class ExportWithoutRoom : public ::testing::TestWithParam<NoRoomCase> {};

void PrintTo(const NoRoomCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

TEST_P(ExportWithoutRoom, GivesTheWriteErrorAndLeavesFilesAsTheyWere) {
    std::string whyNot;
    const auto room = GetParam().make(whyNot);
    if (!room)
        GTEST_SKIP() << whyNot;
    const auto picture = noisePicture();
    ASSERT_NE(picture, nullptr);
    const TPictureBytes jpeg = encodeJpeg(picture->raster());
    ASSERT_TRUE(room->tooSmallFor(jpeg.size())) << "the picture fits: the test proves nothing";

    // A new file: the error, and no empty or partial file left behind.
    const fs::path fresh = room->folder() / "1.jpg";
    EXPECT_EQ(writeErrorOf(picture.get(), fresh), "Stream write error");
    EXPECT_FALSE(fs::exists(fresh));

    // An existing file keeps its content: the room is found missing before it is touched.
    const fs::path existing = room->folder() / "2.jpg";
    const Bytes previous(1000, 0xa5);
    fixtures::writeFile(existing, previous);
    EXPECT_EQ(writeErrorOf(picture.get(), existing), "Stream write error");
    EXPECT_EQ(fixtures::readFile(existing), previous);

    // The stored bytes of a JPEG picture take the same path.
    const auto stored =
        loadPictureField(std::make_shared<const TPictureBytes>(jpeg), QSize(639, 480));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(writeErrorOf(stored.get(), existing), "Stream write error");
    EXPECT_EQ(fixtures::readFile(existing), previous);

    // With room again, the same export writes the whole picture.
    room->release();
    savePictureToFile(picture.get(), existing.string(), "jpg");
    EXPECT_EQ(fixtures::readFile(existing), jpeg);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ExportWithoutRoom,
    ::testing::Values(NoRoomCase{"FullDisk",
                                 [](std::string& whyNot) -> std::unique_ptr<NoRoom> {
                                     return FullDisk::mount(whyNot);
                                 }},
                      NoRoomCase{"FileSizeLimit",
                                 [](std::string&) -> std::unique_ptr<NoRoom> {
                                     return std::make_unique<FileSizeLimit>();
                                 }}),
    [](const ::testing::TestParamInfo<NoRoomCase>& info) { return info.param.name; });

TEST(ExportFaults, AFileLockedByAnotherProcessIsLeftUntouched) {
    fixtures::TempDir dir;
    const auto picture = noisePicture();
    ASSERT_NE(picture, nullptr);
    for (const int lock : {LOCK_EX, LOCK_SH}) {
        const fs::path file = dir / "4.jpg";
        const Bytes previous = {9, 9, 9};
        fixtures::writeFile(file, previous);

        auto holder =
            std::make_unique<LockHolder>(file, [lock](int fd) { return ::flock(fd, lock); });

        try {
            savePictureToFile(picture.get(), file.string(), "jpg");
            ADD_FAILURE() << "a locked file was written";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.message(), "Unable to create file \"" + file.string() + "\"");
        }
        EXPECT_EQ(fixtures::readFile(file), previous);

        holder.reset(); // the holder ends and its lock with it
        savePictureToFile(picture.get(), file.string(), "jpg");
        EXPECT_GT(fs::file_size(file), previous.size());
    }
}

TEST(ExportFaults, NamesThatAreNoRegularFileGiveTheCreateError) {
    fixtures::TempDir dir;
    fs::create_directory(dir / "folder");
    const auto picture = noisePicture();
    ASSERT_NE(picture, nullptr);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        // Without a reader a FIFO would block the open for ever.
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a folder",
         [&](const fs::path& p) { fs::create_directory_symlink(dir / "folder", p); }},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/full", p); }},
        {"a link to nowhere", [&](const fs::path& p) { fs::create_symlink(dir / "gone", p); }},
    };
    int n = 10;
    for (const Case& c : cases) {
        const fs::path name = dir / (std::to_string(n++) + ".jpg");
        c.make(name);
        try {
            savePictureToFile(picture.get(), name.string(), "jpg");
            ADD_FAILURE() << c.what << " was written";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.message(), "Unable to create file \"" + name.string() + "\"") << c.what;
        }
        EXPECT_TRUE(fs::is_symlink(name) || fs::is_fifo(name)) << c.what << " was replaced";
    }
    EXPECT_FALSE(fs::exists(dir / "gone"));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}
