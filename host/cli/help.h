// The texts of the help that more than one subcommand shows.
#pragma once

namespace ml::host {

// The overview's footer: examples, the COM ports, the exit codes.
extern const char* const kMainFooter;
// What the values and statuses of `read` and `log` mean.
extern const char* const kReadingNotes;
// Where a library's port is, for the subcommands that open one.
extern const char* const kPortNotes;

} // namespace ml::host
