#include "core/secretbuffer.h"

#include <algorithm>
#include <cstring>

namespace kelvara {

void wipeMemory(void* data, std::size_t size)
{
    // Through a volatile pointer: stores the compiler may not drop because
    // nothing reads them afterwards.
    volatile auto* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

void SecretBuffer::setSize(std::size_t size)
{
    if (!m_data)
        return;
    m_size = std::min(size, Capacity);
    wipeMemory(m_data + m_size, Capacity + 1 - m_size);
}

bool SecretBuffer::assign(std::string_view text)
{
    if (!m_data)
        return false;
    const std::size_t n = std::min(text.size(), Capacity);
    std::memcpy(m_data, text.data(), n);
    setSize(n);
    return n == text.size();
}

void SecretBuffer::clear()
{
    if (m_data)
        wipeMemory(m_data, Capacity + 1);
    m_size = 0;
}

} // namespace kelvara
