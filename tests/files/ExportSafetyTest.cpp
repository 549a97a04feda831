// The export as an attacker would try it: links, hard links, locks of every kind, the open
// database, read-only files and folders, as root and as another user; two exports of one name
// at once; exports killed part way.
#include "LockHolder.h"
#include "core/Errors.h"
#include "files/ExclusiveFile.h"
#include "files/PictureExport.h"
#include "picture/JpegEncoder.h"
#include "picture/Picture.h"
#include "picture/PictureFormat.h"
#include "support/FixtureDatabase.h"
#include "support/FixturePictures.h"

#include <QRandomGenerator>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace blobview;
using fixtures::Bytes;
using fixtures::namesIn;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 65534; // nobody

/// A JPEG picture whose stored bytes are `bytes`: the export writes them as they are.
std::unique_ptr<TPicture> storedJpeg(Bytes bytes) {
    const std::size_t size = bytes.size();
    return std::make_unique<TPicture>(pictureFormat(TPictureKind::Jpeg), QImage(), QSize(1, 1),
                                      std::make_shared<const TPictureBytes>(std::move(bytes)), 0,
                                      size);
}

/// A PNG picture of noise, `side` pixels square, that the export must encode.
std::unique_ptr<TPicture> noisePng(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return std::make_unique<TPicture>(pictureFormat(TPictureKind::Png), image, image.size(),
                                      std::make_shared<const TPictureBytes>(), 0, 0);
}

Bytes pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t((i * 7 + seed) % 251);
    return bytes;
}

/// Everything below a folder as a listing shows it: type, mode bits, owner, and the content of
/// files or the target of links.
struct Entry {
    fs::file_type type;
    mode_t mode;
    uid_t owner;
    Bytes content;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

void PrintTo(const Entry& e, std::ostream* os) {
    const char* type = e.type == fs::file_type::regular     ? "file"
                       : e.type == fs::file_type::symlink   ? "link"
                       : e.type == fs::file_type::directory ? "folder"
                                                            : "other";
    *os << type << " mode " << std::oct << e.mode << std::dec << " owner " << e.owner << ", "
        << e.content.size() << " bytes";
    if (e.type == fs::file_type::symlink)
        *os << " to " << std::string(e.content.begin(), e.content.end());
}

Snapshot snapshot(const fs::path& root) {
    Snapshot entries;
    // Named as listed: a link is an entry of its own, not its target.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st {};
        EXPECT_EQ(::lstat(it->path().c_str(), &st), 0) << it->path();
        Entry entry{it->symlink_status().type(), st.st_mode & 07777, st.st_uid, {}};
        if (entry.type == fs::file_type::regular) {
            entry.content = fixtures::readFile(it->path());
        } else if (entry.type == fs::file_type::symlink) {
            const std::string target = fs::read_symlink(it->path()).string();
            entry.content.assign(target.begin(), target.end());
        }
        entries[it->path().lexically_relative(root).string()] = std::move(entry);
    }
    return entries;
}

enum ChildResult {
    kWritten = 0,
    kCreateError = 1,
    kWrongMessage = 2,
    kOtherError = 3,
    kCannotSwitchUser = 4,
    kCannotEnterFolder = 5,
};

const char* describe(int result) {
    switch (result) {
    case kWritten:
        return "written";
    case kCreateError:
        return "create error";
    case kWrongMessage:
        return "create error with another message";
    case kOtherError:
        return "another error";
    case kCannotSwitchUser:
        return "(the user could not be switched)";
    case kCannotEnterFolder:
        return "(the folder could not be entered)";
    default:
        return "killed";
    }
}

