// A secret (the broker password) in memory of its own: left out of core
// dumps where the system allows it, and wiped when done with. Copies of it
// are what leaks a secret into freed memory and dumps, so there is one buffer
// per secret read, shared rather than copied.
#pragma once

#include <QString>

#include <cstddef>
#include <memory>
#include <string_view>

namespace kelvara {

class SecretBuffer
{
public:
    // Room for this many bytes, and a closing NUL.
    static constexpr std::size_t Capacity = 4095;

    SecretBuffer();
    ~SecretBuffer(); // wipes the bytes before the memory goes back
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    // False when the memory could not be had.
    bool isValid() const { return m_data != nullptr; }
    // NUL-terminated.
    const char* c_str() const { return m_data ? m_data : ""; }
    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // The bytes, for filling: at most Capacity of them, then setSize().
    char* data() { return m_data; }
    // Keeps the first `size` bytes (at most Capacity) and wipes the rest.
    void setSize(std::size_t size);
    // Copies `text` in (at most Capacity bytes); false when it was longer.
    bool assign(std::string_view text);
    // Wipes every byte.
    void clear();

    // Whether the system was told to leave this buffer out of core dumps.
    bool isExcludedFromDumps() const { return m_excludedFromDumps; }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_excludedFromDumps = false;
};

// A secret held by the publishing settings and everything that copies them.
using Secret = std::shared_ptr<const SecretBuffer>;

// Overwrites `size` bytes at `data` with zeros, in a way the compiler keeps.
void wipeMemory(void* data, std::size_t size);

// From now on, for the rest of the process: no core dump of it, and no
// debugger of the same user reads its memory. Called once a secret is held:
// libraries it is handed to (the MQTT client) copy it where it cannot be
// wiped. Does nothing where the system has no such switch.
void keepProcessOutOfDumps();
// Whether keepProcessOutOfDumps() is in force; false where unsupported.
bool isProcessOutOfDumps();

// Reads the first line of a regular file (without its line end) into
// `secret`. Refuses anything else (a fifo, a device: reading it could block
// for ever) and a first line longer than the buffer. False with `error`
// (never the secret) when it cannot.
bool readSecretFile(const QString& path, SecretBuffer& secret, QString* error);
// Copies the environment variable `name` into `secret`; empty when unset.
// False when it is longer than the buffer.
bool readSecretEnvironment(const char* name, SecretBuffer& secret);

} // namespace kelvara
