// What a benchmark needs of the system beside the program: a file's pages
// dropped from the page cache (as a user opening last month's file meets
// it), and the process's resident memory.
#pragma once

#include <QString>

// Drops the pages of `path` and of its log and index beside it from the
// system's page cache (POSIX_FADV_DONTNEED, as `dd iflag=nocache` does);
// false where the system cannot.
bool dropFromPageCache(const QString& path);

// The process's resident memory in MB, -1 where it cannot be told.
double residentMb();