/// Starts the export of `name` in `folder` as the program does it (a name without folder, in
/// the working folder), in a child process running as `uid`. With `startFd`, the child first
/// waits for a byte from that pipe.
pid_t startExport(const fs::path& folder, uid_t uid, const TPicture* picture,
                  std::optional<FileIdentity> keepOut, const std::string& name = "1.jpg",
                  int startFd = -1) {
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    if (::chdir(folder.c_str()) != 0)
        ::_exit(kCannotEnterFolder);
    if (uid != ::geteuid() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
        ::_exit(kCannotSwitchUser);
    char go;
    if (startFd >= 0 && ::read(startFd, &go, 1) != 1)
        ::_exit(kOtherError);
    try {
        savePictureToFile(picture, name, "jpg", keepOut);
        ::_exit(kWritten);
    } catch (const EFCreateError& e) {
        ::_exit(e.message() == "Unable to create file \"" + name + "\"" ? kCreateError
                                                                        : kWrongMessage);
    } catch (...) {
        ::_exit(kOtherError);
    }
}

/// What the export in a child gave: a ChildResult, or 100 + the signal that ended it.
int resultOf(pid_t child) {
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

int exportInChild(const fs::path& folder, uid_t uid, const TPicture* picture,
                  std::optional<FileIdentity> keepOut) {
    return resultOf(startExport(folder, uid, picture, keepOut));
}

int recordLock(int fd, int command, short type, off_t start, off_t length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return ::fcntl(fd, command, &range);
}

enum class Outcome { Written, CreateError };

/// What a case needs while the export runs, and the file the export must keep out of.
struct Situation {
    std::shared_ptr<void> holder;
    std::optional<FileIdentity> keepOut;
    std::string skip; // why the case cannot be made here
};

struct Place {
    fs::path work;      // the working folder, where 1.jpg is
    fs::path elsewhere; // another folder
};

struct SafetyCase {
    const char* name;
    Outcome asRoot;
    Outcome asOwner; // a user who is not root and owns the files and folders
    Outcome asOther; // a user who is not root and owns nothing here
    std::function<Situation(const Place&)> make;
};

void PrintTo(const SafetyCase& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kOld = {1, 2, 3, 4, 5};

/// A file that anybody may write, so that only what a case adds decides.
void writeShared(const fs::path& file, const Bytes& bytes = kOld) {
    fixtures::writeFile(file, bytes);
    fs::permissions(file, fs::perms(0666));
}

Situation fileLockedWith(const Place& at, std::function<int(int)> lock) {
    writeShared(at.work / "1.jpg");
    return {std::make_shared<LockHolder>(at.work / "1.jpg", lock), {}, {}};
}

/// The working folder made a tmpfs of its own, mounted read-only with a file on it.
Situation readOnlyFileSystem(const Place& at) {
    if (::mount("tmpfs", at.work.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0777") != 0)
        return {{}, {}, "a tmpfs cannot be mounted here (needs root, as in CI)"};
    auto unmount = std::shared_ptr<void>(
        nullptr, [work = at.work](void*) { ::umount2(work.c_str(), MNT_DETACH); });
    writeShared(at.work / "1.jpg");
    if (::mount("tmpfs", at.work.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "mode=0777") != 0)
        return {unmount, {}, "the tmpfs cannot be made read-only"};
    return {unmount, {}, {}};
}

/// The same with the working folder made read-only afterwards: where the export may write
/// the file but not the folder, it writes the file in place.
std::function<Situation(const Place&)>
inReadOnlyFolder(std::function<Situation(const Place&)> make) {
    return [make](const Place& at) {
        Situation situation = make(at);
        fs::permissions(at.work, fs::perms(0555));
        return situation;
    };
}

void writeIn(const fs::path& folder) {
    writeShared(folder / "1.jpg");
}

constexpr Outcome kW = Outcome::Written;
constexpr Outcome kCE = Outcome::CreateError;

const SafetyCase kSafetyCases[] = {
    {"NoFileYet", kW, kW, kW, [](const Place&) { return Situation{}; }},
    {"AFileOfThatName", kW, kW, kW,
     [](const Place& at) {
         writeShared(at.work / "1.jpg");
         return Situation{};
     }},
    // The other name keeps the old content.
    {"AHardLinkToAFileElsewhere", kW, kW, kW,
     [](const Place& at) {
         writeShared(at.elsewhere / "precious");
         fs::create_hard_link(at.elsewhere / "precious", at.work / "1.jpg");
         return Situation{};
     }},
    {"ALinkToAFileElsewhere", kCE, kCE, kCE,
     [](const Place& at) {
         writeShared(at.elsewhere / "precious");
         fs::create_symlink(at.elsewhere / "precious", at.work / "1.jpg");
         return Situation{};
     }},
    {"ALinkToNowhere", kCE, kCE, kCE,
     [](const Place& at) {
         fs::create_symlink(at.elsewhere / "new", at.work / "1.jpg");
         return Situation{};
     }},
    {"AFolderOfThatName", kCE, kCE, kCE,
     [](const Place& at) {
         fs::create_directory(at.work / "1.jpg");
         fs::permissions(at.work / "1.jpg", fs::perms(0777));
         return Situation{};
     }},
    {"AFileWithoutWritePermission", kCE, kCE, kCE,
     [](const Place& at) {
         writeShared(at.work / "1.jpg");
         fs::permissions(at.work / "1.jpg", fs::perms(0444));
         return Situation{};
     }},
    {"AFileOnlyItsOwnerMayWrite", kW, kW, kCE,
     [](const Place& at) {
         writeShared(at.work / "1.jpg");
         fs::permissions(at.work / "1.jpg", fs::perms(0644));
         return Situation{};
     }},
    // Root may write into a read-only folder, as the system allows.
    {"AReadOnlyFolder", kW, kCE, kCE,
     [](const Place& at) {
         fs::permissions(at.work, fs::perms(0555));
         return Situation{};
     }},
    // The file there is written in place, as long as it is the only name of the file.
    {"AFileOfThatNameInAReadOnlyFolder", kW, kW, kW, inReadOnlyFolder([](const Place& at) {
         writeIn(at.work);
         return Situation{};
     })},
    {"AFileOnlyItsOwnerMayWriteInAReadOnlyFolder", kW, kW, kCE,
     inReadOnlyFolder([](const Place& at) {
         writeIn(at.work);
         fs::permissions(at.work / "1.jpg", fs::perms(0644));
         return Situation{};
     })},
    {"AHardLinkToAFileElsewhereInAReadOnlyFolder", kW, kCE, kCE,
     inReadOnlyFolder([](const Place& at) {
         writeShared(at.elsewhere / "precious");
         fs::create_hard_link(at.elsewhere / "precious", at.work / "1.jpg");
         return Situation{};
     })},
    {"ALinkToAFileElsewhereInAReadOnlyFolder", kCE, kCE, kCE, inReadOnlyFolder([](const Place& at) {
         writeShared(at.elsewhere / "precious");
         fs::create_symlink(at.elsewhere / "precious", at.work / "1.jpg");
         return Situation{};
     })},
    {"AFIFOInAReadOnlyFolder", kCE, kCE, kCE, inReadOnlyFolder([](const Place& at) {
         EXPECT_EQ(::mkfifo((at.work / "1.jpg").c_str(), 0666), 0);
         return Situation{};
     })},
    {"TheOpenDatabaseInAReadOnlyFolder", kCE, kCE, kCE, inReadOnlyFolder([](const Place& at) {
         fixtures::writeImageDatabase(at.work / "1.jpg", fixtures::numberedRows(2));
         fs::permissions(at.work / "1.jpg", fs::perms(0666));
         return Situation{{}, FileIdentity::of((at.work / "1.jpg").string()), {}};
     })},
    {"AFlockLockElsewhereInAReadOnlyFolder", kCE, kCE, kCE, inReadOnlyFolder([](const Place& at) {
         return fileLockedWith(at, [](int fd) { return ::flock(fd, LOCK_SH | LOCK_NB); });
     })},
    {"ARecordLockElsewhereInAReadOnlyFolder", kCE, kCE, kCE, inReadOnlyFolder([](const Place& at) {
         return fileLockedWith(at, [](int fd) { return recordLock(fd, F_SETLK, F_RDLCK, 0, 0); });
     })},
    // As in /tmp: only the owner of a file may replace it there.
    {"AnotherUsersFileInAStickyFolder", kW, kW, kCE,
     [](const Place& at) {
         writeShared(at.work / "1.jpg");
         fs::permissions(at.work, fs::perms(01777));
         return Situation{};
     }},
    {"AReadOnlyFileSystem", kCE, kCE, kCE, readOnlyFileSystem},
    {"TheOpenDatabaseUnderThatName", kCE, kCE, kCE,
     [](const Place& at) {
         fixtures::writeImageDatabase(at.work / "1.jpg", fixtures::numberedRows(2));
         fs::permissions(at.work / "1.jpg", fs::perms(0666));
         return Situation{{}, FileIdentity::of((at.work / "1.jpg").string()), {}};
     }},
    {"AHardLinkToTheOpenDatabase", kCE, kCE, kCE,
     [](const Place& at) {
         fixtures::writeImageDatabase(at.elsewhere / "images.db", fixtures::numberedRows(2));
         fs::permissions(at.elsewhere / "images.db", fs::perms(0666));
         fs::create_hard_link(at.elsewhere / "images.db", at.work / "1.jpg");
         return Situation{{}, FileIdentity::of((at.elsewhere / "images.db").string()), {}};
     }},
    {"AFlockExclusiveLockElsewhere", kCE, kCE, kCE,
     [](const Place& at) {
         return fileLockedWith(at, [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); });
     }},
    {"AFlockSharedLockElsewhere", kCE, kCE, kCE,
     [](const Place& at) {
         return fileLockedWith(at, [](int fd) { return ::flock(fd, LOCK_SH | LOCK_NB); });
     }},
    {"ARecordWriteLockOnOneByteElsewhere", kCE, kCE, kCE,
     [](const Place& at) {
         return fileLockedWith(at, [](int fd) { return recordLock(fd, F_SETLK, F_WRLCK, 3, 1); });
     }},
    {"ARecordReadLockElsewhere", kCE, kCE, kCE,
     [](const Place& at) {
         return fileLockedWith(at, [](int fd) { return recordLock(fd, F_SETLK, F_RDLCK, 0, 0); });
     }},
    {"ALockfLockElsewhere", kCE, kCE, kCE,
     [](const Place& at) {
         return fileLockedWith(at, [](int fd) { return ::lockf(fd, F_TLOCK, 0); });
     }},
    {"AnOpenFileDescriptionLockElsewhere", kCE, kCE, kCE,
     [](const Place& at) {
         return fileLockedWith(at,
                               [](int fd) { return recordLock(fd, F_OFD_SETLK, F_WRLCK, 0, 0); });
     }},
};

/// Who runs the export: the current user, and another one where the tests may switch to it.
struct Runner {
    const char* name;
    uid_t uid;
    Outcome SafetyCase::*expected;
};

std::vector<Runner> runners() {
    if (::geteuid() != 0)
        return {{"the current user (no root)", ::geteuid(), &SafetyCase::asOwner}};
    return {{"root", 0, &SafetyCase::asRoot}, {"uid 65534", kOtherUser, &SafetyCase::asOther}};
}

class ExportSafety : public ::testing::TestWithParam<SafetyCase> {};

/// Whether the folder's mode lets `uid` make files in it (the folders here belong to the
/// runner of the tests, and no other user is in their group).
bool folderWritableBy(const fs::path& folder, uid_t uid) {
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    return uid == 0 || (st.st_mode & (st.st_uid == uid ? S_IWUSR : S_IWOTH)) != 0;
}

} // namespace

TEST_P(ExportSafety, GivesTheWholeNewFileOrTheCreateErrorAndLeavesAllElseAsItWas) {
    const SafetyCase& c = GetParam();
    const Bytes jpeg = fixtures::qtFile(QImage(8, 8, QImage::Format_RGB32), "jpeg");
    const auto picture = storedJpeg(jpeg);
    const mode_t umask = ::umask(0);
    ::umask(umask);
    for (const Runner& runner : runners()) {
        SCOPED_TRACE(runner.name);
        fixtures::TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        const Place at{dir / "work", dir / "elsewhere"};
        fs::create_directory(at.work);
        fs::create_directory(at.elsewhere);
        fs::permissions(at.work, fs::perms(0777));
        fs::permissions(at.elsewhere, fs::perms(0777));
        const Situation situation = c.make(at);
        if (!situation.skip.empty())
            GTEST_SKIP() << situation.skip;
        Snapshot before = snapshot(dir.path());

        const int result = exportInChild(at.work, runner.uid, picture.get(), situation.keepOut);
        const Outcome expected = c.*(runner.expected);
        ASSERT_EQ(std::string(describe(result)),
                  describe(expected == Outcome::Written ? kWritten : kCreateError));

        Snapshot after = snapshot(dir.path());
        if (expected == Outcome::Written) {
            // A new file of this user, or one with the old file's mode, and its owner where
            // root gives it or where the file itself was written.
            Entry wanted{fs::file_type::regular, 0666 & ~umask, runner.uid, jpeg};
            if (const auto old = before.find("work/1.jpg"); old != before.end()) {
                wanted.mode = old->second.mode;
                if (runner.uid == 0 || !folderWritableBy(at.work, runner.uid))
                    wanted.owner = old->second.owner;
            }
            EXPECT_EQ(after["work/1.jpg"], wanted) << "not the whole new picture";
            after.erase("work/1.jpg");
            before.erase("work/1.jpg");
        }
        EXPECT_EQ(after, before) << "something else changed, or a temporary file stayed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportSafety, ::testing::ValuesIn(kSafetyCases),
                         [](const ::testing::TestParamInfo<SafetyCase>& info) {
                             return info.param.name;
                         });

namespace {

/// Which kinds of lock another process can take on `file` now: flock, fcntl, open file
/// description (each shared, so that any lock held here shows).
struct FreeLocks {
    bool flock = false, fcntl = false, ofd = false;
    bool operator==(const FreeLocks&) const = default;
};

FreeLocks freeLocksOn(const fs::path& file) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0)
            ::_exit(8);
        const int bits = (::flock(fd, LOCK_SH | LOCK_NB) == 0 ? 1 : 0) |
                         (recordLock(fd, F_SETLK, F_RDLCK, 0, 0) == 0 ? 2 : 0) |
                         (recordLock(fd, F_OFD_SETLK, F_RDLCK, 0, 0) == 0 ? 4 : 0);
        ::_exit(bits);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 8) << file << " cannot be opened";
    const int bits = WEXITSTATUS(status);
    return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

const FreeLocks kAllFree{true, true, true};
const FreeLocks kNoneFree{false, false, false};

} // namespace

TEST(ExportLocks, BothKindsAreHeldOnTheOldFileAndOnTheNewOneUntilTheEnd) {
    fixtures::TempDir dir;
    const fs::path name = dir / "1.jpg";
    const Bytes next = pattern(5000, 3);
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an existing file" : "a new file");
        fs::remove(name);
        if (existing)
            fixtures::writeFile(name, kOld);
        fs::path old = dir / "old name";
        {
            ExclusiveFile file(name.string());
            if (existing) {
                EXPECT_EQ(freeLocksOn(name), kNoneFree);
                fs::create_hard_link(name, old); // to look at the old file after the rename
            }
            file.commit(next);
            EXPECT_EQ(fixtures::readFile(name), next);
            EXPECT_EQ(freeLocksOn(name), kNoneFree) << "the new file is not held";
            if (existing) {
                EXPECT_EQ(freeLocksOn(old), kAllFree) << "the old file is held after the rename";
            }
        }
        EXPECT_EQ(freeLocksOn(name), kAllFree) << "a lock outlives the export";
        EXPECT_EQ(fixtures::readFile(name), next);
        fs::remove(old);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"1.jpg"});
    }
}

