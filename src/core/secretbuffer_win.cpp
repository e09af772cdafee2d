// Secrets on Windows: a buffer of their own, wiped when done with. A core
// dump there is written only on request, so no switch keeps it out of one.
#include "core/secretbuffer.h"

#include "core/regularfile.h"

#include <QFile>

#include <new>

using namespace Qt::StringLiterals;

namespace kelvara {

SecretBuffer::SecretBuffer()
{
    // Without memory this gives null instead of throwing, and isValid() is then false. The
    // trailing parentheses zero the bytes, so c_str() is an empty string from the start.
    m_data = new (std::nothrow) char[Capacity + 1]();
}

SecretBuffer::~SecretBuffer()
{
    if (!m_data)
        return;
    // delete[] does not clear what it frees, so the wipe has to come first.
    wipeMemory(m_data, Capacity + 1);
    delete[] m_data;
}

void keepProcessOutOfDumps() {}

bool isProcessOutOfDumps()
{
    return false;
}

bool readSecretFile(const QString& path, SecretBuffer& secret, QString* error)
{
    secret.clear();
    const auto fail = [&](const QString& why) {
        secret.clear();
        if (error)
            *error = why;
        return false;
    };
    if (!secret.isValid())
        return fail(u"no memory for the secret"_s);
    QFile file;
    QString why;
    // Unbuffered: read straight into the secret's buffer, no copy on the way.
    if (!openRegularFile(path, file, &why, QIODevice::Unbuffered))
        return fail(u"cannot read %1: %2"_s.arg(path, why));
    char* data = secret.data();
    std::size_t got = 0;
    bool lineEnded = false;
    // Each pass appends at got and asks only for the room left, so the byte kept for the closing
    // NUL is never read into.
    while (got < SecretBuffer::Capacity) {
        const qint64 n = file.read(data + got, qint64(SecretBuffer::Capacity - got));
        if (n < 0)
            return fail(u"cannot read %1: %2"_s.arg(path, file.errorString()));
        if (n == 0)
            break;
        for (qint64 i = 0; i < n; ++i) {
            if (data[got + std::size_t(i)] == '\n') {
                // i counts from the start of this read, so adding it to got gives the length of
                // the whole line, without its '\n'.
                got += std::size_t(i);
                lineEnded = true;
                break;
            }
        }
        // The break above leaves only the inner loop; this one ends the reading.
        if (lineEnded)
            break;
        got += std::size_t(n);
    }
    // Only a line that filled all 4095 bytes needs this look at the byte after it.
    if (!lineEnded && got == SecretBuffer::Capacity) {
        char next = 0;
        const bool longer = file.read(&next, 1) == 1 && next != '\n' && next != '\r';
        wipeMemory(&next, 1);
        if (longer)
            return fail(u"the first line of %1 is longer than %2 bytes"_s.arg(path).arg(
                SecretBuffer::Capacity));
    }
    while (got > 0 && data[got - 1] == '\r')
        --got;
    // Also wipes whatever followed the line in the buffer, and so sets the closing NUL.
    secret.setSize(got);
    return true;
}

bool readSecretEnvironment(const char* name, SecretBuffer& secret)
{
    secret.clear();
    // Qt hands the value over as UTF-16 and the secret is kept as UTF-8, so two copies arise here.
    // Both are wiped below, after assign() has taken the bytes; an unset variable gives an empty
    // secret and true.
    QString value = qEnvironmentVariable(name);
    QByteArray bytes = value.toUtf8();
    const bool whole =
        secret.assign(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    // The size counts UTF-16 units of two bytes each, hence the factor.
    wipeMemory(value.data(), std::size_t(value.size()) * sizeof(QChar));
    wipeMemory(bytes.data(), std::size_t(bytes.size()));
    return whole;
}

} // namespace kelvara
