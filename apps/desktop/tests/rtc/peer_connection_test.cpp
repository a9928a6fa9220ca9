// Native run of the peer-connection cases (under the sanitizers of the native tree).
#include "rtc/peer_connection_cases.h"
