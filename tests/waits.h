// How long a test waits for something to happen. Each test states the time an
// idle machine needs, generously; waitMs() scales it by the factor the build
// sets (the sanitizers run everything several times slower), and a test waits
// for the condition, never for a fixed time.
#pragma once

#include <QString>
#include <QtGlobal>

#include <cmath>

// The factor set by the build's preset (KELVARA_TEST_TIMEOUT_SCALE), 1 when
// a test is run by hand.
inline double waitScale()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("KELVARA_TEST_TIMEOUT_SCALE").toDouble(&ok);
    return ok && scale >= 1 ? scale : 1.0;
}

// `ms`, as long as this build needs it to be.
inline int waitMs(int ms)
{
    return int(std::lround(ms * waitScale()));
}
