// The texts of the help that more than one subcommand shows.
#pragma once

namespace ml::host {

// The overview's footer: examples, the COM ports, the exit codes.
extern const char* const kMainFooter;
// What the values and statuses of `read` and `log` mean.
extern const char* const kReadingNotes;

} // namespace ml::host