// Two viewers started in the same folder export the same record at the same moment, over and
// over: the name always holds the whole picture of one that reported success.
TEST(ExportLocks, TwoExportsOfOneNameAtOnceLeaveTheWholeFileOfAWinner) {
    fixtures::TempDir dir;
    const Bytes contents[2] = {pattern(2 << 20, 1), pattern(2 << 20, 2)};
    const std::unique_ptr<TPicture> pictures[2] = {storedJpeg(contents[0]),
                                                   storedJpeg(contents[1])};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2)
            fixtures::writeFile(dir / "1.jpg", kOld);
        else
            fs::remove(dir / "1.jpg");
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        pid_t viewers[2];
        for (int v = 0; v < 2; ++v)
            viewers[v] =
                startExport(dir.path(), ::geteuid(), pictures[v].get(), {}, "1.jpg", start[0]);
        ASSERT_EQ(::write(start[1], "gg", 2), 2); // both go
        ::close(start[0]);
        ::close(start[1]);
        const int results[2] = {resultOf(viewers[0]), resultOf(viewers[1])};
        const bool exists = fs::exists(dir / "1.jpg");
        const Bytes now = exists ? fixtures::readFile(dir / "1.jpg") : Bytes{};
        bool wholeFileOfAWinner = false;
        for (int v = 0; v < 2; ++v) {
            EXPECT_TRUE(results[v] == kWritten || results[v] == kCreateError)
                << "viewer " << v << ": " << describe(results[v]);
            wholeFileOfAWinner |= results[v] == kWritten && now == contents[v];
        }
        EXPECT_TRUE(results[0] == kWritten || results[1] == kWritten) << "both were refused";
        EXPECT_TRUE(wholeFileOfAWinner)
            << (exists ? "1.jpg is not the whole picture of a viewer that succeeded"
                       : "no file, though a viewer succeeded");
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"1.jpg"});
    }
}

