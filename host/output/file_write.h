// A file an output writes whole at the end of a log (the plot, the summary):
// checked before the log starts, then written under a temporary name and
// renamed into place, so that a reader never sees half of it. A name that is
// a symbolic link is written through: the file it points to is replaced,
// the link stays.
#pragma once

#include <string>
#include <string_view>

namespace ml::host {

// Throws HostError(kExitUsage) when the name is something other than a
// regular file (a device, a FIFO, a folder: replacing it would take it away
// from whoever else uses it), and HostError(kExitOutput) when the file could
// not be written there. `what` names the output in messages: "plot file".
void CheckFileTarget(const std::string& path, std::string_view what);

// Writes the file whole or not at all: a temporary file beside it, flushed
// to the disk and renamed into place; throws HostError(kExitOutput) when it
// cannot, and leaves an earlier file at the path as it was.
void WriteFileAtomically(const std::string& path, const std::string& text, std::string_view what);

} // namespace ml::host
