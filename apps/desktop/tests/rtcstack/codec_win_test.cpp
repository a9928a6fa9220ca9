// The bridge's codec cases in the Windows build, run under Wine.
#include "rtcstack/codec_cases.h"