namespace {

/// What the folder shows of a write under way: a new entry, or 1.jpg changed in any way.
struct Look {
    std::vector<std::string> names;
    off_t size;
    blkcnt_t blocks;
    timespec modified;
};

Look look(const fs::path& folder) {
    struct stat st {};
    ::stat((folder / "1.jpg").c_str(), &st);
    return {namesIn(folder), st.st_size, st.st_blocks, st.st_mtim};
}

bool differ(const Look& a, const Look& b) {
    return a.names != b.names || a.size != b.size || a.blocks != b.blocks ||
           a.modified.tv_sec != b.modified.tv_sec || a.modified.tv_nsec != b.modified.tv_nsec;
}

} // namespace

// A viewer killed while it writes a large picture over 1.jpg: the name holds the whole old file
// or the whole new one, never a mix. (What a kill may leave is a temporary file of its own.)
TEST(ExportKilled, WhileWritingLeavesTheWholeOldOrTheWholeNewFile) {
    fixtures::TempDir dir;
    const Bytes old = pattern(16 << 20, 5), next = pattern(96 << 20, 6);
    const auto picture = storedJpeg(next);
    int killedPartWay = 0;
    for (const int delayMs : {0, 0, 1, 3, 10, 30}) {
        SCOPED_TRACE("killed " + std::to_string(delayMs) + " ms after the write began");
        for (const auto& entry : fs::directory_iterator(dir.path()))
            fs::remove(entry.path());
        fixtures::writeFile(dir / "1.jpg", old);
        const Look before = look(dir.path());
        const pid_t child = startExport(dir.path(), ::geteuid(), picture.get(), {});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!differ(look(dir.path()), before) && std::chrono::steady_clock::now() < deadline) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(child, SIGKILL);
        const int result = resultOf(child);
        killedPartWay += result == 100 + SIGKILL;
        const Bytes now = fixtures::readFile(dir / "1.jpg");
        EXPECT_TRUE(now == old || now == next)
            << "1.jpg is a mix of " << now.size() << " bytes (" << describe(result) << ")";
    }
    EXPECT_GT(killedPartWay, 0) << "every export ended before the kill: the test proves nothing";
}

