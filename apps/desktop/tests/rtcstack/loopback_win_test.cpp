// The bridge's loopback cases in the Windows build, run under Wine.
#include "rtcstack/loopback_cases.h"
