// POSIX-only helpers of the simulator and the tests: a pseudo-terminal whose
// slave side stands in for the thermometer's serial port, and Ctrl-C handling.
#pragma once

#include <cstddef>
#include <string>

namespace kelvara {

class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal();

    // Opens a master and prepares its slave side in raw mode.
    bool open(std::string* error = nullptr);
    // Closes the master: to a program on the slave side, the cable was pulled.
    void close();
    bool isOpen() const { return m_master >= 0; }

    // Path a program opens as its serial port (/dev/pts/N).
    const std::string& slavePath() const { return m_slavePath; }

    // Writes all bytes, waiting while the terminal's buffer is full, for at
    // most timeoutMs per wait. Returns false on failure or time-out.
    bool writeAll(const char* data, std::size_t size, int timeoutMs = 2000);
    // Writes what fits without waiting; returns the count written (0 when the
    // buffer is full) or -1 on failure.
    long writeSome(const char* data, std::size_t size);

    // Bytes written but not yet read by the slave side (0 where it cannot be
    // told: the port opened exclusively by a program without privileges).
    int pendingOutput() const;
    // Whether a program has the slave side open.
    bool hasReader() const;
    // Waits up to timeoutMs for room to write; false on time-out or when
    // nobody reads.
    bool waitWritable(int timeoutMs) const;

private:
    int m_master = -1;
    std::string m_slavePath;
};

// Points `link` at the terminal `target`. A link to another pseudo-terminal
// (one left by an earlier run) is replaced; anything else at that path is
// left alone and the call fails, with the reason in `error`.
bool makeSymlink(const std::string& target, const std::string& link, std::string* error = nullptr);
// Removes `link` if it still points at `target`.
void removeSymlinkTo(const std::string& target, const std::string& link);

// Installs handlers so that Ctrl-C, SIGTERM and SIGHUP set the returned flag.
volatile int* installStopSignals();

} // namespace kelvara