// SIGTERM ends the program at once (it has no handler of its own). Sent while a large picture
// is being encoded, it leaves the folder exactly as it was: no empty 1.jpg, no temporary file.
/// CPU time a process has used so far (user and system), from /proc; zero once it is gone.
std::chrono::microseconds cpuTimeOf(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto afterName = text.rfind(')'); // the name may hold spaces and parentheses
    if (afterName == std::string::npos)
        return {};
    std::istringstream fields(text.substr(afterName + 2));
    std::string field;
    long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) { // fields 14 and 15: utime, stime
        if (i == 14)
            user = std::stoll(field);
        if (i == 15)
            system = std::stoll(field);
    }
    return std::chrono::microseconds((user + system) * 1000000 / ::sysconf(_SC_CLK_TCK));
}

TEST(ExportKilled, WhileEncodingLeavesTheFolderAsItWas) {
    const auto picture = noisePng(4000);
    // The CPU time of one encoding here, not the wall-clock time, which a loaded machine
    // stretches.
    const auto threadCpuTime = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto started = threadCpuTime();
    const TPictureBytes encoded = encodeJpeg(picture->raster());
    const auto encoding =
        std::chrono::duration_cast<std::chrono::microseconds>(threadCpuTime() - started);
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "no file yet");
        fixtures::TempDir dir;
        if (existing)
            fixtures::writeFile(dir / "1.jpg", kOld);
        const Snapshot before = snapshot(dir.path());
        const pid_t child = startExport(dir.path(), ::geteuid(), picture.get(), {});
        // The signal goes once the child has spent a quarter of an encoding's CPU time, so it
        // lands inside the encoder however loaded the machine is (a child that is not scheduled
        // uses no CPU time, unlike a wall-clock pause).
        while (cpuTimeOf(child) < encoding / 4) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child)
                FAIL() << "the export ended before the signal: the test proves nothing";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(child, SIGTERM);
        ASSERT_EQ(std::string(describe(resultOf(child))), describe(100 + SIGTERM))
            << "the export ended before the signal: the test proves nothing";
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    EXPECT_GT(encoded.size(), 0u);
}

