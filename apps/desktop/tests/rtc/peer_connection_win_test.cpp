// The peer-connection cases in the Windows build, run under Wine.
#include "rtc/peer_connection_cases.h"
