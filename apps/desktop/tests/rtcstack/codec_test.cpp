// Native run of the bridge's codec cases (under the sanitizers of the native tree).
#include "rtcstack/codec_cases.h"