namespace {

struct Attributes {
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool operator==(const Attributes&) const = default;
};

void PrintTo(const Attributes& a, std::ostream* os) {
    *os << "mode " << std::oct << a.mode << std::dec << ", " << a.owner << ":" << a.group;
}

Attributes attributesOf(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

} // namespace

// A private picture stays private: the file that replaces it gets its mode, and its owner and
// group where the exporter may give them (root may; another user keeps only what is its own).
TEST(ExportKeeps, TheModeOwnerAndGroupOfTheFileItReplaces) {
    const Bytes jpeg = fixtures::qtFile(QImage(8, 8, QImage::Format_RGB32), "jpeg");
    const auto picture = storedJpeg(jpeg);
    const uid_t me = ::geteuid();
    const gid_t myGroup = ::getegid();
    struct Case {
        const char* name;
        uid_t runner;
        Attributes old;
        Attributes wanted;
    } cases[] = {
        {"a private file of mine", me, {0600, me, myGroup}, {0600, me, myGroup}},
        {"readable by the group", me, {0640, me, myGroup}, {0640, me, myGroup}},
        {"set-ID bits are dropped", me, {06755, me, myGroup}, {0755, me, myGroup}},
        // Root replacing another user's file hands the new one over.
        {"root over a private file of another user",
         0,
         {0600, kOtherUser, kOtherUser},
         {0600, kOtherUser, kOtherUser}},
        {"root over a file of another owner and group", 0, {0604, 1234, 5678}, {0604, 1234, 5678}},
        // Another user cannot give root's file to root: the new file is its own, with the mode.
        {"another user over root's shared file",
         kOtherUser,
         {0662, 0, 0},
         {0662, kOtherUser, kOtherUser}},
        {"another user over its own private file",
         kOtherUser,
         {0600, kOtherUser, kOtherUser},
         {0600, kOtherUser, kOtherUser}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (me != 0 && (c.runner != me || c.old.owner != me)) {
            std::cout << "skipped (needs root, as in CI): " << c.name << "\n";
            continue;
        }
        fixtures::TempDir dir;
        fs::permissions(dir.path(), fs::perms(0777));
        const fs::path file = dir / "1.jpg";
        fixtures::writeFile(file, kOld);
        ASSERT_EQ(::chown(file.c_str(), c.old.owner, c.old.group), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.old.mode), 0);
        ASSERT_EQ(attributesOf(file), c.old);
        fs::create_hard_link(file, dir / "old name");

        ASSERT_EQ(std::string(describe(exportInChild(dir.path(), c.runner, picture.get(), {}))),
                  describe(kWritten));
        EXPECT_EQ(fixtures::readFile(file), jpeg);
        EXPECT_EQ(attributesOf(file), c.wanted);
        EXPECT_EQ(fixtures::readFile(dir / "old name"), kOld) << "the old file was written";
    }
}

namespace {

/// A child process, running as `uid`, that does one step of `steps` each time it is told to
/// and reports back; it ends after the last one. A step that throws ends it with status 1.
class SteppedChild {
public:
    SteppedChild(uid_t uid, const fs::path& folder, std::vector<std::function<void()>> steps) {
        int go[2], done[2];
        EXPECT_EQ(::pipe(go), 0);
        EXPECT_EQ(::pipe(done), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(go[1]);
            ::close(done[0]);
            if (::chdir(folder.c_str()) != 0 ||
                (uid != ::geteuid() &&
                 (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)))
                ::_exit(kCannotSwitchUser);
            try {
                for (const auto& step : steps) {
                    char any;
                    if (::read(go[0], &any, 1) != 1)
                        ::_exit(kOtherError);
                    step();
                    if (::write(done[1], "d", 1) != 1)
                        ::_exit(kOtherError);
                }
            } catch (...) {
                ::_exit(kCreateError);
            }
            ::_exit(kWritten);
        }
        ::close(go[0]);
        ::close(done[1]);
        go_ = FileDescriptor(go[1]);
        done_ = FileDescriptor(done[0]);
    }
    ~SteppedChild() {
        go_.reset();
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    /// Runs the next step; false when the child failed.
    bool step() {
        char any;
        return ::write(go_.get(), "g", 1) == 1 && ::read(done_.get(), &any, 1) == 1;
    }
    /// How the child ended.
    int result() {
        go_.reset();
        const int r = resultOf(pid_);
        pid_ = -1;
        return r;
    }

private:
    pid_t pid_ = -1;
    FileDescriptor go_, done_;
};

ino_t inodeOf(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0);
    return st.st_ino;
}

} // namespace

// In a folder the exporter may not write, a file there that it may write is written over in
// place, held with both kinds of lock from the check to the end, and left with no temporary
// file; a shorter picture leaves no tail of the old one.
TEST(ExportInPlace, WritesTheFileItselfUnderBothLocks) {
    const uid_t runner = ::geteuid() == 0 ? kOtherUser : ::geteuid();
    fixtures::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path folder = dir / "work", name = folder / "1.jpg";
    fs::create_directory(folder);
    const Bytes old = pattern(50000, 1), next = pattern(3000, 2);
    fixtures::writeFile(name, old);
    fs::permissions(name, fs::perms(0666));
    fs::permissions(folder, fs::perms(0555));
    const Attributes attributes = attributesOf(name);
    const ino_t inode = inodeOf(name);

    std::unique_ptr<ExclusiveFile> file;
    SteppedChild child(runner, folder,
                       {[&] { file = std::make_unique<ExclusiveFile>("1.jpg"); },
                        [&] { file->commit(next); }, [&] { file.reset(); }});
    ASSERT_TRUE(child.step()) << "the export refused the file";
    EXPECT_EQ(freeLocksOn(name), kNoneFree) << "the file is not held";
    EXPECT_EQ(fixtures::readFile(name), old);
    ASSERT_TRUE(child.step()) << "the write failed";
    EXPECT_EQ(freeLocksOn(name), kNoneFree) << "the file is not held after the write";
    EXPECT_EQ(fixtures::readFile(name), next);
    EXPECT_EQ(inodeOf(name), inode) << "not written in place";
    EXPECT_EQ(attributesOf(name), attributes);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"1.jpg"});
    ASSERT_TRUE(child.step());
    EXPECT_EQ(freeLocksOn(name), kAllFree) << "a lock outlives the export";
    EXPECT_EQ(std::string(describe(child.result())), describe(kWritten));
    fs::permissions(folder, fs::perms(0755));
}

