#include "support/standard_streams_capture.h"
