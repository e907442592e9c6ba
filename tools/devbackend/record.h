// The record that the stand-in programs (the update executor here, the
// launchers' stand-in in the tests) leave of a run: {"pid": its process id,
// "args": its arguments, itself first} in "<its own path>.json", written
// whole or not at all.
#pragma once

namespace devbackend {

// Exit statuses of a program whose record failed.
inline constexpr int kNoOwnPath = 3;
inline constexpr int kNotRecorded = 4;

// Writes the record of this run: 0, or one of the statuses above.
int RecordRun(int argc, char** argv);

}  // namespace devbackend
