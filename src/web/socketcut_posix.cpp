#include "web/requestdeadlines.h"

namespace kelvara {

void cutSocket(MHD_socket socket)
{
    // Fails only for a socket already shut down: nothing left to do then.
    ::shutdown(socket, SHUT_RDWR);
}

} // namespace kelvara
