// Who is using the program, as the system names them: the name recorded
// with what someone does in the window (an acknowledgement, a note).
#pragma once

#include <QString>

namespace kelvara {

// The system's name of the user running this process ("anna"); empty when
// the system gives none.
QString systemUserName();

} // namespace kelvara
