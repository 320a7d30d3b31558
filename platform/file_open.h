// Opening files the way the loader needs them, on each system: input files
// that are refused rather than waited on when they are not regular files,
// and a private scratch file that no other program can see or change.
// Paths are UTF-8 on every system.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Opens a file for reading in binary mode; nullptr on failure.
std::FILE* OpenForReading(const std::string& path);
// Creates or empties a file for writing in binary mode; nullptr on failure.
std::FILE* OpenForWriting(const std::string& path);

// Opens `path` for reading only when it is a regular file, without ever
// blocking (a FIFO with no writer, a device node). On failure returns
// nullptr and says why in `error`.
std::FILE* OpenRegularFile(const std::string& path, std::string& error);

// A new empty file for reading and writing that only this process can
// reach and that is gone when it is closed (or the process ends). nullptr
// on failure, with the reason in `error`.
std::FILE* OpenPrivateScratchFile(std::string& error);

// Reads up to `length` bytes at `offset` of a file opened for reading,
// without moving or using the stream's own position, so that several
// threads may read one file at once. Returns the bytes read: fewer at the
// end of the file, 0 past it or on a read error. Whatever was written
// through the stream must have been flushed.
std::size_t ReadFileAt(std::FILE* file, std::uint64_t offset, void* out, std::size_t length);

// getc without the stream's lock, for a stream that one thread owns.
int GetCharUnlocked(std::FILE* file);

}  // namespace platform
