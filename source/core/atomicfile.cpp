/*
 * Replaces a file by writing to a fresh, uniquely named temporary file beside it, syncing that
 * file to disk and renaming it over the target, so a reader sees either the whole old content or
 * the whole new content. When any step fails, the temporary file is removed and false is returned.
 */
#include "core/atomicfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool AtomicFile::replaceWithText (const juce::File& target, const juce::String& text, Access access)
{
    return replaceWithData (target, text.toRawUTF8(), text.getNumBytesAsUTF8(), access);
}

bool AtomicFile::replaceWithData (const juce::File& target, const void* data, size_t size, Access access)
{
    if (target.getFullPathName().isEmpty() || target.isDirectory())
        return false;

    if (! target.getParentDirectory().createDirectory().wasOk())
        return false;

    const auto tempPath = target.getFullPathName() + ".tmp" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
    const mode_t mode = access == ownerOnly ? 0600 : 0666;

    // O_EXCL refuses an existing file, so two writers never share one temporary file; a name clash
    // makes this attempt fail.
    const int fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;

    // open() applies the umask; make "owner only" hold whatever the umask is.
    if (access == ownerOnly)
        ::fchmod (fd, 0600);

    auto* bytes = static_cast<const char*> (data);
    size_t left = size;
    bool ok = true;

    while (left > 0)
    {
        const auto n = ::write (fd, bytes, left);

        // A write interrupted by a signal is retried; a short write advances the pointer and loops
        // for the rest.
        if (n < 0 && errno == EINTR)
            continue;

        // Zero bytes written while bytes remain counts as a failure, so the loop cannot spin for
        // ever.
        if (n <= 0)
        {
            ok = false;
            break;
        }

        bytes += n;
        left -= (size_t) n;
    }

    ok = ok && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;
    // The rename happens only after fsync and close succeeded, so the target is never replaced by
    // unflushed data.
    ok = ok && ::rename (tempPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
        ::unlink (tempPath.toRawUTF8());

    return ok;
}
