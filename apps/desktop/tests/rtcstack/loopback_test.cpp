// Native run of the bridge's loopback cases (under the sanitizers of the native tree).
#include "rtcstack/loopback_cases.h"
