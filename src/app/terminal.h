// The platform's streams: whether a standard stream is an interactive
// terminal, and opening an output file without waiting for a reader.
#pragma once

#include <QString>

#include <cstdio>

namespace kelvara {

// fd 0, 1 or 2.
bool isTerminal(int fd);

// Whether fd is the stream systemd connected to its journal (JOURNAL_STREAM
// names it): lines then begin with a "<N>" priority the journal takes.
bool isJournalStream(int fd);

// Opens `path` for appending, creating a missing file. Never waits: a fifo
// that no program reads is refused at once. Null with the reason in `error`
// when it cannot be used.
std::FILE* openForAppending(const QString& path, QString* error);

} // namespace kelvara
