#include "tools/import/Importer.h"

#include "core/Errors.h"
#include "tools/import/CreatedFile.h"
#include "tools/import/ImageDatabase.h"
#include "tools/import/PictureFile.h"

#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

namespace blobview {

namespace {

// Below this many files a run is quick enough to need no progress line.
constexpr std::size_t kProgressFromFiles = 10;

/// One line on a terminal, rewritten for every file and cleared before any other output.
class ProgressLine {
public:
    explicit ProgressLine(std::size_t total)
        : total_(total), shown_(total >= kProgressFromFiles && ::isatty(STDERR_FILENO) == 1) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(std::size_t done, const std::filesystem::path& file) {
        if (!shown_)
            return;
        std::string name = file.filename().string();
        if (name.size() > 50)
            name = "..." + name.substr(name.size() - 47);
        std::fprintf(stderr, "\r\033[K%zu/%zu %s", done + 1, total_, name.c_str());
        std::fflush(stderr);
        dirty_ = true;
    }

    void clear() {
        if (dirty_)
            std::fputs("\r\033[K", stderr);
        dirty_ = false;
    }

private:
    std::size_t total_;
    bool shown_;
    bool dirty_ = false;
};

void report(ProgressLine& progress, const std::string& message) {
    progress.clear();
    std::fprintf(stderr, "blobview-import: %s\n", message.c_str());
}

} // namespace

int importPictures(const std::filesystem::path& database,
                   const std::vector<std::filesystem::path>& files, bool withHeader) {
    TCreatedFile created = TCreatedFile::ifMissing(database);
    std::optional<TImageDatabase> db(std::in_place, database);
    ProgressLine progress(files.size());
    int failed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        progress.show(i, files[i]);
        try {
            const TPictureFieldContent content =
                makePictureField(files[i], readWholeFile(files[i]), withHeader);
            // After the first failure the rest are only checked, so all are named at once.
            if (failed == 0)
                db->append(content.format->order, std::span<const std::uint8_t>(*content.field));
        } catch (const EStreamError& e) {
            report(progress, e.message());
            ++failed;
        } catch (const EInvalidGraphic& e) {
            report(progress, e.message());
            ++failed;
        }
    }
    progress.clear();
    if (failed == 0) {
        db->commit();
        created.keep();
    }
    db.reset(); // rolls back and closes before a created file is removed
    return failed;
}

} // namespace blobview