namespace {

/// The temporary files an export of `name` made, as names in `folder`.
std::vector<std::string> temporariesOf(const fs::path& folder, const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& entry : namesIn(folder))
        if (entry.size() == name.size() + 10 && entry.starts_with("." + name + "."))
            found.push_back(entry);
    return found;
}

} // namespace

// A viewer killed while it writes leaves its temporary file behind; the next export of that
// name removes it, and every stale temporary file of that name that is this user's, held by
// nobody. What may be another writer's, or no temporary file at all, stays.
TEST(ExportKilled, TheNextExportOfTheNameRemovesWhatAKilledOneLeft) {
    fixtures::TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directory(work);
    const auto big = storedJpeg(pattern(96 << 20, 4));
    const pid_t killed = startExport(work, ::geteuid(), big.get(), {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (temporariesOf(work, "1.jpg").empty() && std::chrono::steady_clock::now() < deadline) {
    }
    ::kill(killed, SIGKILL);
    ASSERT_EQ(std::string(describe(resultOf(killed))), describe(100 + SIGKILL))
        << "the export ended before the kill: the test proves nothing";
    const std::vector<std::string> left = temporariesOf(work, "1.jpg");
    ASSERT_EQ(left.size(), 1u) << "the killed export left no temporary file";

    const auto make = [&](const std::string& entry) {
        fixtures::writeFile(work / entry, kOld);
        return work / entry;
    };
    make(".1.jpg.0000abcd"); // stale as well
    std::vector<std::string> kept = {
        ".2.jpg.0000abcd",  // another name's
        ".1.jpg.0000ABCD",  // not a name the export gives
        ".1.jpg.0000abc",   // nor this
        ".1.jpg.0000abcd0", // nor this
        "1.jpg.0000abcd",   // nor this, not hidden
        ".1.jpg.11111111",  // locked below, by each kind of lock
        ".1.jpg.22222222",  //
        ".1.jpg.33333333",  //
        ".1.jpg.44444444",  // a link
        ".1.jpg.55555555",  // a file with another name
        ".1.jpg.66666666",  // a folder
    };
    for (std::size_t i = 0; i < 5; ++i)
        make(kept[i]);
    const LockHolder byFlock(make(kept[5]), [](int fd) { return ::flock(fd, LOCK_SH); });
    const LockHolder byRecord(make(kept[6]),
                              [](int fd) { return recordLock(fd, F_SETLK, F_RDLCK, 0, 0); });
    const LockHolder byOfd(make(kept[7]),
                           [](int fd) { return recordLock(fd, F_OFD_SETLK, F_RDLCK, 0, 0); });
    fs::create_symlink(make("target"), work / kept[8]);
    fs::create_hard_link(work / "target", work / kept[9]);
    fs::create_directory(work / kept[10]);
    kept.push_back("target");
    if (::geteuid() == 0) { // another user's
        ASSERT_EQ(::chown(make(".1.jpg.77777777").c_str(), kOtherUser, kOtherUser), 0);
        kept.push_back(".1.jpg.77777777");
    }
    const Snapshot before = snapshot(work);

    const auto small = storedJpeg(pattern(100, 5));
    ASSERT_EQ(std::string(describe(exportInChild(work, ::geteuid(), small.get(), {}))),
              describe(kWritten));
    kept.push_back("1.jpg");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(namesIn(work), kept);
    Snapshot after = snapshot(work);
    after.erase("1.jpg");
    Snapshot stayed = before;
    stayed.erase(left.front());
    stayed.erase(".1.jpg.0000abcd");
    EXPECT_EQ(after, stayed);
}
