/*
 * Gives out the files that records are written to, keeping their names from colliding within one
 * target folder. `claim` ties a name to a record number and refuses one that clashes with an
 * earlier claim; `open` then makes the ExclusiveFile, reusing open subfolders. Both note names by
 * folder in `namesIn_`, which `removeStaleTemporaries` goes through, so it clears only after names
 * noted by then.
 */
#include "files/NamedFiles.h"

#include "core/Errors.h"
#include "files/TargetFolder.h"
#include "files/TemporaryFile.h"

#include <fcntl.h>

namespace blobview {

// The duplicate gives `inUse_` a descriptor of its own, apart from the caller's `folder`.
NamedFiles::NamedFiles(int folder, std::string shownFolder, std::optional<FileIdentity> keepOut,
                       ExclusiveFile::Replace replace)
    : folder_(folder), inUse_(std::make_shared<const FolderInUse>(
                           FileDescriptor(::fcntl(folder, F_DUPFD_CLOEXEC, 0)))),
      shownFolder_(std::move(shownFolder)), keepOut_(std::move(keepOut)), replace_(replace) {}

void NamedFiles::claim(const std::string& name, int number) {
    if (const auto [at, added] = named_.emplace(name, number); !added)
        throw EFCreateError("the file name \"" + name + "\" was given to record " +
                            std::to_string(at->second) + " already");
    // A name that is a folder of another's, or the other way round, collides as well.
    if (folders_.count(name)) {
        // A refused name is taken out again, so it does not block a later record.
        named_.erase(name);
        throw EFCreateError("the file name \"" + name +
                            "\" is a folder of an earlier record's file");
    }
    // Every leading folder is checked before any is added to `folders_`, so a refusal leaves that
    // set as it was. If record 1 has `a`, then `a/b` fails here on the prefix `a`; in the opposite
    // order, `a` fails the check above.
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        const std::string prefix = name.substr(0, slash);
        if (const auto file = named_.find(prefix); file != named_.end()) {
            const int other = file->second;
            named_.erase(name);
            throw EFCreateError("the folder \"" + prefix + "\" of the file name \"" + name +
                                "\" is the file of record " + std::to_string(other));
        }
    }
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
        folders_.insert(name.substr(0, slash));
    // Names with a slash are noted in `open` instead; the key "" stands for the target folder
    // itself.
    if (name.find('/') == std::string::npos)
        namesIn_[""].insert(name);
}

std::unique_ptr<ExclusiveFile> NamedFiles::open(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return std::make_unique<ExclusiveFile>(inUse_, name, shownFolder_ + name, keepOut_,
                                               replace_);
    const std::string sub = name.substr(0, slash);
    auto it = subfolders_.find(sub);
    if (it == subfolders_.end()) {
        // Clearing drops only this map's share: files still under way hold their folder through
        // their own shared_ptr, and a folder needed again is simply reopened.
        if (subfolders_.size() >= 256) // each is open: a bounded few at a time
            subfolders_.clear();
        it = subfolders_
                 .emplace(sub, std::make_shared<const FolderInUse>(
                                   openSubfolder(folder_, sub, shownFolder_ + sub)))
                 .first;
    }
    namesIn_[sub].insert(name.substr(slash + 1));
    return std::make_unique<ExclusiveFile>(it->second, name.substr(slash + 1), shownFolder_ + name,
                                           keepOut_, replace_);
}

void NamedFiles::removeStaleTemporaries() {
    for (const auto& written : namesIn_) {
        const std::set<std::string>& names = written.second;
        try {
            const FileDescriptor in =
                openSubfolder(folder_, written.first, shownFolder_ + written.first, false);
            removeStaleTemporaryFiles(in.get(), [&names](std::string_view name) {
                return names.count(std::string(name)) > 0;
            });
        } catch (const Exception&) {
            // a folder gone meanwhile has nothing left to clear
        }
    }
}

} // namespace blobview
