#pragma once

namespace blobview {

/// Takes both kinds of exclusive lock over the whole of the open file `fd`, so that a holder of
/// either kind keeps us out and sees us as holder: `flock` and an open-file-description record
/// lock (which conflicts with `fcntl` and `lockf` locks of any process). False when another
/// holder has one; a file system without a kind of lock cannot hold one elsewhere either.
bool lockExclusive(int fd);

} // namespace blobview
